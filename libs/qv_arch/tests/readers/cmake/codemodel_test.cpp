// The CMake reader over the tree Debian's googletest package installs, held
// to the targets and dependencies of cmake's own codemodel for the same tree.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "qv_arch/readers/cmake/read.hpp"
#include "../written.hpp"
#include "readers/cmake/wrapper.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/fetched_tree.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_arch::readers::cmake {
namespace {

namespace fs = std::filesystem;

nlohmann::json json_file(const fs::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

struct Model {
  std::set<std::string> modules;  // reader-style ids
  std::set<std::string> edges;    // "from>to"
  std::set<std::string> custom;   // cmake's targets of add_custom_target
  std::set<std::string> libraries;
};

// cmake's targets and the dependencies between them, as module ids.
Model codemodel(const fs::path& source, const fs::path& build, const std::string& options) {
  fs::create_directories(build / ".cmake/api/v1/query");
  std::ofstream(build / ".cmake/api/v1/query/codemodel-v2");
  const auto command = std::string(qv_testing::build::debian_cmake) + " -S '" + source.string() + "' -B '" +
                       build.string() + "' " + options + " > '" + (build / "configure.log").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const auto reply = build / ".cmake/api/v1/reply";
  fs::path index;
  for (const auto& entry : fs::directory_iterator(reply))
    if (entry.path().filename().string().starts_with("index-")) index = entry.path();
  const auto model_file = json_file(index)["reply"]["codemodel-v2"]["jsonFile"].get<std::string>();
  const auto model = json_file(reply / model_file);
  std::map<std::string, std::string> by_cmake_id;
  std::vector<nlohmann::json> targets;
  for (const auto& listed : model["configurations"][0]["targets"]) {
    auto target = json_file(reply / listed["jsonFile"].get<std::string>());
    const auto folder = target["paths"]["source"].get<std::string>();
    by_cmake_id[target["id"]] = "cmake:" + folder + "#" + target["name"].get<std::string>();
    targets.push_back(std::move(target));
  }
  Model result;
  for (const auto& target : targets) {
    const auto& id = by_cmake_id.at(target["id"]);
    result.modules.insert(id);
    if (target["type"] == "UTILITY") result.custom.insert(id);
    if (target["type"].get<std::string>().ends_with("_LIBRARY")) result.libraries.insert(id);
    if (target.contains("dependencies"))
      for (const auto& dependency : target["dependencies"]) result.edges.insert(id + ">" + by_cmake_id.at(dependency["id"]));
  }
  return result;
}

// cmake lists every target a target needs built first, through links of
// links too: the reader's edges are compared as that closure.
std::set<std::string> closure(const std::set<std::string>& edges) {
  std::map<std::string, std::set<std::string>> next;
  for (const auto& edge : edges) {
    const auto bar = edge.find('>');
    next[edge.substr(0, bar)].insert(edge.substr(bar + 1));
  }
  std::set<std::string> result;
  for (const auto& [from, direct] : next) {
    std::vector<std::string> todo(direct.begin(), direct.end());
    std::set<std::string> seen;
    while (!todo.empty()) {
      auto to = todo.back();
      todo.pop_back();
      if (!seen.insert(to).second) continue;
      result.insert(from + ">" + to);
      if (auto further = next.find(to); further != next.end()) todo.insert(todo.end(), further->second.begin(), further->second.end());
    }
  }
  return result;
}

template <class Set>
std::vector<std::string> missing_from(const Set& wanted, const Set& have) {
  std::vector<std::string> missing;
  for (const auto& item : wanted)
    if (!have.contains(item)) missing.push_back(item);
  return missing;
}

Model reader_model(const Found& found) {
  Model reader;
  for (const auto& module : found.modules) reader.modules.insert(module.id);
  for (const auto& edge : found.edges) reader.edges.insert(edge.from + ">" + edge.to);
  reader.edges = closure(reader.edges);
  return reader;
}

// Prints the table of one corpus: cmake's targets with every switch of the
// tree on against the reader's modules; what the reader finds beyond them
// lies in if() branches that configuration does not take.
// A difference that a rule explains: the rule, and what the ids it covers
// start with; a start ">ID" covers only the dependencies on ID.
struct Rule {
  const char* text;
  std::string id_start;
  std::function<bool(const std::string&)> covers = {};  // in place of `id_start`, when set
};

// Takes the items of `list` that a rule covers out of it, into `explained`.
template <class List>
void explain(List& list, const std::vector<Rule>& rules, std::vector<std::pair<const char*, std::string>>& explained) {
  std::erase_if(list, [&](const std::string& item) {
    const auto bar = item.find('>');
    const auto to = bar == std::string::npos ? std::string() : item.substr(bar + 1);
    for (const auto& rule : rules) {
      const bool covered = rule.covers                       ? rule.covers(item)
                           : rule.id_start.starts_with('>')
                               ? !to.empty() && to.starts_with(rule.id_start.substr(1))
                               : item.starts_with(rule.id_start) || (!to.empty() && to.starts_with(rule.id_start));
      if (covered) {
        explained.emplace_back(rule.text, item);
        return true;
      }
    }
    return false;
  });
}

// `rules` explain what cmake has and the reader does not; `beyond` what the
// reader finds beyond cmake's targets, where an if() branch does not explain it.
void expect_agreement(const char* corpus, const Model& reader, const Model& everything, std::vector<Rule> rules = {},
                      const std::vector<Rule>& beyond = {}) {
  // A tree may add a folder from outside itself (Debian's fmtlib adds the
  // machine's googletest); the reader never reads outside the project.
  rules.push_back({"of a folder outside the project, which the reader never reads", "cmake:/"});
  for (const auto& id : everything.custom) rules.push_back({"a custom target, which makes no module", id});
  // Only differences are explained: a rule never hides what both sides have.
  auto not_found = missing_from(everything.modules, reader.modules);
  auto not_configured = missing_from(reader.modules, everything.modules);
  auto edges_not_found = missing_from(everything.edges, reader.edges);
  auto edges_not_configured = missing_from(reader.edges, everything.edges);
  std::vector<std::pair<const char*, std::string>> explained;
  explain(not_found, rules, explained);
  explain(edges_not_found, rules, explained);
  explain(not_configured, beyond, explained);
  explain(edges_not_configured, beyond, explained);
  std::printf("%s: codemodel with every switch on: %zu targets, %zu dependencies; the reader: %zu modules, %zu edges\n",
              corpus, everything.modules.size(), everything.edges.size(), reader.modules.size(), reader.edges.size());
  std::map<std::string, std::size_t> counts;
  for (const auto& [rule, item] : explained) ++counts[rule];
  for (const auto& [rule, count] : counts) std::printf("  %zu differ by rule: %s\n", count, rule.c_str());
  for (const auto& id : not_found) std::printf("  target the reader misses: %s\n", id.c_str());
  for (const auto& id : not_configured)
    std::printf("  module cmake does not configure (an if() branch it does not take, or an interface library "
                "without sources, which the codemodel leaves out): %s\n",
                id.c_str());
  for (const auto& edge : edges_not_found) std::printf("  dependency the reader misses: %s\n", edge.c_str());
  for (const auto& edge : edges_not_configured)
    std::printf("  edge cmake does not configure (an if() branch it does not take, or one of such a module): %s\n",
                edge.c_str());
  EXPECT_EQ(not_found, std::vector<std::string>{}) << corpus;
  EXPECT_EQ(edges_not_found, std::vector<std::string>{}) << corpus;
}

TEST(CMakeReaderYardstick, GoogletestAgainstCmakesCodemodel) {
  const fs::path source(qv_testing::build::googletest_tree);
  const auto found = read(project_on_disk(source, needs));
  const auto reader = reader_model(found);

  qv_testing::TempDir build;
  // The build as configured by default, and with every switch of the tree on:
  // cmake takes the if() branches its configuration chooses, the reader walks all of them.
  const auto plain = codemodel(source, build.path() / "plain", "");
  EXPECT_EQ(plain.modules, (std::set<std::string>{"cmake:googlemock#gmock", "cmake:googlemock#gmock_main",
                                                  "cmake:googletest#gtest", "cmake:googletest#gtest_main"}));
  EXPECT_EQ(missing_from(plain.modules, reader.modules), std::vector<std::string>{});
  EXPECT_EQ(missing_from(plain.edges, reader.edges), std::vector<std::string>{});
  // A name that ends in "test" makes a test, gtest among them.
  const std::pair<const char*, graph::Kind> kinds[] = {{"cmake:googlemock#gmock", graph::Kind::library},
                                                       {"cmake:googlemock#gmock_main", graph::Kind::library},
                                                       {"cmake:googletest#gtest", graph::Kind::test},
                                                       {"cmake:googletest#gtest_main", graph::Kind::library}};
  for (const auto& [id, kind] : kinds) {
    auto module = std::ranges::find(found.modules, id, &graph::Module::id);
    ASSERT_NE(module, found.modules.end()) << id;
    EXPECT_EQ(module->kind, kind) << id;
  }
  expect_agreement("googletest", reader,
                   codemodel(source, build.path() / "all",
                             "-Dgtest_build_tests=ON -Dgtest_build_samples=ON -Dgmock_build_tests=ON"));
}

// Small trees written here, each of a shape that real trees showed the reader
// reading wrong: the reader's modules and edges are cmake's, no more, no less.
TEST(CMakeReaderYardstick, WrittenTreesAgainstCmakesCodemodel) {
  const std::string top = "cmake_minimum_required(VERSION 3.16)\nproject(demo CXX)\n";
  const std::string lib = "add_library(core core.cpp)\n";
  struct Case {
    const char* name;
    Files files;
  };
  const Case cases[] = {
      {"a wrapper whose target name an option decides",
       {{"CMakeLists.txt", top + "option(DEMO_INSTALL \"install\" ON)\n" + wrapper(named_by_option) + wrapper_calls},
        {"core.cpp", ""},
        {"app.cpp", ""}}},
      {"an alias declared inside a wrapper",
       {{"CMakeLists.txt", top + wrapper(named_plainly) + wrapper_calls}, {"core.cpp", ""}, {"app.cpp", ""}}},
      {"quilt's copy of a build file in a hidden folder",
       {{"CMakeLists.txt", top + "add_subdirectory(lib)\nadd_subdirectory(app)\n"},
        {"lib/CMakeLists.txt", lib},
        {"lib/core.cpp", ""},
        {".pc/fix-link.patch/lib/CMakeLists.txt", lib},
        {"app/CMakeLists.txt", "add_executable(app app.cpp)\ntarget_link_libraries(app core)\n"},
        {"app/app.cpp", ""}}},
      {"a variable a macro sets is its caller's; a function's stays its own",
       {{"CMakeLists.txt", top + "add_subdirectory(core)\nadd_subdirectory(app)\n"},
        {"cmake/modules.cmake",
         "macro(demo_add_module name)\n  string(TOLOWER \"${name}\" lower)\n  set(the_module demo_${lower})\n"
         "endmacro()\nfunction(demo_rename)\n  set(the_module renamed)\nendfunction()\n"
         "macro(demo_define_module name)\n  demo_add_module(${name})\n  demo_rename()\n"
         "  add_library(${the_module} ${ARGN})\nendmacro()\n"},
        {"core/CMakeLists.txt", "include(../cmake/modules.cmake)\ndemo_define_module(Core core.cpp)\n"},
        {"core/core.cpp", ""},
        {"app/CMakeLists.txt", "include(../cmake/modules.cmake)\ndemo_add_module(app)\n"
                               "add_executable(${the_module} app.cpp)\ntarget_link_libraries(${the_module} demo_core)\n"},
        {"app/app.cpp", ""}}},
      {"a function's PARENT_SCOPE value through a macro",
       {{"CMakeLists.txt", top + "function(demo_name out)\n  set(${out} demo_lib PARENT_SCOPE)\nendfunction()\n"
                                 "macro(demo_lib)\n  demo_name(the_lib)\n  add_library(${the_lib} ${ARGV})\nendmacro()\n"
                                 "demo_lib(core.cpp)\nadd_executable(app app.cpp)\ntarget_link_libraries(app demo_lib)\n"},
        {"core.cpp", ""},
        {"app.cpp", ""}}},
      {"programs of the files a glob lists",
       {{"CMakeLists.txt", top + lib + "add_subdirectory(samples)\n"
                                 "file(GLOB_RECURSE tools ${CMAKE_CURRENT_SOURCE_DIR}/tools/*.cpp)\n"
                                 "foreach(tool ${tools})\n  get_filename_component(name ${tool} NAME_WE)\n"
                                 "  add_executable(tool_${name} ${tool})\nendforeach()\n"},
        {"core.cpp", ""},
        {"tools/one.cpp", ""},
        {"tools/deep/two.cpp", ""},
        {"tools/notes.txt", ""},
        {"samples/CMakeLists.txt", "file(GLOB samples RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)\n"
                                   "foreach(sample ${samples})\n  string(REPLACE \".cpp\" \"\" name ${sample})\n"
                                   "  add_executable(example_${name} ${sample})\n"
                                   "  target_link_libraries(example_${name} core)\nendforeach()\n"},
        {"samples/a.cpp", ""},
        {"samples/b.cpp", ""},
        {"samples/more/c.cpp", ""}}},
      {"a function that declares a program per file a glob lists, named through string(REGEX REPLACE), past a "
       "check it cannot decide",
       {{"CMakeLists.txt",
         top + "macro(demo_check)\n  set(found TRUE)\n  foreach(d ${ARGN})\n    if(NOT TARGET ${d})\n"
               "      set(found FALSE)\n    endif()\n  endforeach()\nendmacro()\n"
               "function(demo_executable target)\n  add_executable(${target} ${ARGN})\nendfunction()\n"
               "function(demo_link target)\n  target_link_libraries(${target} PRIVATE ${ARGN})\nendfunction()\n"
               "function(demo_samples)\n  string(REGEX REPLACE \"^demo_\" \"\" id ${the_module})\n"
               "  demo_check(${the_module})\n  if(found)\n"
               "    file(GLOB sources \"${CMAKE_CURRENT_SOURCE_DIR}/samples/*.cpp\")\n"
               "    foreach(source ${sources})\n      get_filename_component(name \"${source}\" NAME_WE)\n"
               "      set(target \"example_${id}_${name}\")\n      demo_executable(${target} \"${source}\")\n"
               "      demo_link(${target} ${the_module})\n    endforeach()\n  endif()\nendfunction()\n"
               "set(the_module demo_core)\nadd_library(demo_core core.cpp)\ndemo_samples()\n"},
        {"core.cpp", ""},
        {"samples/a.cpp", ""},
        {"samples/b.cpp", ""},
        {"samples/c.cpp", ""}}},
      {"the targets a function names outright and links, beside one it imports and one a condition in "
       "parentheses rules out",
       {{"CMakeLists.txt",
         top + "function(demo_pair)\n  add_library(low low.cpp)\n  add_library(high high.cpp)\n"
               "  target_link_libraries(high low)\nendfunction()\n"
               "function(demo_library name)\n  set(off OFF)\n  set(on ON)\n"
               "  if(off AND (DEMO_UNKNOWN OR on))\n    add_library(${name}_extra low.cpp)\n  endif()\n"
               "  add_library(${name} ${ARGN})\nendfunction()\n"
               "demo_pair()\ndemo_library(external SHARED IMPORTED)\ndemo_library(core core.cpp)\n"
               "add_executable(app app.cpp)\ntarget_link_libraries(app core high)\n"},
        {"low.cpp", ""},
        {"high.cpp", ""},
        {"core.cpp", ""},
        {"app.cpp", ""}}},
      {"the tests a folder holds, and none where it holds no tests",
       {{"CMakeLists.txt", top + "function(demo_tests name)\n  if(EXISTS \"${CMAKE_CURRENT_SOURCE_DIR}/test\")\n"
                                 "    add_executable(test_${name} test/t.cpp)\n"
                                 "    target_link_libraries(test_${name} ${name})\n  endif()\nendfunction()\n"
                                 "add_subdirectory(a)\nadd_subdirectory(b)\n"},
        {"a/CMakeLists.txt", "add_library(a a.cpp)\ndemo_tests(a)\n"},
        {"a/a.cpp", ""},
        {"a/test/t.cpp", ""},
        {"b/CMakeLists.txt", "add_library(b b.cpp)\ndemo_tests(b)\n"},
        {"b/b.cpp", ""}}},
      {"a loop whose items decide its branches, and a value a branch would set from an unset variable",
       {{"CMakeLists.txt",
         top + lib + "file(GLOB_RECURSE samples RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} samples/*.cpp)\n"
                     "foreach(sample ${samples})\n  set(group cpp)\n  if(sample MATCHES \"tutorial/\")\n"
                     "    set(group tutorial)\n  endif()\n  get_filename_component(name ${sample} NAME_WE)\n"
                     "  add_executable(example_${group}_${name} ${sample})\n  set(deps core)\n"
                     "  if(DEFINED DEPS_${name})\n    set(deps ${DEPS_${name}})\n  endif()\n"
                     "  target_link_libraries(example_${group}_${name} ${deps})\nendforeach()\n"},
        {"core.cpp", ""},
        {"samples/a.cpp", ""},
        {"samples/tutorial/b.cpp", ""}}},
  };
  for (const auto& c : cases) {
    qv_testing::TempDir tree;
    for (const auto& [path, text] : c.files) {
      fs::create_directories((tree.path() / path).parent_path());
      std::ofstream(tree.path() / path) << text;
    }
    const auto reader = reader_model(read(project_of(c.files)));
    const auto cmake = codemodel(tree.path(), tree.path() / "build", "");
    EXPECT_EQ(reader.modules, cmake.modules) << c.name;
    EXPECT_EQ(reader.edges, cmake.edges) << c.name;
  }
}

fs::path fetched_tree(const char* package) { return qv_testing::fetched_tree(qv_testing::build::cmake_corpora, package); }

TEST(CMakeReaderYardstick, SourcePackagesAgainstCmakesCodemodel) {
  struct Corpus {
    const char* package;
    const char* options;  // every switch of the tree on
    std::vector<Rule> rules;
  };
  const Corpus corpora[] = {
      {"fmtlib", "-DFMT_TEST=ON -DFMT_DOC=OFF -DFMT_FUZZ=ON -DFMT_MODULE=OFF", {}},
      {"nlohmann-json3",
       // JSON_CI stays off: its targets live in a file included by module name,
       // include(ci), which the reader does not look up.
       "-DJSON_BuildTests=ON",
       {{"a test of the file list that an if() branch for the 32-bit test alone replaces with its one file, "
         "which the reader walks as it walks every branch of a file",
         "cmake:tests#test-"}}}};
  for (const auto& corpus : corpora) {
    const auto source = fetched_tree(corpus.package);
    if (source.empty()) GTEST_SKIP() << corpus.package << " is not fetched: run testing/arch/cmake_corpora.sh";
    qv_testing::TempDir build;
    expect_agreement(corpus.package, reader_model(read(project_on_disk(source, needs))),
                     codemodel(source, build.path(), corpus.options), corpus.rules);
  }
}

// cmake's own sources, configured with the libraries it bundles under
// Utilities/, which need nothing from the network; its test suite, its Qt
// dialog and its curses dialog on (the developer reference wants doxygen).
// The tree's own tests and examples (Tests/, Help/guide/) are projects that
// ctest configures apart: they are the reader's modules cmake does not configure.
TEST(CMakeReaderYardstick, CmakesOwnSourcesAgainstCmakesCodemodel) {
  const auto source = fetched_tree("cmake");
  if (source.empty()) GTEST_SKIP() << "cmake is not fetched: run testing/arch/cmake_corpora.sh";
  // Source/Modules/CMakeBuildUtilities.cmake, which the root includes by
  // module name, sets up the bundled libraries: it names them to their users
  // through aliases (ZLIB::ZLIB ALIAS cmzlib) and variables, and sets the
  // name KWSys builds under before it adds Source/kwsys.
  std::vector<Rule> rules{{"KWSys named from KWSYS_NAMESPACE, which a file included by module name sets; the reader "
                           "reads Source/kwsys in a scope of its own, where the folder names itself kwsys",
                           "cmake:Source/kwsys#cmsys"}};
  for (const char* library : {"cmbzip2", "cmcurl/lib#cmcurl", "cmexpat", "cmjsoncpp", "cmlibarchive/libarchive#cmlibarchive",
                              "cmliblzma", "cmlibrhash", "cmlibuv", "cmnghttp2", "cmzlib", "cmzstd"}) {
    const std::string id = std::string(library).find('#') == std::string::npos
                               ? std::string(library) + "#" + library
                               : std::string(library);
    rules.push_back({"a dependency on a bundled library through an alias or a variable that a file included by "
                     "module name declares, which the reader does not look up",
                     ">cmake:Utilities/" + id});
  }
  qv_testing::TempDir build;
  expect_agreement("cmake", reader_model(read(project_on_disk(source, needs))),
                   codemodel(source, build.path(), "-DBUILD_TESTING=ON -DBUILD_QtDialog=ON -DBUILD_CursesDialog=ON"),
                   rules,
                   {{"a project apart that no add_subdirectory reaches (the tree's tests and the guide's examples), "
                     "read as every CMakeLists.txt is",
                     "cmake:Tests/"},
                    {"a project apart that no add_subdirectory reaches (the tree's tests and the guide's examples), "
                     "read as every CMakeLists.txt is",
                     "cmake:Help/guide/"},
                    {"a project that a module or a check configures when it runs, read as every CMakeLists.txt is",
                     "cmake:Modules/"},
                    {"a project that a module or a check configures when it runs, read as every CMakeLists.txt is",
                     "cmake:Source/Checks/"},
                    {"KWSys under the name the folder gives itself, read in a scope of its own",
                     "cmake:Source/kwsys#kwsys"}});
}

// A part of OpenCV's tree, the real files linked into a folder of its own:
// everything but the modules, and of these the few that `kept` names.
fs::path part_of(const fs::path& source, const fs::path& into, const std::set<std::string>& kept) {
  for (auto entry = fs::recursive_directory_iterator(source); entry != fs::recursive_directory_iterator(); ++entry) {
    const auto path = entry->path().lexically_relative(source).generic_string();
    const auto parts = std::ranges::count(path, '/');
    const bool module = (path.starts_with("modules/") && parts == 1) || (path.starts_with("contrib/modules/") && parts == 2);
    if (entry->is_directory() && ((module && !kept.contains(path)) || path.starts_with("."))) {
      entry.disable_recursion_pending();
    } else if (entry->is_directory()) {
      fs::create_directories(into / path);
    } else {
      fs::create_symlink(entry->path(), into / path);
    }
  }
  return into;
}

// OpenCV declares its modules through its own macros and functions
// (ocv_define_module, ocv_add_module, ocv_create_module), names its samples
// through string(REGEX REPLACE) in a function that declares one program per
// file a glob lists, and decides with if(EXISTS) which tests a module has.
// What it works out across its files stays unseen: each module's first pass
// records the modules it needs in cache variables, the top file closes them,
// and the second pass links the result, while the reader reads every
// CMakeLists.txt in a scope of its own. The core modules with the test
// framework and three contrib modules with their samples are the part read.
TEST(CMakeReaderYardstick, OpenCVModulesAndSamplesAgainstCmakesCodemodel) {
  const auto fetched = fetched_tree("opencv");
  if (fetched.empty()) GTEST_SKIP() << "opencv is not fetched: run testing/arch/cmake_corpora.sh";
  qv_testing::TempDir work;
  const auto source = part_of(fetched, work.path() / "opencv",
                              {"modules/core", "modules/imgproc", "modules/imgcodecs", "modules/videoio",
                               "modules/highgui", "modules/ts", "contrib/modules/fuzzy", "contrib/modules/plot",
                               "contrib/modules/img_hash"});
  const auto reader = reader_model(read(project_on_disk(source, needs)));
  const auto build = work.path() / "build";
  // Tests, performance tests, samples and the precompiled headers' helper
  // targets on (ccache would turn the latter off); the libraries Debian's
  // source package leaves out of its tree off; nothing downloaded.
  const auto cmake = codemodel(
      source, build,
      "-DBUILD_TESTS=ON -DBUILD_PERF_TESTS=ON -DBUILD_EXAMPLES=ON -DENABLE_PRECOMPILED_HEADERS=ON -DENABLE_CCACHE=OFF "
      "-DOPENCV_EXTRA_MODULES_PATH='" + (source / "contrib/modules").string() + "' "
      "-DBUILD_PROTOBUF=OFF -DWITH_PROTOBUF=OFF -DWITH_CAROTENE=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_ADE=OFF "
      "-DWITH_QUIRC=OFF -DWITH_LAPACK=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_WEBP=OFF "
      "-DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF "
      "-DOPENCV_DOWNLOAD_TRIES_LIST= -DOPENCV_DOWNLOAD_PATH='" + (build / "downloads").string() + "'");
  // The dependencies between the libraries are those worked out across the
  // files; a dependency cmake has is explained when the reader reaches it
  // with them.
  std::set<std::string> across;
  for (const auto& edge : cmake.edges) {
    const auto bar = edge.find('>');
    if (cmake.libraries.contains(edge.substr(0, bar)) && cmake.libraries.contains(edge.substr(bar + 1)))
      across.insert(edge);
  }
  auto with_them = reader.edges;
  with_them.insert(across.begin(), across.end());
  const auto reached = closure(with_them);
  EXPECT_FALSE(across.empty());
  expect_agreement("opencv", reader, cmake,
                   {{"reached through the dependencies between libraries that OpenCV works out across its files",
                     "", [&](const std::string& edge) { return reached.contains(edge); }}});
}

}  // namespace
}  // namespace qv_arch::readers::cmake
