#include "qv_arch/readers/cmake/vars.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::readers::cmake {
namespace {

using Strings = std::vector<std::string>;

// The variables after the commands of the text are assigned one after another.
Vars after(std::string_view text, Vars vars = {}) {
  for (const auto& command : commands(text)) vars.assign(command, false);
  return vars;
}

TEST(CMakeVars, Expansion) {
  Vars vars;
  vars.insert("B", "x");
  vars.insert("Ax", "1");
  vars.insert("L", "1;2");
  vars.insert("V", "${B}");
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"${A${B}}", "1"},   {"${A${L}}", "${A1;2}"}, {"a${X}b", "a${X}b"}, {"a${L}b", "a1;2b"},
      {"${}", "${}"},      {"${B", "${B"},          {"}${B}}", "}x}"},    {"${V}", "${B}"},
      {"$B {B}", "$B {B}"}, {"$ENV{B}", "$ENV{B}"},
  };
  for (const auto& c : cases) EXPECT_EQ(vars.expand(c.text), c.expected) << c.text;
  vars.insert("B", "y");
  EXPECT_EQ(vars.expand("${A${B}}"), "${Ay}");
  EXPECT_EQ(vars.list("a${L}b"), (Strings{"a1", "2b"}));
  EXPECT_EQ(vars.list(";a;;b;"), (Strings{"a", "b"}));
}

TEST(CMakeVars, Assignments) {
  struct Case {
    const char* text;
    const char* variable;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"set(X a a b)", "X", "a;b"},
      {"set(X a;b)\nlist(APPEND X b c)", "X", "a;b;c"},
      {"set(X \"a;b\" c PARENT_SCOPE d)", "X", "a;b;c"},
      {"set(X a b CACHE STRING \"doc\")", "X", "a;b"},
      {"set(X)", "X", ""},
      {"set(X a)\nlist(REMOVE_ITEM X a)\nstring(TOLOWER a X)\nmath(EXPR X 1)\noption(X on)\nunset(X)", "X", "a"},
      {"string(REPLACE \".\" \"_\" OUT a.b c.d)", "OUT", "a_b;c_d"},
      {"string(REPLACE \"\" \"-\" OUT ab)", "OUT", "-a-b-"},
      {"string(CONCAT OUT)", "OUT", ""},
      {"string(CONCAT OUT a \"b;c\")", "OUT", "ab;c"},
      {"get_filename_component(N src/lib/foo.tar.gz NAME_WE)", "N", "foo"},
      {"get_filename_component(N src/lib/foo.tar.gz DIRECTORY)", "N", "foo.tar.gz"},
      {"set(P pre)\nset(${P}_SRCS a.c)", "pre_SRCS", "a.c"},
      {"list(LENGTH X n)", "n", std::nullopt},
      // string(REGEX REPLACE) as CMake runs it: each search starts where the
      // last match ended, "^" matching there; "\\N" is a group; the inputs are
      // joined without ";", but for a quoted one's own.
      {"string(REGEX REPLACE \"^opencv_\" \"\" OUT opencv_core)", "OUT", "core"},
      {"string(REGEX REPLACE \"^a\" \"\" OUT aaa)", "OUT", ""},
      {"string(REGEX REPLACE \"([a-z]+)_([0-9])\" \"\\\\2-\\\\1\" OUT \"ab_1 cd_2\")", "OUT", "1-ab 2-cd"},
      {"set(L a.cpp b.cpp)\nstring(REGEX REPLACE \"\\\\.cpp\" \"_\\\\0_\" OUT ${L})", "OUT", "a_.cpp_b_.cpp_"},
      {"set(L a.cpp b.cpp)\nstring(REGEX REPLACE \"\\\\.cpp\" \"\" OUT \"${L}\")", "OUT", "a;b"},
      // Where CMake stops with an error, nothing is assigned.
      {"string(REGEX REPLACE \"b*\" \"-\" OUT abc)", "OUT", std::nullopt},
      {"string(REGEX REPLACE \"(a\" \"\" OUT a)", "OUT", std::nullopt},
      {"string(REGEX REPLACE \"a\" \"\\\\1\" OUT a)", "OUT", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto vars = after(c.text);
    auto value = vars.table.find(c.variable);
    EXPECT_EQ(value == vars.table.end() ? std::nullopt : std::optional(value->second), c.expected) << c.text;
  }
  EXPECT_EQ(after("string(CONCAT OUT a \"b;c\")").list("${OUT}"), (Strings{"ab", "c"}));
}

