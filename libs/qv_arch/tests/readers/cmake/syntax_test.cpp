/*
 * Pins how commands splits CMake text into names and arguments, and how block_end finds the
 * command that closes a block. The argument tests go through cut, which keeps only names and
 * arguments, while lines, quoting and parentheses are checked on the commands themselves. The
 * block tests need no text and build their commands from names alone.
 */
#include "qv_arch/readers/cmake/syntax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::readers::cmake {
namespace {

struct Cut {
  std::string name;
  std::vector<std::string> args;
  // Lets gtest compare whole vectors of Cut.
  bool operator==(const Cut&) const = default;
};

std::vector<Cut> cut(std::string_view text) {
  std::vector<Cut> result;
  for (const auto& command : commands(text)) result.push_back({command.name, command.args});
  return result;
}

// gtest finds this by argument-dependent lookup when a comparison fails, so it must stay in the
// namespace of Cut. The brackets show where arguments end: [a b] is one, [a][b] are two.
void PrintTo(const Cut& cut, std::ostream* out) {
  *out << cut.name << "(";
  for (const auto& arg : cut.args) *out << "[" << arg << "]";
  *out << ")";
}

TEST(CMakeCommands, ArgumentsAndNames) {
  struct Case {
    const char* text;
    std::vector<Cut> expected;
  };
  // Names are lowered in case and must share a line with their parenthesis, so "add_library\n(foo
  // a.c)" gives no command. The end of the text closes an open command or quote, and what was read
  // until then is kept.
  const Case cases[] = {
      {"Add_Library (foo a.c)", {{"add_library", {"foo", "a.c"}}}},
      {"add_library\n(foo a.c)", {}},
      {"set(X \"a b\" c)", {{"set", {"X", "a b", "c"}}}},
      {"set(X \"\")", {{"set", {"X", ""}}}},
      {R"(set(X "q\"\n\\"))", {{"set", {"X", "q\"n\\"}}}},
      {R"(set(X a\ b))", {{"set", {"X", "a b"}}}},
      {R"(set(X a\;b))", {{"set", {"X", "a;b"}}}},
      {"if((A OR B) AND C)", {{"if", {"A", "OR", "B", "AND", "C"}}}},
      {"f(a(b)c)", {{"f", {"abc"}}}},
      {"foo(a #[[note]] b)", {{"foo", {"a", "]", "b"}}}},
      {"foo(a # note\nb)", {{"foo", {"a", "b"}}}},
      {"foo(a#x\nb)", {{"foo", {"ab"}}}},
      {"add_library(foo a.c", {{"add_library", {"foo", "a.c"}}}},
      {"x.foo(a)", {{"foo", {"a"}}}},
      {"a(x)b(y)", {{"a", {"x"}}, {"b", {"y"}}}},
      {"old new(x)", {{"new", {"x"}}}},
      {"name #c\n(x)", {}},
      {"set(X \"unclosed", {{"set", {"X", "unclosed"}}}},
      {"set(X a\"b\")", {{"set", {"X", "a\"b\""}}}},
      {"set(X [[a)b]])", {{"set", {"X", "[[a"}}}},
      {"set(X a\xe2\x80\x83" "b)", {{"set", {"X", "a", "b"}}}},
      {"set(X a\\", {{"set", {"X", "a\\"}}}},
      {"# only a comment\n#[[ and a bracket ]]\n", {}},
      {"", {}},
      {"set(X \xff\xfe y)", {{"set", {"X", "\xff\xfe", "y"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text), c.expected) << c.text;
}

TEST(CMakeCommands, LinesOfNamesAndArguments) {
  const auto list = commands("first()\r\nadd_library(core\n  STATIC\n  \"a.c\")\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].line, 1u);
  EXPECT_EQ(list[1].line, 2u);
  EXPECT_EQ(list[1].lines, (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_EQ(list[1].quoted, (std::vector<bool>{false, false, true}));
}

// The parentheses inside a list are no arguments, but each is kept with the
// argument it stands before, so that a condition can group; one inside a word is marked.
TEST(CMakeCommands, ParenthesesBetweenArguments) {
  using Parens = std::vector<std::pair<std::size_t, char>>;
  constexpr auto word = Command::in_word;
  // The number is the index of the argument that follows. In the first case the arguments are A,
  // OR, B, AND, C, so the group opens before 0 and closes before 3, at AND. A parenthesis after
  // the last argument gets the argument count, as the 4 in the second case, and a quoted one is
  // not recorded.
  const std::pair<const char*, Parens> cases[] = {
      {"if((A OR B) AND C)", {{0, '('}, {3, ')'}}},
      {"if(NOT ( A ) OR (B))", {{1, '('}, {2, ')'}, {3, '('}, {4, ')'}}},
      {"if(((A)))", {{0, '('}, {0, '('}, {1, ')'}, {1, ')'}}},
      {"f(a(b)c)", {{word, '('}, {word, ')'}}},
      {"set(X \"(\")", {}},
  };
  for (const auto& [text, parens] : cases) {
    const auto list = commands(text);
    ASSERT_EQ(list.size(), 1u) << text;
    EXPECT_EQ(list[0].parens, parens) << text;
  }
}

TEST(CMakeCommands, BlockEnds) {
  auto named = [](std::vector<std::string> names) {
    std::vector<Command> list;
    for (auto& name : names) list.push_back({.name = std::move(name)});
    return list;
  };
  struct Case {
    std::vector<std::string> names;
    std::size_t start;
    std::size_t expected;
  };
  // An inner block is passed over together with its own end. When no matching end is found, the
  // answer is the size of the list, as with the 3 for the unclosed pair and the 1 for a start past
  // the end.
  const Case cases[] = {
      {{"foreach", "foreach", "endforeach", "endforeach"}, 0, 3},
      {{"foreach", "foreach", "endforeach"}, 0, 3},
      {{"foreach", "set", "endforeach"}, 0, 2},
      {{"endforeach", "foreach", "endforeach"}, 0, 3},
      {{"foreach"}, 1, 1},
  };
  for (const auto& c : cases) {
    const auto list = named(c.names);
    EXPECT_EQ(block_end(list, c.start, {"foreach"}, {"endforeach"}), c.expected);
  }
  const auto list = named({"function", "macro", "endmacro", "endfunction"});
  EXPECT_EQ(block_end(list, 0, {"function", "macro"}, {"endfunction", "endmacro"}), 3u);
  // Without any end names nothing can close the block, so the size, 4, comes back.
  EXPECT_EQ(block_end(list, 0, {"function"}, {}), 4u);
}

}  // namespace
}  // namespace qv_arch::readers::cmake
