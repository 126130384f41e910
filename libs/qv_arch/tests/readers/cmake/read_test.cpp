/*
 * Runs the whole CMake reader on projects held in memory and checks the modules, edges, owners,
 * include folders and places it finds. A case lists paths with their texts, project_of turns them
 * into a project, and read returns one Found. The helpers flatten parts of it into plain strings
 * or pairs in their given order, so the expected lists fix the order of results as well as their
 * content. Cases carry a name or message that shows up when they fail.
 */
#include "qv_arch/readers/cmake/read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../written.hpp"
#include "qv_arch/readers/cmake/reading.hpp"
#include "readers/cmake/wrapper.hpp"

namespace qv_arch::readers::cmake {
namespace {

using graph::Kind;
using Strings = std::vector<std::string>;

// Joins the two ids with the same sign that the keys of Found's places use.
Strings edges(const std::vector<graph::Edge>& list) {
  Strings texts;
  for (const auto& edge : list) texts.push_back(edge.from + ">" + edge.to);
  return texts;
}

// An empty second part leaves a trailing space, which is how the top folder shows up among include
// folders.
Strings pairs(const std::vector<IdPair>& list) {
  Strings texts;
  for (const auto& [first, second] : list) texts.push_back(first + " " + second);
  return texts;
}

std::vector<std::pair<std::string, Kind>> kinds(const Found& found) {
  std::vector<std::pair<std::string, Kind>> result;
  for (const auto& module : found.modules) result.emplace_back(module.id, module.kind);
  return result;
}

// Names are matched with their case, and CMakeLists.txt has to be the whole file name. For the
// other files the ending .cmake is enough, even with nothing before it.
TEST(CMakeReader, WantedFiles) {
  for (const char* path : {"CMakeLists.txt", "a/CMakeLists.txt", "cmake/Foo.cmake", ".cmake"})
    EXPECT_TRUE(needs(path)) << path;
  for (const char* path : {"CMakeLists.txt.in", "a/cmakelists.txt", "Foo.CMAKE", "main.cpp"})
    EXPECT_FALSE(needs(path)) << path;
}

// The module ids a project's reading gives.
struct IdsCase {
  const char* name;
  Files files;
  Strings modules;
};

void expect_ids(std::span<const IdsCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(ids(read(project_of(c.files))), c.modules) << c.name;
}

TEST(CMakeReader, FunctionTableAndNamespaces) {
  // TOOL(t) meets Tool and tool under one key, and a.cmake sorts first, so the target is t_a. The
  // user's add_library does not replace the built-in command, but its ALIAS line makes Acme a
  // known namespace. In the body without an end, the second add_library is swallowed by f, which
  // nobody calls, so only first remains.
  const IdsCase cases[] = {
      {"the first definition by path wins, by its lower-case name",
       {{"a.cmake", "function(Tool n)\nadd_library(${n}_a x.c)\nendfunction()"},
        {"b.cmake", "function(tool n)\nadd_library(${n}_b x.c)\nendfunction()"},
        {"CMakeLists.txt", "TOOL(t)"}},
       {"cmake:.#t_a"}},
      {"add_library is never redefined, but its namespace counts",
       {{"CMakeLists.txt", "function(add_library name)\nadd_library(Acme::${name} ALIAS ${name})\nendfunction()\n"
                           "add_library(core c.c)\nadd_executable(app m.c)\ntarget_link_libraries(app Acme::core)"}},
       {"cmake:.#core", "cmake:.#app"}},
      {"a function closed by endmacro ends there",
       {{"CMakeLists.txt", "function(f n)\nadd_library(${n} x.c)\nendmacro()\nadd_library(after y.c)\nf(inner)"}},
       {"cmake:.#after", "cmake:.#inner"}},
      {"a body without its end runs to the end of the file",
       {{"CMakeLists.txt", "add_library(first x.c)\nfunction(f n)\nadd_library(${n} x.c)"}},
       {"cmake:.#first"}},
      {"a skipped folder is neither read nor scanned for functions",
       {{"third_party/x/CMakeLists.txt", "function(g n)\nadd_library(${n} x.c)\nendfunction()\nadd_library(v v.c)"},
        {"CMakeLists.txt", "g(mine)"}},
       {}},
  };
  expect_ids(cases);
  // Uses the add_library case again by its index, so that case has to stay second in the list. The
  // edge shows that Acme::core was resolved to core.
  const auto spaced = read(project_of(cases[1].files));
  EXPECT_EQ(edges(spaced.edges), (Strings{"cmake:.#app>cmake:.#core"}));
}

TEST(CMakeReader, ModuleFoldersOfFindPackage) {
  // The module path is set in lib and the package is looked for in lib/sub. A target from the
  // found file belongs to the folder that asked for it, hence lib/sub and not lib/cmake. A mention
  // in a comment sets no path, and folders outside the project are passed over without failing.
  const IdsCase cases[] = {
      {"a folder appended to CMAKE_MODULE_PATH",
       {{"lib/CMakeLists.txt", "list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake)"},
        {"lib/sub/CMakeLists.txt", "find_package(Foo)"},
        {"lib/cmake/FindFoo.cmake", "add_library(foo_found f.c)"}},
       {"cmake:lib/sub#foo_found"}},
      {"the folder itself",
       {{"lib/CMakeLists.txt", "set(CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})"},
        {"lib/sub/CMakeLists.txt", "find_package(Foo)"},
        {"lib/FindFoo.cmake", "add_library(foo_here f.c)"}},
       {"cmake:lib/sub#foo_here"}},
      {"only a comment that names it",
       {{"lib/CMakeLists.txt", "# CMAKE_MODULE_PATH\n"},
        {"lib/sub/CMakeLists.txt", "find_package(Foo)"},
        {"lib/FindFoo.cmake", "add_library(foo_here f.c)"}},
       {}},
      {"an absolute folder or one above the top",
       {{"CMakeLists.txt", "set(CMAKE_MODULE_PATH /usr/share/cmake ../up)\nfind_package(Foo)"}},
       {}},
  };
  expect_ids(cases);
  // One step up for each part of the first folder, so a/b gives two. From the top the path stays
  // as it is, and doubled or trailing slashes do not count as parts.
  EXPECT_EQ(from_folder("a/b", "c/d"), "../../c/d");
  EXPECT_EQ(from_folder("", "c"), "c");
  EXPECT_EQ(from_folder("a//b/", "x"), "../../x");
}

TEST(CMakeReader, ModulesFromTargets) {
  struct Case {
    const char* name;
    Files files;
    // In the order found, one entry for each id.
    std::vector<std::pair<std::string, Kind>> modules;
  };
  // The word test must stand by itself or at an end of the name: UnitTests, mytest and test_utils
  // count, testing does not. checker becomes a test only through add_test. A target from a .cmake
  // file first gets the folder that includes the file. If its sources share a folder below the
  // top, as src/a/x.cpp and src/b/y.cpp share src, it moves there, unless an earlier target
  // already lives in that folder.
  const Case cases[] = {
      {"a folder the top adds stays, one nothing adds under 3rdparty goes",
       {{"CMakeLists.txt", "add_subdirectory(3rdparty/zlib)"},
        {"3rdparty/zlib/CMakeLists.txt", "add_library(zlib z.c)"},
        {"3rdparty/json/CMakeLists.txt", "add_library(json j.c)"}},
       {{"cmake:3rdparty/zlib#zlib", Kind::library}}},
      {"a testdata folder nothing adds goes; a tests folder stays and makes tests",
       {{"examples/testdata_gen/CMakeLists.txt", "add_executable(gen g.c)"},
        {"tests/CMakeLists.txt", "add_executable(runner r.c)"}},
       {{"cmake:tests#runner", Kind::test}}},
      {"the test rule",
       {{"CMakeLists.txt", "add_executable(UnitTests u.c)\nadd_library(mytest m.c)\nadd_library(test_utils t.c)\n"
                           "add_executable(testing x.c)\nadd_executable(checker c.c)\n"
                           "add_test(NAME c COMMAND checker)"}},
       {{"cmake:.#UnitTests", Kind::test},
        {"cmake:.#mytest", Kind::test},
        {"cmake:.#test_utils", Kind::test},
        {"cmake:.#testing", Kind::app},
        {"cmake:.#checker", Kind::test}}},
      {"one module per id, the first target's kind",
       {{"CMakeLists.txt", "add_executable(twice a.c)\nadd_library(twice b.c)"}},
       {{"cmake:.#twice", Kind::app}}},
      {"a shared .cmake file's target keeps the first including folder",
       {{"app/CMakeLists.txt", "include(../cmake/Warnings.cmake)"},
        {"lib/CMakeLists.txt", "include(../cmake/Warnings.cmake)"},
        {"cmake/Warnings.cmake", "add_library(warnings INTERFACE)"}},
       {{"cmake:app#warnings", Kind::library}}},
      {"or the file's own folder when that includes it too",
       {{"app/CMakeLists.txt", "include(../cmake/Warnings.cmake)"},
        {"cmake/CMakeLists.txt", "include(Warnings.cmake)"},
        {"cmake/Warnings.cmake", "add_library(warnings INTERFACE)"}},
       {{"cmake:cmake#warnings", Kind::library}}},
      {"a .cmake file's target moves to its sources' common folder",
       {{"CMakeLists.txt", "include(cmake/Lib.cmake)"},
        {"cmake/Lib.cmake", "add_library(lib ${CMAKE_CURRENT_LIST_DIR}/../src/a/x.cpp "
                            "${CMAKE_CURRENT_LIST_DIR}/../src/b/y.cpp)"},
        {"src/a/x.cpp", ""},
        {"src/b/y.cpp", ""}},
       {{"cmake:src#lib", Kind::library}}},
      {"unless an earlier target lives there",
       {{"src/CMakeLists.txt", "add_library(early e.cpp)"},
        {"z/CMakeLists.txt", "include(../cmake/Lib.cmake)"},
        {"cmake/Lib.cmake", "add_library(lib ${CMAKE_CURRENT_LIST_DIR}/../src/a/x.cpp ${CMAKE_CURRENT_LIST_DIR}/../src/b/y.cpp)"},
        {"src/a/x.cpp", ""},
        {"src/b/y.cpp", ""}},
       {{"cmake:src#early", Kind::library}, {"cmake:z#lib", Kind::library}}},
      {"sources with no common folder below the top leave it",
       {{"CMakeLists.txt", "include(cmake/Lib.cmake)"},
        {"cmake/Lib.cmake", "add_library(lib ${CMAKE_CURRENT_LIST_DIR}/../src/x.cpp ${CMAKE_CURRENT_LIST_DIR}/../tools/y.cpp)"},
        {"src/x.cpp", ""},
        {"tools/y.cpp", ""}},
       {{"cmake:.#lib", Kind::library}}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(read(project_of(c.files))), c.modules) << c.name;
}

TEST(CMakeReader, OutsideTheBuild) {
  // Each entry leads from a folder to the one that adds it, and the check follows these entries
  // upwards. a and b add each other, so the walk needs a bound to end at all.
  TextMap<std::string> loop{{"a", "b"}, {"b", "a"}, {"x/wizards", "x/templates"}};
  EXPECT_FALSE(outside_build("a", loop));
  // Being added does not help when the folder that adds it is itself outside: nothing adds
  // x/templates.
  EXPECT_TRUE(outside_build("x/wizards", loop));
  EXPECT_FALSE(outside_build("", loop));
  EXPECT_FALSE(outside_build("src/testdat", loop));
  // The folder name only has to begin with testdata, so testdata2 is caught while testdat is too
  // short.
  EXPECT_TRUE(outside_build("src/testdata2", loop));
  TextMap<std::string> cycle{{"3rdparty/a", "3rdparty/b"}, {"3rdparty/b", "3rdparty/a"}};
  EXPECT_TRUE(outside_build("3rdparty/a", cycle)) << "the 64 steps end on a folder that is still outside";
}

// Owners pair an existing file with the target that lists it. A value that matches no file is
// dropped silently, and a file listed twice gives two pairs.
TEST(CMakeReader, SourcesAndOwners) {
  struct Case {
    const char* name;
    Files files;
    Strings owners;
  };
  // With ${MY_DIR} unset, the rest /a.cpp is matched against the ends of the project's paths and
  // needs exactly one hit; two unset references in one value are not tried. With src among the
  // values, main.cpp is taken from lib, which comes first, and other.cpp from lib/src. A folder
  // after HEADER_PREFIX turns that order round, so lib/include/foo.h wins over lib/foo.h.
  const Case cases[] = {
      {"a file of the folder",
       {{"lib/CMakeLists.txt", "add_library(core a.cpp ${CMAKE_CURRENT_SOURCE_DIR}/a.cpp missing.cpp)"},
        {"lib/a.cpp", ""}},
       {"lib/a.cpp cmake:lib#core", "lib/a.cpp cmake:lib#core"}},
      {"behind an unset variable, found by its one ending",
       {{"lib/CMakeLists.txt", "add_library(core ${MY_DIR}/a.cpp ${A}/${B}/x.cpp)"},
        {"elsewhere/a.cpp", ""},
        {"elsewhere/x.cpp", ""}},
       {"elsewhere/a.cpp cmake:lib#core"}},
      {"two files end that way",
       {{"lib/CMakeLists.txt", "add_library(core ${MY_DIR}/a.cpp)"}, {"one/a.cpp", ""}, {"two/a.cpp", ""}},
       {}},
      {"a folder among the values is tried after the record's own",
       {{"lib/CMakeLists.txt", "add_library(core src main.cpp other.cpp)"},
        {"lib/main.cpp", ""},
        {"lib/src/main.cpp", ""},
        {"lib/src/other.cpp", ""}},
       {"lib/main.cpp cmake:lib#core", "lib/src/other.cpp cmake:lib#core"}},
      {"a folder after a PREFIX word is tried first",
       {{"lib/CMakeLists.txt", "my_lib(core HEADER_PREFIX include foo.h)\n"},
        {"cmake/my_lib.cmake", "function(my_lib name)\nadd_library(${name} ${ARGN})\nendfunction()"},
        {"lib/foo.h", ""},
        {"lib/include/foo.h", ""}},
       {"lib/include/foo.h cmake:lib#core"}},
      {"build files are never owned, and target_sources adds its own",
       {{"lib/CMakeLists.txt", "add_library(core CMakeLists.txt x.cmake)\ntarget_sources(core PRIVATE b.cpp)"},
        {"lib/x.cmake", ""},
        {"lib/b.cpp", ""}},
       {"lib/b.cpp cmake:lib#core"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairs(read(project_of(c.files)).owners), c.owners) << c.name;
}

TEST(CMakeReader, IncludeFoldersInterfacesAndDefiners) {
  // One project covers four results at once. tool and other come from a user function and differ
  // only in whether PUBLIC_DEFINES has a value after it. api and headers are both INTERFACE
  // libraries, and only headers gets a folder.
  const auto found = read(project_of({
      {"lib/CMakeLists.txt",
       "add_library(core c.cpp)\ntarget_include_directories(core PRIVATE src PUBLIC include/\n"
       "  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/gen> $<INSTALL_INTERFACE:include> SYSTEM ${UNSET}/x)\n"
       "target_include_directories(core INTERFACE ${PROJECT_SOURCE_DIR}/include/ ${PROJECT_SOURCE_DIR})\n"
       "add_library(api INTERFACE)\nadd_library(headers INTERFACE)\n"
       "target_include_directories(headers INTERFACE h)\ntarget_compile_definitions(core INTERFACE X)\n"
       "lib_with(tool PUBLIC_DEFINES FOO)\nlib_with(other PUBLIC_DEFINES)\n"},
      {"cmake/lib_with.cmake", "function(lib_with name)\nadd_library(${name} ${ARGN})\nendfunction()"},
      {"lib/src/c.cpp", ""},
  }));
  // Paths are relative to the top and lose their trailing slash. BUILD_INTERFACE is unwrapped,
  // while INSTALL_INTERFACE, the word SYSTEM and the path behind an unset variable give nothing.
  // PROJECT_SOURCE_DIR is the top folder, so on its own it yields an empty path.
  EXPECT_EQ(pairs(found.include_dirs),
            (Strings{"cmake:lib#core lib/src", "cmake:lib#core lib/include", "cmake:lib#core lib/gen",
                     "cmake:lib#core include", "cmake:lib#core ", "cmake:lib#headers lib/h"}));
  // PUBLIC and INTERFACE folders both count; only lib/src, which follows PRIVATE, is missing.
  EXPECT_EQ(pairs(found.public_include_dirs),
            (Strings{"cmake:lib#core lib/include", "cmake:lib#core lib/gen", "cmake:lib#core include",
                     "cmake:lib#core ", "cmake:lib#headers lib/h"}));
  // headers is not bare because it has an include folder.
  EXPECT_EQ(found.bare_interfaces, (Strings{"cmake:lib#api"}));
  // other has the keyword but no definition after it and is left out.
  EXPECT_EQ(found.definers, (Strings{"cmake:lib#tool", "cmake:lib#core"}));
}

TEST(CMakeReader, DependenciesAndTheirPlaces) {
  struct Case {
    const char* name;
    Files files;
    // Each pair of modules once, however often it is linked.
    Strings edges;
    // Public links, which are also in edges. Repeats are kept here.
    Strings api;
    // Links from a test section. They do not appear in edges.
    Strings test_edges;
    // Links that are recommended only. They are in edges too.
    Strings optional;
  };
  const char* const my_lib = "function(my_lib name)\nadd_library(${name} ${ARGN})\nendfunction()";
  // In the call for odd, ${UNSET}, -pthread and the generator expression name no target and are
  // skipped. CORE_LIB looks like a keyword, but a target has that name, so it is read as a value
  // of DEPENDS and does not open a new section. RECOMMENDS does open one, which puts opt among the
  // optional edges.
  const Case cases[] = {
      {"a name linked twice",
       {{"CMakeLists.txt", "add_library(core c.c)\nadd_executable(app a.c)\ntarget_link_libraries(app PRIVATE core core)"}},
       {"cmake:.#app>cmake:.#core"}, {}, {}, {}},
      {"public in two folders that give the same pair",
       {{"CMakeLists.txt", "add_library(core c.c)\nadd_executable(app a.c)\ntarget_link_libraries(app PUBLIC core)"},
        {"sub/CMakeLists.txt", "target_link_libraries(app PUBLIC core)"}},
       {"cmake:.#app>cmake:.#core"}, {"cmake:.#app>cmake:.#core", "cmake:.#app>cmake:.#core"}, {}, {}},
      {"a self link",
       {{"CMakeLists.txt", "add_library(core c.c)\ntarget_link_libraries(core core)"}}, {}, {}, {}, {}},
      {"sections of a user function",
       {{"cmake/my_lib.cmake", my_lib},
        {"CMakeLists.txt", "add_library(core c.c)\nadd_library(gtest g.c)\nadd_library(util u.c)\n"
                           "add_library(CORE_LIB k.c)\nadd_library(opt o.c)\n"
                           "my_lib(net SOURCES a.cpp DEPENDS core TEST_DEPENDS gtest)\n"
                           "my_lib(web PUBLIC_LIBS core PRIVATE_LIBS util)\n"
                           "my_lib(odd DEPENDS ${UNSET} -pthread $<TARGET_NAME:x> CORE_LIB RECOMMENDS opt)\n"}},
       {"cmake:.#net>cmake:.#core", "cmake:.#web>cmake:.#core", "cmake:.#web>cmake:.#util",
        "cmake:.#odd>cmake:.#CORE_LIB", "cmake:.#odd>cmake:.#opt"},
       {"cmake:.#web>cmake:.#core"},
       {"cmake:.#net>cmake:.#gtest"},
       {"cmake:.#odd>cmake:.#opt"}},
  };
  for (const auto& c : cases) {
    const auto found = read(project_of(c.files));
    EXPECT_EQ(edges(found.edges), c.edges) << c.name;
    EXPECT_EQ(edges(found.api_edges), c.api) << c.name;
    EXPECT_EQ(edges(found.test_edges), c.test_edges) << c.name;
    EXPECT_EQ(edges(found.optional_edges), c.optional) << c.name;
  }
}

// Both calls go through one wrapper, so the second can only link the first if the target's name
// and its alias are worked out in the same way.
TEST(CMakeReader, WrappersNameOneTargetAndItsAlias) {
  struct Case {
    const char* name;
    std::string root;  // before the two calls
    Strings modules;
    Strings edges;
  };
  // The switch DEMO_INSTALL decides between core and demo_core. An option without a value counts
  // as OFF, and a set before the option wins over its default, so both give the demo_ names. With
  // no option at all the switch is undecided, both names are possible and the first, core, is
  // taken.
  const Case cases[] = {
      {"an option on takes its branch", "option(DEMO_INSTALL \"install\" ON)\n" + wrapper(named_by_option),
       {"cmake:.#core", "cmake:.#app"}, {"cmake:.#app>cmake:.#core"}},
      {"an option without a value is off", "option(DEMO_INSTALL \"install\")\n" + wrapper(named_by_option),
       {"cmake:.#demo_core", "cmake:.#demo_app"}, {"cmake:.#demo_app>cmake:.#demo_core"}},
      {"a variable set before keeps its value", "set(DEMO_INSTALL OFF)\noption(DEMO_INSTALL \"install\" ON)\n" + wrapper(named_by_option),
       {"cmake:.#demo_core", "cmake:.#demo_app"}, {"cmake:.#demo_app>cmake:.#demo_core"}},
      {"a switch that stays unknown names the first value", wrapper(named_by_option),
       {"cmake:.#core", "cmake:.#app"}, {"cmake:.#app>cmake:.#core"}},
      {"an alias declared in the wrapper", wrapper(named_plainly), {"cmake:.#core", "cmake:.#app"}, {"cmake:.#app>cmake:.#core"}},
  };
  for (const auto& c : cases) {
    const auto found = read(project_of(
        {{"CMakeLists.txt", c.root + wrapper_calls},
         {"core.cpp", ""},
         {"app.cpp", ""}}));
    EXPECT_EQ(ids(found), c.modules) << c.name;
    EXPECT_EQ(edges(found.edges), c.edges) << c.name;
  }
}

TEST(CMakeReader, HiddenFoldersAreNoPartOfTheBuild) {
  // What dpkg-source leaves: quilt's copy of a patched build file under .pc,
  // which repeats the name core.
  const char* const lib = "add_library(core c.c)\n";
  const auto found = read(project_of({{"CMakeLists.txt", "add_subdirectory(lib)\nadd_subdirectory(app)\n"},
                                      {"lib/CMakeLists.txt", lib},
                                      {".pc/fix-link.patch/lib/CMakeLists.txt", lib},
                                      {"app/CMakeLists.txt", "add_executable(app a.c)\ntarget_link_libraries(app core)\n"}}));
  EXPECT_EQ(ids(found), (Strings{"cmake:app#app", "cmake:lib#core"}));
  // If the copy were read, app would see two targets core in folders equally far away, and this
  // edge would be lost as in the next test.
  EXPECT_EQ(edges(found.edges), (Strings{"cmake:app#app>cmake:lib#core"}));
}

// The two folders lib and old are equally near to app, so no edge is made. Guessing one would give
// a wrong dependency, and leaving it out without a word would hide the link.
TEST(CMakeReader, ANameSeveralTargetsCarryIsToldNotDropped) {
  const char* const lib = "add_library(core c.c)\n";
  const auto found = read(project_of({{"CMakeLists.txt", "add_subdirectory(lib)\nadd_subdirectory(old)\nadd_subdirectory(app)\n"},
                                      {"lib/CMakeLists.txt", lib},
                                      {"old/CMakeLists.txt", lib},
                                      {"app/CMakeLists.txt", "add_executable(app a.c)\ntarget_link_libraries(app core)\n"
                                                             "target_link_libraries(app PRIVATE core missing)\n"}}));
  EXPECT_EQ(edges(found.edges), Strings{});
  // core is linked twice but told once, and missing is not told, since no target has that name.
  // The check also guards the access to the first entry.
  ASSERT_EQ(found.ambiguous.size(), 1u);
  // The place is that of the first link, on the second line of app's file.
  EXPECT_EQ(found.ambiguous[0],
            (graph::Ambiguity{.from = "cmake:app#app",
                              .name = "core",
                              .modules = {"cmake:lib#core", "cmake:old#core"},
                              .at = {"app/CMakeLists.txt", 2, "target_link_libraries(app core)"}}));
}

// A place is the file, the line counted from 1 and the text of the line that names the dependency,
// which need not be the line where the command starts.
TEST(CMakeReader, PlacesOfDeclarations) {
  const std::string long_line = "target_link_libraries(app PRIVATE core) # " + std::string(300, 'x');
  // The inputs mix Windows line ends, blank lines at the start, calls over several lines, an
  // overlong line and a byte that is not valid UTF-8.
  const auto found = read(project_of({
      {"CMakeLists.txt", "add_library(core c.c)\nadd_executable(app a.c)\nadd_executable(tool t.c)\n"
                         "target_link_libraries(tool\r\n    PRIVATE core   \r\n)\n" + long_line + "\n" +
                             "target_link_libraries(tool app) # \xff\n"},
      {"sub/CMakeLists.txt", "\n\nmy_lib(net DEPENDS\n  core)\ntarget_link_libraries(net app) # <img src=x onerror=alert(1)>\n"},
      {"cmake/my_lib.cmake", "function(my_lib name)\nadd_library(${name} ${ARGN})\nendfunction()"},
  }));
  const auto& places = found.places;
  // Five different pairs are linked, and each has one place under its from>to key.
  ASSERT_EQ(places.size(), 5u);
  EXPECT_EQ(places.at("cmake:.#tool>cmake:.#core"), (graph::Place{"CMakeLists.txt", 5, "PRIVATE core"}));
  // The line is longer than 300 characters and is cut to its first 160.
  EXPECT_EQ(places.at("cmake:.#app>cmake:.#core").text, long_line.substr(0, 160));
  EXPECT_EQ(places.at("cmake:sub#net>cmake:.#core"), (graph::Place{"sub/CMakeLists.txt", 4, "core)"}));
  EXPECT_EQ(places.at("cmake:.#tool>cmake:.#app").text, "target_link_libraries(tool app) # \xEF\xBF\xBD")
      << "a byte that is no UTF-8 is replaced";
  // Markup in a build file is text like any other.
  EXPECT_EQ(places.at("cmake:sub#net>cmake:.#app").text, "target_link_libraries(net app) # <img src=x onerror=alert(1)>");
}

}  // namespace
}  // namespace qv_arch::readers::cmake
