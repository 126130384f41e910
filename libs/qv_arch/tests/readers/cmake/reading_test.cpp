/*
 * Checks what Reading leaves behind after walking CMake text: variables in a Scope, and targets,
 * links, calls, aliases and folder relations in lists of its own. Read is the usual way in, since
 * its constructor builds a project from path and text pairs, points a Scope at the first of them
 * and runs reading.file, which leaves a test only the result to inspect. The declaration tests
 * pass that result through declared, which flattens the lists so that expect_declared can compare
 * them case by case. Functions that a test calls without defining them in its text are cut out by
 * function_of and handed to Read ready made.
 */
#include "qv_arch/readers/cmake/reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../written.hpp"

namespace qv_arch::readers::cmake {
namespace {

using graph::Kind;
using Strings = std::vector<std::string>;

// One CMakeLists.txt (or the first file given) read in a fresh scope of its folder.
struct Read {
  project::Project project;
  Functions functions;
  // Members are initialized in the order they are declared, so project and functions have to stay
  // above reading, which is built from both.
  Reading reading{.project = project, .functions = functions};
  Scope scope;

  // Files must hold at least one entry, because the first one names the file to read. Its folder
  // is the path up to the last slash: "lib/CMakeLists.txt" gives "lib", and "CMakeLists.txt",
  // having no slash, gives an empty folder for the root.
  explicit Read(const Files& files, Functions with = {}) : project(project_of(files)), functions(std::move(with)) {
    scope.file = files.front().first;
    scope.folder = std::string(files.front().first.substr(0, files.front().first.rfind('/') == std::string::npos
                                                                  ? 0
                                                                  : files.front().first.rfind('/')));
    reading.file(scope.file, scope);
  }
  // Tells a variable that was not set (nullopt) from one that was set to nothing (an empty
  // string); several cases depend on that difference.
  std::optional<std::string> value(const std::string& name) const {
    auto found = scope.vars.table.find(name);
    if (found == scope.vars.table.end()) return std::nullopt;
    return found->second;
  }
};

// Turns the text of one function(...) block into a Function. The first command's first argument is
// the function's own name and is skipped, the rest become params, and the closing command is left
// out of the body. The text therefore needs an opening command with a name and a closing command.
Function function_of(std::string_view definition) {
  auto list = commands(definition);
  Function function;
  function.params.assign(list.front().args.begin() + 1, list.front().args.end());
  function.body.assign(list.begin() + 1, list.end() - 1);
  return function;
}

TEST(CMakeFileReading, BranchesLoopsAndValues) {
  struct Case {
    const char* text;
    const char* variable;
    std::optional<std::string> expected;
  };
  // The first two cases differ only by NOT and both expect "b", so the value set in the later
  // branch stands however the condition is written. An empty set inside an if leaves the earlier
  // "a", while the same set outside one gives an empty value. In a loop, ${UNSET} adds no item but
  // ${CMAKE_CURRENT_LIST_DIR} stays in the value as written. The loop variable gets back its
  // former value afterwards, or is gone if it had none.
  const Case cases[] = {
      {"if(BUILD_TESTING)\nset(X a)\nelse()\nset(X b)\nendif()", "X", "b"},
      {"if(NOT BUILD_TESTING)\nset(X a)\nelse()\nset(X b)\nendif()", "X", "b"},
      {"if(WIN32)\nset(SRC win.c)\nelse()\nset(SRC posix.c)\nendif()", "SRC", "posix.c"},
      {"set(X a)\nif(Y)\nset(X)\nset(X \"\")\nendif()", "X", "a"},
      {"set(X)", "X", ""},
      {"set(OUT)\nforeach(f a b ${UNSET} ${CMAKE_CURRENT_LIST_DIR}/c.c)\nlist(APPEND OUT ${f})\nendforeach()", "OUT",
       "a;b;${CMAKE_CURRENT_LIST_DIR}/c.c"},
      {"set(OUT x)\nforeach(i RANGE 3)\nlist(APPEND OUT ${i})\nendforeach()", "OUT", "x"},
      {"set(A 1;2)\nset(B 3)\nset(OUT)\nforeach(v IN LISTS A B)\nlist(APPEND OUT ${v})\nendforeach()", "OUT",
       "1;2;3"},
      {"set(f before)\nforeach(f a b)\nendforeach()", "f", "before"},
      {"foreach(f a b)\nendforeach()", "f", std::nullopt},
      {"project(${NAME})", "PROJECT_NAME", "${NAME}"},
      {"function(f)\nset(X inside)\nendfunction()", "X", std::nullopt},
  };
  for (const auto& c : cases) {
    const Read read(Files{{"CMakeLists.txt", c.text}});
    EXPECT_EQ(read.value(c.variable), c.expected) << c.text;
  }
}

TEST(CMakeFileReading, Includes) {
  const Read nested(Files{{"lib/CMakeLists.txt", "include(cmake/Util.cmake)\n"},
                     {"lib/cmake/Util.cmake", "set(SEEN ${CMAKE_CURRENT_LIST_DIR}/More.cmake)\n"
                                              "include(${CMAKE_CURRENT_LIST_DIR}/More.cmake)\n"},
                     {"lib/cmake/More.cmake", "set(MORE yes)\n"}});
  // The folder of an included file is written relative to the folder being read: from "lib", the
  // path "../lib/cmake/More.cmake" leads back to lib/cmake/More.cmake, which is why the second
  // include finds its file.
  EXPECT_EQ(nested.value("SEEN"), "../lib/cmake/More.cmake");
  EXPECT_EQ(nested.value("MORE"), "yes");
  // The folder variable must not leak out of the include into the scope of the including file.
  EXPECT_EQ(nested.value("CMAKE_CURRENT_LIST_DIR"), std::nullopt);

  Files chain{{"CMakeLists.txt", "include(c1.cmake)\n"}};
  // Each file appends its own number and then includes the next, so SEEN records how deep the
  // reading went. Level 5 is present but missing from the result: includes are followed four deep.
  for (int level = 1; level <= 5; ++level)
    chain.emplace_back("c" + std::to_string(level) + ".cmake",
                       "list(APPEND SEEN " + std::to_string(level) + ")\ninclude(c" + std::to_string(level + 1) +
                           ".cmake)\n");
  EXPECT_EQ(Read(chain).value("SEEN"), "1;2;3;4");

  // One include per refusal: a module with no file here, a file that includes itself, an absolute
  // path, a path above the root and a file under third_party. The self-including file is read
  // once, and t.cmake sets nothing although it is in the project.
  const Read odd(Files{{"CMakeLists.txt", "include(GNUInstallDirs)\ninclude(self.cmake)\ninclude(/etc/x.cmake)\n"
                                     "include(../up.cmake)\ninclude(third_party/t.cmake)\n"},
                  {"self.cmake", "list(APPEND SEEN self)\ninclude(self.cmake)\n"},
                  {"third_party/t.cmake", "set(THIRD yes)\n"}});
  EXPECT_EQ(odd.value("SEEN"), "self");
  EXPECT_EQ(odd.value("THIRD"), std::nullopt);
}

TEST(CMakeFileReading, SubdirectoriesTestsAndPackages) {
  const Read app(Files{{"app/CMakeLists.txt", "add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/src)\n"
                                         "add_subdirectory(../other)\nadd_subdirectory(../../out)\n"
                                         "add_subdirectory(.)\n"}});
  // From "app", "../other" is still inside the project, while "../../out" climbs above its root
  // and "." is the folder itself, so two of the four calls are recorded. Neither recorded folder
  // has a file here.
  EXPECT_EQ(app.reading.parents.size(), 2u);
  EXPECT_EQ(app.reading.parents.at("app/src"), "app");
  EXPECT_EQ(app.reading.parents.at("other"), "app");

  const Read tests(Files{{"CMakeLists.txt", "add_test(NAME t COMMAND runner --x)\nadd_test(t prog)\nadd_test(NAME u)\n"}});
  // Both forms of add_test give the program and not the test's name, and a test without a command
  // adds nothing.
  EXPECT_EQ(tests.reading.test_programs, (TextSet{"runner", "prog"}));

  struct Case {
    const char* call;
    std::optional<std::string> found;
  };
  // The module folder nearest to a/b wins, so Foo comes from a/cmake and not from cmake, while Bar
  // is found only at the top. CMAKE_MODULE_PATH goes before both, and CONFIG rules out a find
  // module altogether.
  const Case packages[] = {{"find_package(Foo CONFIG)", std::nullopt},
                           {"find_package(Foo)", "near"},
                           {"find_package(Bar)", "top"},
                           {"set(CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/own)\nfind_package(Foo)", "own"}};
  for (const auto& c : packages) {
    project::Project project = project_of(Files{{"a/b/CMakeLists.txt", c.call},
                                           {"a/cmake/FindFoo.cmake", "set(FOUND near)"},
                                           {"cmake/FindFoo.cmake", "set(FOUND far)"},
                                           {"cmake/FindBar.cmake", "set(FOUND top)"},
                                           {"a/b/own/FindFoo.cmake", "set(FOUND own)"}});
    Functions none;
    Reading reading{.project = project, .functions = none, .module_dirs = {{"", "cmake"}, {"a", "a/cmake"}}};
    Scope scope{.file = "a/b/CMakeLists.txt", .folder = "a/b"};
    reading.file(scope.file, scope);
    auto value = scope.vars.table.find("FOUND");
    EXPECT_EQ(value == scope.vars.table.end() ? std::nullopt : std::optional(value->second), c.found) << c.call;
  }
}

struct Declared {
  std::vector<std::pair<std::string, Kind>> targets;
  Strings calls;  // target: args joined by " "
  Strings links;  // target>name@line, "+" when public
};

Declared declared(const Reading& reading) {
  Declared result;
  for (const auto& target : reading.targets) result.targets.emplace_back(target.name, target.kind);
  for (const auto& call : reading.calls) {
    // The space goes in front of each argument, so a call without arguments is "core:" with
    // nothing trailing.
    std::string text = call.target + ":";
    for (const auto& arg : call.args) text += " " + arg;
    result.calls.push_back(text);
  }
  for (const auto& link : reading.links)
    result.links.push_back(link.target + ">" + link.name + "@" + std::to_string(link.line) + (link.public_ ? "+" : ""));
  return result;
}

// What one CMakeLists.txt of the text declares.
struct DeclarationCase {
  const char* text;
  std::vector<std::pair<std::string, Kind>> targets;
  Strings calls;
  Strings links;
};

// Every case gets a new Read with its own copy of functions, so nothing one case declares can
// reach the next.
void expect_declared(std::span<const DeclarationCase> cases, const Functions& functions = {}) {
  for (const auto& c : cases) {
    const Read read(Files{{"CMakeLists.txt", c.text}}, functions);
    const auto result = declared(read.reading);
    EXPECT_EQ(result.targets, c.targets) << c.text;
    EXPECT_EQ(result.calls, c.calls) << c.text;
    EXPECT_EQ(result.links, c.links) << c.text;
  }
}

TEST(CMakeDeclarations, TargetsLinksAndCalls) {
  // Alias and imported targets leave no trace, but a name that cannot be a target, such as ${NAME}
  // or foo.cpp, still leaves its call. A link carries the line of its own argument, so c is at 2
  // though the command starts at 1; the BUILD_INTERFACE wrapper is taken off d, and -lm is
  // dropped.
  const DeclarationCase cases[] = {
      {"add_library(core STATIC a.c b.c)", {{"core", Kind::library}}, {"core: STATIC a.c b.c"}, {}},
      {"add_library(Foo::core ALIAS core)", {}, {}, {}},
      {"add_library(ext SHARED IMPORTED)\nadd_executable(tool IMPORTED)", {}, {}, {}},
      {"add_library(api INTERFACE)", {{"api", Kind::library}}, {"api: INTERFACE"}, {}},
      {"add_executable(${NAME} main.c)", {}, {"${NAME}: main.c"}, {}},
      {"add_library(foo.cpp x.c)", {}, {"foo.cpp: x.c"}, {}},
      {"qt6_add_executable(viewer main.cpp)\nadd_custom_target(docs)", {{"viewer", Kind::app}}, {"viewer: main.cpp"}, {}},
      {"target_link_libraries(app a PRIVATE b\n  PUBLIC c $<BUILD_INTERFACE:d> -lm)",
       {},
       {},
       {"app>a@1", "app>b@1", "app>c@2+", "app>d@2+"}},
      {"target_link_libraries(app)", {}, {}, {}},
  };
  expect_declared(cases);
  const Read side(Files{{"lib/CMakeLists.txt", "add_library(Foo::core ALIAS core)\nadd_library(Foo::core ALIAS other)\n"
                                          "add_library(api INTERFACE)\ntarget_include_directories(app PUBLIC inc)\n"
                                          "target_sources(app PRIVATE x.c)\n"
                                          "target_compile_definitions(app PRIVATE X)\n"
                                          "target_compile_definitions(api INTERFACE Y)\n"}});
  // Foo::core is declared twice, and the first declaration is the one kept.
  EXPECT_EQ(side.reading.aliases.at("Foo::core"), "core");
  EXPECT_EQ(side.reading.interfaces, (std::vector<std::pair<std::string, std::string>>{{"api", "lib"}}));
  ASSERT_EQ(side.reading.includes.size(), 1u);
  EXPECT_EQ(side.reading.includes[0].values, (Strings{"PUBLIC", "inc"}));
  ASSERT_EQ(side.reading.sources.size(), 1u);
  EXPECT_EQ(side.reading.definitions, (std::vector<std::pair<std::string, std::string>>{{"api", "lib"}}));
}

TEST(CMakeDeclarations, UserFunctionCalls) {
  Functions functions;
  functions.emplace("my_add_test", function_of("function(my_add_test name)\nadd_executable(${name} ${ARGN})\nendfunction()"));
  // Both names share one body, yet the cases below expect a test from my_add_test and an app from
  // my_add_tool.
  functions.emplace("my_add_tool", functions.at("my_add_test"));
  functions.emplace("link_common",
                    function_of("function(link_common tgt)\ntarget_link_libraries(${tgt} PRIVATE fmt)\nendfunction()"));
  functions.emplace("export_it", function_of("function(export_it)\nset(OUT yes PARENT_SCOPE)\nendfunction()"));
  const DeclarationCase cases[] = {
      {"my_add_test(unit_a x.c)", {{"unit_a", Kind::test}}, {"unit_a: x.c"}, {}},
      {"my_add_tool(t x.c)", {{"t", Kind::app}}, {"t: x.c"}, {}},
      {"\n\nlink_common(core)", {}, {"core:"}, {"core>fmt@3"}},
      {"if(BUILD_TESTING)\nmy_add_tool(t x.c)\nendif()", {{"t", Kind::app}}, {"t: x.c"}, {}},
  };
  expect_declared(cases, functions);
  EXPECT_EQ(Read(Files{{"CMakeLists.txt", "export_it()"}}, functions).value("OUT"), "yes");
  // Under a condition the function's PARENT_SCOPE value does not reach the caller, although a
  // target declared by a call under the same condition is kept.
  EXPECT_EQ(Read(Files{{"CMakeLists.txt", "if(BUILD_TESTING)\nexport_it()\nendif()"}}, functions).value("OUT"),
            std::nullopt);
}

TEST(CMakeDeclarations, NamesAndKeywords) {
  // Dots are allowed, even at the end, but a source, text or CMake file ending is not, and "b.TXT"
  // shows that its case does not matter.
  for (const char* name : {"core", "Qt6::Core", "libfoo.so", "foo.tar.gz", "boost.system", "end."})
    EXPECT_TRUE(valid_name(name)) << name;
  for (const char* name : {"", "-x", "a/b", "a b", "${X}", "a.cpp", "b.TXT", "c.cmake", "d@e", "e%"})
    EXPECT_FALSE(valid_name(name)) << name;
  // Generator expressions and flags count as keywords too, whereas debug, optimized and general do
  // not.
  for (const char* word : {"PUBLIC", "LINK_INTERFACE_LIBRARIES", "$<CONFIG>", "-pthread"}) EXPECT_TRUE(is_keyword(word));
  for (const char* word : {"", "debug", "optimized", "general", "core"}) EXPECT_FALSE(is_keyword(word));
}

}  // namespace
}  // namespace qv_arch::readers::cmake
