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
    const auto end = block_end(list, index, {"function", "macro"}, {"endfunction", "endmacro"});
    Function function;
    function.params.assign(list[index].args.begin() + 1, list[index].args.end());
    function.body.assign(list.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                         list.begin() + static_cast<std::ptrdiff_t>(end));
    functions.emplace(list[index].args[0], std::move(function));
    index = end;
  }
  return functions;
}

Outcome call(std::string_view definitions, std::string_view name, Strings args, const Vars& caller = {}) {
  const auto functions = functions_of(definitions);
  Budget budget;
  return evaluate(functions, functions.at(std::string(name)), std::move(args), 0, caller, budget, "");
}

std::optional<std::string> exported(const Outcome& outcome, std::string_view name) {
  for (const auto& [variable, value] : outcome.exports)
    if (variable == name) return value;
  return std::nullopt;
}

TEST(CMakeFunctions, TargetsOfABody) {
  auto wrapper = call("function(f name)\nadd_library(${name} ${ARGN})\nendfunction()", "f", {"core", "a.c"});
  EXPECT_EQ(wrapper.main, (std::pair<std::string, Kind>{"core", Kind::library}));
  EXPECT_TRUE(wrapper.targets.empty());
  auto fixed = call("function(f)\nadd_library(util x.c)\nadd_executable(${X} y.c)\nendfunction()", "f", {});
  EXPECT_EQ(fixed.targets, (std::vector<std::pair<std::string, Kind>>{{"util", Kind::library}}));
  EXPECT_EQ(fixed.main, std::nullopt);
}

TEST(CMakeFunctions, ThreeValuedBranches) {
  struct Case {
    const char* body;
    std::optional<std::string> out;  // what OUT is passed back as, none when it is not
  };
  Vars caller;
  caller.insert("WITH_TESTS", "off");
  caller.insert("SRC", "old.c");
  caller.insert("YES", "1");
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
  };
  for (const auto& c : cases) {
    const auto outcome = call(std::string("function(f)\n") + c.body + "\nendfunction()", "f", {}, caller);
    EXPECT_EQ(exported(outcome, "OUT"), c.out) << c.body;
  }
}

TEST(CMakeFunctions, Truth) {
  for (const char* text : {"1", "y", "YES", "on", "TRUE", "42", "word"}) EXPECT_TRUE(truthy(text)) << text;
  for (const char* text : {"", "0", "n", "No", "OFF", "false", "IGNORE", "NOTFOUND", "X-NOTFOUND", "Foo-NOTFOUND"})
    EXPECT_FALSE(truthy(text)) << text;
  EXPECT_FALSE(truthy("-NOTFOUND"));
  EXPECT_TRUE(truthy("NOTFOUNDX"));
}

TEST(CMakeFunctions, ParsedArguments) {
  const auto outcome = call(
      "function(f)\ncmake_parse_arguments(ARG \"SHARED\" \"NAME\" \"SOURCES;TEST_SOURCES\" ${ARGN})\n"
      "set(OUT ${ARG_SHARED}|${ARG_NAME}|${ARG_SOURCES}|${ARG_TEST_SOURCES} PARENT_SCOPE)\nendfunction()",
      "f", {"NAME", "x", "SOURCES", "a.c", "b.c", "TEST_SOURCES", "t.c", "SHARED"});
  EXPECT_EQ(exported(outcome, "OUT"), "TRUE|x|a.c;b.c|");
  EXPECT_EQ(outcome.keywords, (std::set<std::string>{"SHARED", "NAME", "SOURCES", "TEST_SOURCES"}));
  const auto argv = call("function(f)\ncmake_parse_arguments(PARSE_ARGV 1 P \"\" \"NAME\" \"\")\n"
                         "set(OUT ${P_NAME} PARENT_SCOPE)\nendfunction()",
                         "f", {"NAME", "first"});
  EXPECT_EQ(exported(argv, "OUT"), "first");
}

TEST(CMakeFunctions, UncertainExportsStayLocal) {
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
  EXPECT_EQ(outcome.links, (Strings{"fmt", "zlib"}));
  EXPECT_EQ(outcome.includes, (Strings{"PUBLIC", "PRIVATE", "src"}));
}

}  // namespace
}  // namespace qv_arch::readers::cmake