// A search that runs into the pattern library's limits decides nothing and
// costs the reading as much as thousands of commands; each new expression costs
// its compilation, one already compiled only its search.
TEST(CMakeVars, RegularExpressionsArePaidFor) {
  Expressions expressions;
  Vars vars;
  vars.expressions = &expressions;
  EXPECT_EQ(vars.matches("x.cu", "\\.cu$"), true);
  EXPECT_EQ(vars.matches("x.cpp", "\\.cu$"), false);
  EXPECT_GE(vars.take_worked(), compile_units);
  EXPECT_EQ(vars.matches("y.cu", "\\.cu$"), true);
  EXPECT_LT(vars.take_worked(), compile_units);
  EXPECT_EQ(vars.matches("a", "(a"), std::nullopt);
  EXPECT_EQ(vars.matches(std::string(64, 'a') + "b", "^(a|aa)*$"), std::nullopt);
  EXPECT_GE(vars.take_worked(), runaway_units);
}

TEST(CMakeVars, UncertainValues) {
  Vars vars = after("set(X a;b)");
  vars.assign(commands("set(X c)").front(), true);
  EXPECT_EQ(vars.table.at("X"), "a;b;c");
  EXPECT_EQ(vars.known("X"), std::nullopt);
  vars.assign(commands("set(X d)").front(), false);
  EXPECT_EQ(vars.known("X"), std::nullopt) << "only a certain value makes it certain again";
  vars.insert("X", "e");
  EXPECT_EQ(vars.known("X"), "e");
}

TEST(CMakeVars, ValuesPastTheLimitAreDropped) {
  const std::string half(value_limit / 2 + 1, 'a');
  Vars vars;
  vars.insert("H", half);
  vars.assign(commands("set(X ${H})").front(), false);
  EXPECT_EQ(vars.known("X"), half);
  vars.insert("G", std::string(value_limit / 2 + 1, 'b'));
  vars.assign(commands("list(APPEND X ${G})").front(), false);
  EXPECT_EQ(vars.table.count("X"), 0u);
  EXPECT_EQ(vars.known("X"), std::nullopt);
  EXPECT_EQ(vars.expand("${X}"), "${X}");
}

TEST(CMakeVars, AllValuesTogetherStayUnderTheirLimit) {
  // Each value is under the limit of one value; together they would be far over that of all.
  const auto count = 2 * total_limit / value_limit;
  Vars vars;
  vars.insert("A", std::string(value_limit - 8, 'a'));
  std::vector<std::string> kept;
  for (std::size_t index = 0; index < count; ++index) {
    const auto name = "V" + std::to_string(index);
    if (index % 2 == 0) {
      vars.assign(commands("set(" + name + " \"${A}\")").front(), false);
    } else {
      vars.insert(name, vars.expand("${A}"));
    }
    if (vars.known(name)) kept.push_back(name);
  }
  std::size_t held = 0;
  for (const auto& [name, value] : vars.table) held += value.size();
  EXPECT_EQ(held, vars.bytes);
  EXPECT_LE(held, total_limit);
  EXPECT_GT(kept.size(), 8u);
  EXPECT_LT(kept.size(), count);
  // Those left out are known to be unknown, and a short value still fits.
  EXPECT_EQ(vars.known("V" + std::to_string(count - 1)), std::nullopt);
  EXPECT_EQ(vars.expand("${V" + std::to_string(count - 1) + "}"), "${V" + std::to_string(count - 1) + "}");
  vars.remove(kept.back());
  vars.assign(commands("set(S short)").front(), false);
  EXPECT_EQ(vars.known("S"), "short");

  // One command of many references to a long value substitutes up to its limit, the rest as written.
  std::string references = "add_library(big";
  const auto many = 2 * expansion_limit / value_limit;
  for (std::size_t reference = 0; reference < many; ++reference) references += " ${A}";
  const auto command = commands(references + ")").front();
  vars.take_expanded();
  std::size_t made = 0;
  std::size_t literal = 0;
  for (const auto& value : vars.flat(command).first) {
    made += value.size();
    literal += value == "${A}";
  }
  EXPECT_LE(made, expansion_limit + 8 * many);
  EXPECT_GE(literal, many / 2);
  EXPECT_EQ(vars.expand("${A}"), "${A}");
  vars.take_expanded();
  EXPECT_EQ(vars.expand("${A}").size(), value_limit - 8) << "the next command expands afresh";
}

TEST(CMakeVars, CallArgumentsAndFlatValues) {
  Vars vars;
  vars.insert("L", "a;b");
  const auto command = commands("f(${L} \"${L}\" \"\"\n  x)").front();
  EXPECT_EQ(vars.call_args(command), (Strings{"a", "b", "a;b", "", "x"}));
  const auto [values, lines] = vars.flat(command);
  EXPECT_EQ(values, (Strings{"a", "b", "a", "b", "x"}));
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 1, 1, 1, 2}));
}

}  // namespace
}  // namespace qv_arch::readers::cmake
