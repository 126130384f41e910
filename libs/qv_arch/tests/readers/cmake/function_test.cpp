/*
 * Feeds small CMake definitions, written inline as text, to evaluate and checks the Outcome it
 * gives back. functions_of cuts the text into a table of definitions, call runs one of them with
 * arguments and the variables of a caller, and exported picks one value out of the result. What a
 * body does shows only in that result, so many cases set a variable OUT in PARENT_SCOPE and
 * compare what arrives. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_arch/readers/cmake/reading.hpp"

namespace qv_arch::readers::cmake {
namespace {

using graph::Kind;
using Strings = std::vector<std::string>;

// Every definition of the text by its lower-case name.
Functions functions_of(std::string_view text) {
  Functions functions;
  const auto list = commands(text);
  for (std::size_t index = 0; index < list.size(); ++index) {
    if (list[index].name != "function" && list[index].name != "macro") continue;
    // The openers are passed along with the closers so that a definition nested in this one is
    // stepped over and stays part of the body.
    const auto end = block_end(list, index, {"function", "macro"}, {"endfunction", "endmacro"});
    Function function;
    // The first argument is the definition's name and the rest are its parameters, so a definition
    // needs at least one argument here.
    function.params.assign(list[index].args.begin() + 1, list[index].args.end());
    function.body.assign(list.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                         list.begin() + static_cast<std::ptrdiff_t>(end));
    functions.emplace(list[index].args[0], std::move(function));
    // Going on from the closing command keeps nested definitions out of the table.
    index = end;
  }
  return functions;
}

Outcome call(std::string_view definitions, std::string_view name, Strings args, const Vars& caller = {}) {
  const auto functions = functions_of(definitions);
  // A fresh budget for each call, so that no case depends on what an earlier one used up.
  Budget budget;
  return evaluate(functions, functions.at(std::string(name)), std::move(args), 0, caller, budget, "");
}

// None means that the body passed nothing back under this name, which is not the same as passing
// back an empty string.
std::optional<std::string> exported(const Outcome& outcome, std::string_view name) {
  for (const auto& [variable, value] : outcome.exports)
    if (variable == name) return value;
  return std::nullopt;
}

TEST(CMakeFunctions, TargetsOfABody) {
  // The parameter gives the name core, so this target belongs to the call and becomes main instead
  // of an entry in targets.
  auto wrapper = call("function(f name)\nadd_library(${name} ${ARGN})\nendfunction()", "f", {"core", "a.c"});
  EXPECT_EQ(wrapper.main, (std::pair<std::string, Kind>{"core", Kind::library}));
  EXPECT_TRUE(wrapper.targets.empty());
  // A name written outright goes to targets. ${X} has no value, so the executable has no name and
  // is recorded nowhere.
  auto fixed = call("function(f)\nadd_library(util x.c)\nadd_executable(${X} y.c)\nendfunction()", "f", {});
  EXPECT_EQ(fixed.targets, (std::vector<std::pair<std::string, Kind>>{{"util", Kind::library}}));
  EXPECT_EQ(fixed.main, std::nullopt);
}

// A condition is true, false or undecided. An undecided branch is still walked, but its
// PARENT_SCOPE values are not passed back, and variables it sets hold both the old and the new
// value afterwards.
TEST(CMakeFunctions, ThreeValuedBranches) {
  struct Case {
    const char* body;
    std::optional<std::string> out;  // what OUT is passed back as, none when it is not
  };
  // WITH_TESTS is false and YES is true. USE_X, MAYBE and MAYBE_X are left out on purpose: a name
  // without a value is what makes a condition undecided.
  Vars caller;
  caller.insert("WITH_TESTS", "off");
  caller.insert("SRC", "old.c");
  caller.insert("YES", "1");
  // With SRC at old.c, an undecided set to a.c leaves old.c;a.c. An undecided return() does not
  // end the body, while a certain one does, even from inside a loop. In NOT (WITH_TESTS OR MAYBE)
  // OR YES the group stays undecided, yet YES makes the whole true. The constant ON and a
  // reference that expands to 1 export nothing.
  const Case cases[] = {
      {"if(WITH_TESTS)\nset(OUT a PARENT_SCOPE)\nendif()", std::nullopt},
      {"if(NOT WITH_TESTS)\nset(OUT a PARENT_SCOPE)\nendif()", "a"},
      {"if(WITH_TESTS)\nelseif(YES)\nset(OUT b PARENT_SCOPE)\nelse()\nset(OUT c PARENT_SCOPE)\nendif()", "b"},
      {"if(WITH_TESTS)\nelse()\nset(OUT c PARENT_SCOPE)\nendif()", "c"},
      {"if(USE_X)\nset(OUT a PARENT_SCOPE)\nelse()\nset(OUT b PARENT_SCOPE)\nendif()", std::nullopt},
      {"if(USE_X)\nset(SRC a.c)\nendif()\nset(OUT ${SRC} PARENT_SCOPE)", "old.c;a.c"},
      {"if(ON)\nset(OUT a PARENT_SCOPE)\nendif()", std::nullopt},
      {"if(${YES})\nset(OUT a PARENT_SCOPE)\nendif()", std::nullopt},
      {"if(MAYBE_X)\nreturn()\nendif()\nset(OUT after PARENT_SCOPE)", "after"},
      {"return()\nset(OUT after PARENT_SCOPE)", std::nullopt},
      {"foreach(i a b)\nif(YES)\nreturn()\nendif()\nset(OUT ${i} PARENT_SCOPE)\nendforeach()", std::nullopt},
      {"function(inner)\nset(OUT nested PARENT_SCOPE)\nendfunction()\nset(OUT outer PARENT_SCOPE)", "outer"},
      // A regular expression decides MATCHES.
      {"if(\"x.cu\" MATCHES \"\\\\.cu$\")\nset(OUT a PARENT_SCOPE)\nendif()", "a"},
      {"if(\"x.cpp\" MATCHES \"\\\\.cu$\" AND MAYBE)\nset(OUT a PARENT_SCOPE)\nendif()", std::nullopt},
      // Parentheses group before NOT, AND and OR.
      {"if(WITH_TESTS AND (MAYBE OR YES))\nset(OUT a PARENT_SCOPE)\nendif()", std::nullopt},
      {"if(NOT (WITH_TESTS OR MAYBE) OR YES)\nset(OUT a PARENT_SCOPE)\nendif()", "a"},
      {"if((YES))\nset(OUT a PARENT_SCOPE)\nendif()", "a"},
      // Inside an undecided branch its own values hold; after it, whatever it may have given.
      {"if(MAYBE)\nforeach(i a b)\nset(NAME ${i})\nlist(APPEND SEEN ${NAME}-x)\nendforeach()\nendif()\n"
       "set(OUT ${SEEN} PARENT_SCOPE)",
       "a-x;b-x"},
      {"set(NAME old)\nif(MAYBE)\nset(NAME new)\nelse()\nset(OUT ${NAME} PARENT_SCOPE)\nendif()", std::nullopt},
      {"set(NAME old)\nif(MAYBE)\nset(NAME new)\nendif()\nif(YES)\nset(OUT ${NAME} PARENT_SCOPE)\nendif()",
       "old;new"},
  };
  for (const auto& c : cases) {
    const auto outcome = call(std::string("function(f)\n") + c.body + "\nendfunction()", "f", {}, caller);
    EXPECT_EQ(exported(outcome, "OUT"), c.out) << c.body;
  }
}

// Every target the body declares is one, with its links: after its own, those
// named by a reference in a loop, and those named outright.
TEST(CMakeFunctions, EveryTargetOfABodyWithItsLinks) {
  // The loop calls exe three times, so one body declares ex_a, ex_b and ex_c through a second
  // function.
  const auto samples = call(
      "function(exe name)\nadd_executable(${name} ${ARGN})\nendfunction()\n"
      "function(samples)\nforeach(s a b c)\nexe(ex_${s} ${s}.c)\ntarget_link_libraries(ex_${s} core)\nendforeach()\n"
      "add_library(util u.c)\nadd_library(extra x.c)\ntarget_link_libraries(extra util)\nendfunction()",
      "samples", {});
  // Only the first target named through a reference can be main; the later ones go to more.
  EXPECT_EQ(samples.main, (std::pair<std::string, Kind>{"ex_a", Kind::app}));
  std::vector<std::pair<std::string, Strings>> more;
  for (const auto& declared : samples.more) more.emplace_back(declared.name, declared.values);
  // The values start with the target's own name, because they are the full argument list of the
  // declaring command. util and extra are named outright and so do not appear here.
  EXPECT_EQ(more, (std::vector<std::pair<std::string, Strings>>{{"ex_b", {"ex_b", "b.c"}}, {"ex_c", {"ex_c", "c.c"}}}));
  EXPECT_EQ(samples.links, (Strings{"core"}));
  // Links of main are kept apart in links. Each other link is paired with its target, so extra has
  // a pair although it is not in more.
  EXPECT_EQ(samples.more_links, (std::vector<std::pair<std::string, std::string>>{
                                    {"ex_b", "core"}, {"ex_c", "core"}, {"extra", "util"}}));
  // A target the build imports or names anew through the values passed on is none.
  const auto imported = call("function(lib name)\nadd_library(${name} ${ARGN})\nendfunction()", "lib",
                             {"ext", "SHARED", "IMPORTED"});
  EXPECT_EQ(imported.main, std::nullopt);
}

// Case does not matter for the false words. Text outside them, such as word, is true, so this
// judges a value and does not look up a variable.
TEST(CMakeFunctions, Truth) {
  for (const char* text : {"1", "y", "YES", "on", "TRUE", "42", "word"}) EXPECT_TRUE(truthy(text)) << text;
  for (const char* text : {"", "0", "n", "No", "OFF", "false", "IGNORE", "NOTFOUND", "X-NOTFOUND", "Foo-NOTFOUND"})
    EXPECT_FALSE(truthy(text)) << text;
  // The suffix is enough with nothing before it, but it has to be at the end.
  EXPECT_FALSE(truthy("-NOTFOUND"));
  EXPECT_TRUE(truthy("NOTFOUNDX"));
}

TEST(CMakeFunctions, ParsedArguments) {
  const auto outcome = call(
      "function(f)\ncmake_parse_arguments(ARG \"SHARED\" \"NAME\" \"SOURCES;TEST_SOURCES\" ${ARGN})\n"
      "set(OUT ${ARG_SHARED}|${ARG_NAME}|${ARG_SOURCES}|${ARG_TEST_SOURCES} PARENT_SCOPE)\nendfunction()",
      "f", {"NAME", "x", "SOURCES", "a.c", "b.c", "TEST_SOURCES", "t.c", "SHARED"});
  // t.c was given under TEST_SOURCES, yet its variable expands to nothing, while the keyword
  // itself is still collected below.
  EXPECT_EQ(exported(outcome, "OUT"), "TRUE|x|a.c;b.c|");
  EXPECT_EQ(outcome.keywords, (std::set<std::string>{"SHARED", "NAME", "SOURCES", "TEST_SOURCES"}));
  // The PARSE_ARGV form reads the arguments of the call itself, so no ${ARGN} is written.
  const auto argv = call("function(f)\ncmake_parse_arguments(PARSE_ARGV 1 P \"\" \"NAME\" \"\")\n"
                         "set(OUT ${P_NAME} PARENT_SCOPE)\nendfunction()",
                         "f", {"NAME", "first"});
  EXPECT_EQ(exported(argv, "OUT"), "first");
}

TEST(CMakeFunctions, UncertainExportsStayLocal) {
  // The value v is known; it is the undecided condition alone that holds the export back.
  const auto outcome = call("function(f x)\nif(MAYBE)\nset(OUT ${x} PARENT_SCOPE)\nendif()\nendfunction()", "f", {"v"});
  EXPECT_TRUE(outcome.exports.empty());
}

TEST(CMakeFunctions, NestedCallsStopAtDepthSix) {
  const auto outcome =
      call("function(f name)\nlist(APPEND SEEN ${name})\nset(SEEN ${SEEN} PARENT_SCOPE)\n"
           "target_link_libraries(${name} PRIVATE dep)\nf(${name})\nendfunction()",
           "f", {"core"});
  // Each level passes SEEN back one level up: seven calls in all, each adding
  // its item to the set that the level below handed back.
  EXPECT_EQ(exported(outcome, "SEEN"), "core");
  // Depths 0 to 6 add one link each. Unlike SEEN, links keeps repeats.
  EXPECT_EQ(outcome.links, Strings(7, "dep"));
  EXPECT_TRUE(outcome.touched);
}

TEST(CMakeFunctions, LinksAndIncludesOfTheOwnTarget) {
  const auto outcome = call(
      "function(lib name)\nadd_library(${name}_impl x.c)\ntarget_link_libraries(${name}_impl PUBLIC fmt "
      "$<BUILD_INTERFACE:zlib> ${UNSET})\ntarget_include_directories(${name}_impl PRIVATE src)\n"
      "target_link_libraries(other PRIVATE nope)\nendfunction()",
      "lib", {"core"});
  EXPECT_EQ(outcome.main, (std::pair<std::string, Kind>{"core_impl", Kind::library}));
  // The scope word, the empty reference and the link of the target other are left out, and
  // BUILD_INTERFACE is unwrapped to zlib.
  EXPECT_EQ(outcome.links, (Strings{"fmt", "zlib"}));
  // Scope words stay in this list, since they tell how the folders after them are seen: PUBLIC
  // stands first, then PRIVATE takes over for src.
  EXPECT_EQ(outcome.includes, (Strings{"PUBLIC", "PRIVATE", "src"}));
}

}  // namespace
}  // namespace qv_arch::readers::cmake
