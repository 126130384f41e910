/*
 * Checks how the findings of several build file readers are merged into one module graph, and
 * which module then owns each file. Most cases write a Found by hand, wrap it in a fake reader
 * through assembled(), and ask the resulting graph for its ids, owners or edges. Others call
 * readers::graph() with a project alone, so that the default readers parse build file texts stored
 * in the project. No case touches the disk: a project is a set of paths plus, where needed, the
 * text of some of them. Ownership depends on the whole listing, so adding a path to a case can
 * change the owner of other files in it.
 */
#include "qv_arch/graph/assemble.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_arch/graph/path.hpp"

namespace qv_arch::readers {
namespace {

using graph::Ecosystem;
using graph::Graph;
using graph::Kind;
using graph::Module;
using graph::Place;
using graph::Texts;
using project::Project;

// A module as a reader gives it: the id is the ecosystem's word and the folder.
Module mod(Ecosystem ecosystem, std::string dir, std::string build_name, std::string name = "",
           Kind kind = Kind::library) {
  // Ids written out in the cases rely on this form: cmake and src/t give cmake:src/t with the
  // build file src/t/CMakeLists.txt, while an empty folder gives cmake:. and the name top. Two
  // modules of one ecosystem in one folder would get the same id, so such a case has to set the
  // second id itself.
  auto word = std::string(graph::name(ecosystem));
  return {.id = word + ":" + (dir.empty() ? "." : dir),
          .name = name.empty() ? (dir.empty() ? "top" : std::string(path::file_name(dir))) : name,
          .dir = dir,
          .build_file = dir.empty() ? build_name : dir + "/" + build_name,
          .kind = kind,
          .ecosystem = ecosystem};
}

Project listed_project(std::vector<std::string> files) {
  Project project;
  // Only paths are stored, no texts, so a case that needs a build file to be parsed adds its text
  // afterwards.
  project.files.insert(files.begin(), files.end());
  return project;
}

Graph assembled(const Project& project, std::vector<Found> found) {
  std::vector<Read> readers;
  // Each fake reader holds its own copy of a Found and ignores the project it is given. The
  // readers keep the order of the list, which matters where a later one replaces what an earlier
  // one said.
  for (auto& one : found) readers.emplace_back([one](const Project&) { return one; });
  return graph(project, readers);
}

std::vector<std::string> ids(const Graph& graph) {
  std::vector<std::string> result;
  // Keeps the order of the graph, which the cases expect to be sorted by id.
  for (const auto& m : graph.modules) result.push_back(m.id);
  return result;
}

std::string owner_of(const Graph& graph, std::string_view path) {
  const Module* owner = graph.module_of(path);
  // A file without an owner reads as none, so tables can state that outcome like any other owner.
  return owner ? owner->id : "none";
}

// --- which modules survive ---------------------------------------------------

TEST(Assemble, ReadersOfDifferentLanguagesStandSideBySide) {
  // A crate and an npm package do not compete, as they build different languages, so both stay
  // even though the folder of the package contains that of the crate.
  Found cargo{.modules = {mod(Ecosystem::cargo, "crates/a", "Cargo.toml")}};
  Found npm{.modules = {mod(Ecosystem::npm, "", "package.json", "site")}};
  auto graph =
      assembled(listed_project({"Cargo.toml", "crates/a/Cargo.toml", "crates/a/src/lib.rs", "package.json"}), {cargo, npm});
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"cargo:crates/a", "npm:."}));
}

TEST(Assemble, OneBuildPerLanguage) {
  struct Case {
    const char* name;
    std::vector<Module> modules;
    std::vector<std::string> kept;
  };
  // In the first case both builds have three modules, so cmake wins the tie. The qmake module core
  // goes because its folder matches, and GUI goes although its folder differs and its name differs
  // in case; plugins has no counterpart and stays. In the last case qmake wins by two modules to
  // one, which drops cmake:core but not the cargo or folders module of the same folder.
  const Case cases[] = {
      {"tie keeps the earlier ecosystem; a matching folder or name drops the "
       "later one",
       {mod(Ecosystem::cmake, "core", "CMakeLists.txt"), mod(Ecosystem::cmake, "gui", "CMakeLists.txt"),
        mod(Ecosystem::cmake, "tools", "CMakeLists.txt"), mod(Ecosystem::qmake, "core", "core.pro"),
        mod(Ecosystem::qmake, "src/gui", "gui.pro", "GUI"), mod(Ecosystem::qmake, "plugins", "plugins.pro")},
       {"cmake:core", "cmake:gui", "cmake:tools", "qmake:plugins"}},
      {"more modules win",
       {mod(Ecosystem::maven, "app", "pom.xml"), mod(Ecosystem::gradle, "app", "build.gradle"),
        mod(Ecosystem::gradle, "lib", "build.gradle")},
       {"gradle:app", "gradle:lib"}},
      {"the larger build wins; other languages and folder modules are left "
       "alone",
       {mod(Ecosystem::cargo, "core", "Cargo.toml"), mod(Ecosystem::cmake, "core", "CMakeLists.txt"),
        mod(Ecosystem::qmake, "core", "core.pro"), mod(Ecosystem::qmake, "x", "x.pro"),
        mod(Ecosystem::folders, "core", "")},
       {"cargo:core", "folders:core", "qmake:core", "qmake:x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& m : one_build_per_language(c.modules)) kept.push_back(m.id);
    // The order of the result is not part of this check, so it is sorted to match the expected
    // lists.
    std::ranges::sort(kept);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST(Assemble, PlaceholderModulesGoWithTheirEdges) {
  struct Case {
    const char* name;
    bool kept;
  };
  // A name counts as a placeholder when it has a word between two @ signs or contains %{. A single
  // @, as in a scoped npm name, is fine, and so are two with nothing or only a hyphen between
  // them.
  const Case cases[] = {
      {"@PROJECT_NAME@", false}, {"lib@VERSION@x", false}, {"app-%{name}", false}, {"%{", false},
      {"@scope/pkg", true},      {"a@@b", true},           {"@@", true},           {"lib@-@x", true},
      {"user@host", true},
  };
  for (const auto& c : cases) {
    auto odd = mod(Ecosystem::npm, "odd", "package.json", c.name);
    // One edge leads to the odd module and one leaves it, so both directions are checked when it
    // is dropped.
    Found found{.modules = {mod(Ecosystem::npm, "app", "package.json"), odd},
                .edges = {{"npm:app", "npm:odd"}, {"npm:odd", "npm:app"}}};
    auto graph = assembled(listed_project({"app/package.json", "odd/package.json"}), {found});
    EXPECT_EQ(graph.module("npm:odd") != nullptr, c.kept) << c.name;
    EXPECT_EQ(graph.edges.size(), c.kept ? 2u : 0u) << c.name;
  }
}

TEST(Assemble, FolderNamesGiveTestAndExampleKinds) {
  // The folder name overrides the kind a reader gave, as for benches and Tests, which come in as
  // apps; case does not matter. An id in settled_kinds is exempt, so test/pkg stays a library.
  // Only a module's own path counts: crates/x stays an app despite the examples folder below it.
  Found found{.modules = {mod(Ecosystem::cargo, "crates/x/examples", "Cargo.toml"),
                          mod(Ecosystem::cargo, "crates/x/benches", "Cargo.toml", "", Kind::app),
                          mod(Ecosystem::cargo, "crates/Tests", "Cargo.toml", "", Kind::app),
                          mod(Ecosystem::python, "test/pkg", "__init__.py", "pkg"),
                          mod(Ecosystem::cargo, "crates/x", "Cargo.toml", "", Kind::app)},
              .settled_kinds = {"python:test/pkg"}};
  auto graph = assembled(listed_project({}), {found});
  struct Case {
    const char* id;
    Kind kind;
  };
  const Case cases[] = {{"cargo:crates/x/examples", Kind::example},
                        {"cargo:crates/x/benches", Kind::example},
                        {"cargo:crates/Tests", Kind::test},
                        {"python:test/pkg", Kind::library},
                        {"cargo:crates/x", Kind::app}};
  for (const auto& c : cases) {
    // Has to stop the test here, since the next line dereferences the module.
    ASSERT_NE(graph.module(c.id), nullptr) << c.id;
    EXPECT_EQ(graph.module(c.id)->kind, c.kind) << c.id;
  }
}

TEST(Assemble, WithoutBuildFilesTheFolderLayoutGivesTheModules) {
  // Readers that ran but found nothing lead to the folder layout. README.md is no code and so
  // yields no module for the top folder.
  Found empty;
  auto graph = assembled(listed_project({"README.md", "src/main.c", "tests/t.py"}), {empty, empty});
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"folders:src", "folders:tests"}));
  EXPECT_EQ(owner_of(graph, "src/main.c"), "folders:src");
}

TEST(Assemble, FolderFallbackReplacesEverythingTheReadersFound) {
  // The owner and the name come without any module. They must not survive beside the folder
  // modules, or the graph would refer to cmake:., which it does not hold.
  Found stray{.owners = {{"src/main.c", "cmake:."}}, .names = {{"src", "x"}}};
  auto graph = assembled(listed_project({"src/main.c"}), {stray});
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"folders:src"}));
  EXPECT_TRUE(graph.names.empty());
  EXPECT_TRUE(graph.listed_by.empty());
}

TEST(Assemble, TheDefaultTableFindsFolderModulesForAPlainTree) {
  // The qualifier is needed: inside its own initializer the new variable graph already hides the
  // function of that name. Names such as graph::Edge still work afterwards, because a lookup
  // before :: skips variables.
  auto graph = readers::graph(listed_project({"lib/a.go", "notes.txt"}));
  EXPECT_NE(graph.module("folders:lib"), nullptr);
}

TEST(Assemble, TheDefaultTableReadsTheProjectsBuildFiles) {
  // The workspace pattern covers all three packages, but the third has a placeholder for a name,
  // so it disappears along with its dependency on b.
  Project project = listed_project({"packages/a/index.ts", "packages/b/index.ts", "packages/c/index.ts", "tools/x.py"});
  const std::pair<const char*, const char*> manifests[] = {
      {"package.json", R"({"workspaces": ["packages/*"]})"},
      {"packages/a/package.json", "{\"name\": \"a\",\n\"dependencies\": {\n  \"b\": \"*\"}}"},
      {"packages/b/package.json", R"({"name": "b"})"},
      {"packages/c/package.json", R"({"name": "@NAME@", "dependencies": {"b": "*"}})"},
  };
  for (const auto& [path, text] : manifests) {
    // A manifest has to be in the listing as well as in the texts, as the project keeps the two
    // apart.
    project.files.insert(path);
    project.texts.emplace(path, text);
  }
  auto graph = readers::graph(project);
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"folders:tools", "npm:packages/a", "npm:packages/b"}));
  EXPECT_EQ(graph.edges, (std::vector<graph::Edge>{{"npm:packages/a", "npm:packages/b"}}));
  // Places are keyed as from>to. The dependency on b stands on the third line of the manifest, and
  // the text is kept without its leading spaces.
  EXPECT_EQ(graph.places.at("npm:packages/a>npm:packages/b"), (Place{"packages/a/package.json", 3, "\"b\": \"*\"}}"}));
  EXPECT_EQ(owner_of(graph, "packages/a/index.ts"), "npm:packages/a");
  // The placeholder package's folder is a build of its own that yielded no module.
  EXPECT_EQ(owner_of(graph, "packages/c/index.ts"), "none");
  // This tells a file of a separate build without a module from one that merely has no owner.
  EXPECT_TRUE(graph.apart("packages/c/index.ts"));
  EXPECT_EQ(owner_of(graph, "tools/x.py"), "folders:tools");
}

TEST(Assemble, TranslationsAQmakeBuildNamesAreNoTypeScript) {
  // Qt translation files share the .ts extension with TypeScript. The one named under TRANSLATIONS
  // must not give its folder a module, while web/x.ts, which the build does not mention, does.
  Project project = listed_project({"app.pro", "main.cpp", "translations/app_de.ts", "web/x.ts"});
  project.texts.emplace("app.pro", "SOURCES = main.cpp\nTRANSLATIONS = translations/app_de.ts\n");
  auto graph = readers::graph(project);
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"folders:web", "qmake:.#app.pro"}));
  // Code of no build stays a module of its own.
  EXPECT_EQ(owner_of(graph, "web/x.ts"), "folders:web");
}

TEST(Assemble, AFileNoTargetListsIsNoTargets) {
  struct Case {
    const char* name;
    const char* lists;
    const char* extra_owner;  // of tools/extra.c and tools/extra.h
  };
  // Once a target's source list can be read, the target owns the files on it and no longer
  // everything below its folder, even when it is the only target. In the last case the variable
  // cannot be resolved, so ownership falls back to the folder and takes in tools/extra.c.
  const Case cases[] = {
      {"two targets in the top folder", "add_library(core core.c)\nadd_executable(app app.c)\n", "none"},
      {"one target", "add_executable(app app.c)\n", "none"},
      // Without a list that could be read, the folder's files stay the target's.
      {"a target whose list stays unknown", "add_executable(app ${APP_SOURCES})\n", "cmake:.#app"},
  };
  for (const auto& c : cases) {
    Project project = listed_project({"CMakeLists.txt", "app.c", "core.c", "tools/extra.c", "tools/extra.h"});
    project.texts.emplace("CMakeLists.txt", c.lists);
    auto graph = readers::graph(project);
    EXPECT_EQ(owner_of(graph, "tools/extra.c"), c.extra_owner) << c.name;
    EXPECT_EQ(owner_of(graph, "app.c"), "cmake:.#app") << c.name;
    // A header goes with the sources beside it that no target lists.
    EXPECT_EQ(owner_of(graph, "tools/extra.h"), c.extra_owner) << c.name;
    // In none of the cases does the unlisted C code get a folder module instead, not even where
    // its owner is none.
    EXPECT_EQ(graph.module("folders:tools"), nullptr) << c.name;
  }
}

// --- places ------------------------------------------------------------------

TEST(Assemble, EveryEdgeHasAPlace) {
  auto a = mod(Ecosystem::npm, "a", "package.json");
  auto b = mod(Ecosystem::npm, "b", "package.json");
  auto c = mod(Ecosystem::npm, "c", "package.json");
  // Two of the three entries involved need care: a to c has an edge but no place, and b to a has a
  // place but no edge.
  Found first{.modules = {a, b, c},
              .edges = {{"npm:a", "npm:b"}, {"npm:a", "npm:c"}},
              .places = {{"npm:a>npm:b", Place{"a/package.json", 3, "\"b\": \"1\""}},
                         {"npm:b>npm:a", Place{"b/package.json", 9, "no such edge"}}}};
  Found later{.places = {{"npm:a>npm:b", Place{"a/package.json", 4, "later"}}}};
  auto graph = assembled(listed_project({}), {first, later});
  // Two places for two edges: the one without an edge is gone.
  ASSERT_EQ(graph.places.size(), 2u);
  EXPECT_EQ(graph.places.at("npm:a>npm:b"), (Place{"a/package.json", 4, "later"}));
  // Without a recorded place the edge points at the build file of the module it leaves, with
  // neither line nor text.
  EXPECT_EQ(graph.places.at("npm:a>npm:c"), (Place{"a/package.json", std::nullopt, std::nullopt}));
}

// --- file ownership ------------------------------------------------------------

TEST(Assemble, ExplicitOwnersGoThroughTheGraph) {
  // The first owner holds the file in its folder, so the second listing does not take it.
  Found found{
      .modules = {mod(Ecosystem::cmake, "lib", "CMakeLists.txt"), mod(Ecosystem::cmake, "app", "CMakeLists.txt")},
      .owners = {{"lib/x.c", "cmake:lib"}, {"lib/x.c", "cmake:app"}, {"shared/y.c", "cmake:app"}}};
  // The file shared/y.c lies in no module's folder, so being listed is enough for app to own it.
  auto graph = assembled(listed_project({"app/CMakeLists.txt", "lib/CMakeLists.txt", "lib/x.c", "shared/y.c"}), {found});
  EXPECT_EQ(owner_of(graph, "lib/x.c"), "cmake:lib");
  EXPECT_EQ(owner_of(graph, "shared/y.c"), "cmake:app");
  // Unlike ownership, the listing keeps each target that names the file.
  EXPECT_EQ(graph.listed_by.at("lib/x.c"), (Texts{"cmake:app", "cmake:lib"}));
}

TEST(Assemble, HeadersBesideTheirSources) {
  // The source lies outside the folder of its target, so the header beside it cannot get the owner
  // by folder and has to follow foo.c. The same stem in include/ is not enough.
  Found found{.modules = {mod(Ecosystem::cmake, "lib", "CMakeLists.txt", "t")}, .owners = {{"src/foo.c", "cmake:lib"}}};
  auto graph = assembled(listed_project({"include/foo.h", "lib/CMakeLists.txt", "src/foo.c", "src/foo.h"}), {found});
  EXPECT_EQ(owner_of(graph, "src/foo.h"), "cmake:lib");
  EXPECT_NE(owner_of(graph, "include/foo.h"), "cmake:lib");
  // The header takes the set of its source in the listing too.
  EXPECT_EQ(graph.listed_by.at("src/foo.h"), (Texts{"cmake:lib"}));
  EXPECT_FALSE(graph.listed_by.contains("include/foo.h"));
}

TEST(Assemble, BuildRoots) {
  struct Case {
    const char* name;
    std::vector<Module> modules;
    Texts roots;
  };
  // The list holds project files that no module in the table refers to, such as
  // other/Other.csproj. They show whether a root comes from the file extension or from an exact
  // file name.
  const std::vector<std::string> files{"app/app.csproj", "lib/lib.csproj", "other/Other.csproj", "tools/x.csproj",
                                       "tools/pkg/__init__.py"};
  auto python_package = mod(Ecosystem::python, "tools/pkg", "__init__.py");
  // In the first case app.csproj and lib.csproj both carry the name of their module, so any
  // .csproj marks a root, including those in other and tools. In the second only app.csproj does,
  // so only files of exactly that name count, and proj.csproj makes no root of lib. A folder with
  // an __init__.py is not a root, as that file is Python code.
  const Case cases[] = {
      {"two projects named after themselves make every such extension a root",
       {mod(Ecosystem::dotnet, "app", "app.csproj"), mod(Ecosystem::dotnet, "lib", "lib.csproj")},
       {"app", "lib", "other", "tools"}},
      {"one such project roots only files of its name",
       {mod(Ecosystem::dotnet, "app", "app.csproj"), mod(Ecosystem::dotnet, "lib", "proj.csproj")},
       {"app"}},
      {"a build file that is code is no root", {python_package}, {}},
  };
  for (const auto& c : cases) {
    auto graph = assembled(listed_project(files), {Found{.modules = c.modules}});
    EXPECT_EQ(graph.build_roots, c.roots) << c.name;
  }
}

TEST(Assemble, HeadersOfIncludeFolders) {
  struct Case {
    const char* name;
    std::string folder;
    const char* header;
    const char* owner;
  };
  // The tree and the modules are the same throughout; only the folder that cmake:src/t claims
  // changes. A claim fails when the claimed folder is or contains the folder of a module, the
  // claimer's own included. Headers left over are then grouped as loose code of their language.
  const Case cases[] = {
      {"a free include folder", "include", "include/t/api.h", "cmake:src/t"},
      {"another target's folder lies inside it", "ext", "ext/api.h", "folders:ext#C and C++"},
      // other/inc is a separate build that yielded no module, so the header is nobody's.
      {"another target's folder is the include folder", "other", "other/inc/x.h", "none"},
      {"the claimer's own folder lies inside it", "src", "src/top.h", "folders:src#C and C++"},
  };
  for (const auto& c : cases) {
    Found found{.modules = {mod(Ecosystem::cmake, "src/t", "CMakeLists.txt", "t"),
                            mod(Ecosystem::cmake, "other", "CMakeLists.txt"),
                            mod(Ecosystem::cmake, "ext/lib", "CMakeLists.txt")},
                .include_dirs = {{"cmake:src/t", c.folder}}};
    auto graph = assembled(
        listed_project({"ext/api.h", "ext/lib/CMakeLists.txt", "ext/lib/l.c", "include/t/api.h", "other/CMakeLists.txt",
                    "other/inc/CMakeLists.txt", "other/inc/x.h", "src/t/CMakeLists.txt", "src/t/t.c", "src/top.h"}),
        {found});
    EXPECT_EQ(owner_of(graph, c.header), c.owner) << c.name;
  }
}

TEST(Assemble, LooseAndForeignCodeGetModulesOfTheirOwn) {
  struct Case {
    const char* file;
    const char* owner;
    const char* name;  // of the owner
    bool lists_only;
  };
  // The crate is the only module found, though other/ has a Cargo.toml too. That makes other/ a
  // separate build and not loose code.
  Found found{.modules = {mod(Ecosystem::cargo, "crates/a", "Cargo.toml")}};
  auto graph = assembled(
      listed_project({".github/workflows/release.py", "crates/a/.github/workflows/build_b3sum.py",
                  "crates/a/.github/workflows/ci.yml", "crates/a/Cargo.toml", "crates/a/build.py",
                  "crates/a/include/a.h", "crates/a/py/x.py", "crates/a/src/lib.rs", "other/Cargo.toml",
                  "other/src/o.rs", "scripts/tools/run.py", "setup.py"}),
      {found});
  // Code in another language inside the crate is split off by subfolder, as py is, or by language
  // when it lies directly in the crate's folder, as build.py does. Such modules own only their
  // listed files and carry the language in their name. Code outside any module is grouped under
  // its topmost folder, so scripts/tools/run.py gives scripts, which claims that folder and needs
  // no language.
  const Case cases[] = {
      {"crates/a/src/lib.rs", "cargo:crates/a", "a", false},
      {"crates/a/py/x.py", "folders:crates/a/py", "py (Python)", true},
      {"crates/a/build.py", "folders:crates/a#Python", "a (Python)", true},
      {"setup.py", "folders:#Python", "top (Python)", true},
      {"scripts/tools/run.py", "folders:scripts", "scripts", false},
      // A crate without C sources keeps its headers.
      {"crates/a/include/a.h", "cargo:crates/a", "a", false},
      // A separate build that yielded no module.
      {"other/src/o.rs", "none", "", false},
      // Hidden folders hold tooling, as a crate's .github does: no module of their own.
      {"crates/a/.github/workflows/build_b3sum.py", "cargo:crates/a", "a", false},
      {".github/workflows/release.py", "none", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(owner_of(graph, c.file), c.owner) << c.file;
    // Files whose expected owner is none have no module to look at, so the name and the flag are
    // checked for the others only.
    if (const Module* owner = graph.module_of(c.file)) {
      EXPECT_EQ(owner->name, c.name) << c.file;
      EXPECT_EQ(graph.folderless.contains(owner->id), c.lists_only) << c.file;
    }
  }
  const Module* scripts = graph.module("folders:scripts");
  ASSERT_NE(scripts, nullptr);
  EXPECT_EQ(scripts->dir, "scripts");
  // There is no build file to point at, so the folder itself stands in its place.
  EXPECT_EQ(scripts->build_file, "scripts");
  EXPECT_EQ(scripts->kind, Kind::library);
  // Claiming its folder, it takes a file the assembly never saw.
  EXPECT_EQ(owner_of(graph, "scripts/later.py"), "folders:scripts");
  // Both files lie outside the crate, but only the first belongs to a build of its own; setup.py
  // is merely loose.
  EXPECT_TRUE(graph.apart("other/src/o.rs"));
  EXPECT_FALSE(graph.apart("setup.py"));
}

TEST(Assemble, ForeignGroupsNameTheirLanguage) {
  // The crate's build script compiles the sources of c, not those of ffi.
  Found found{.modules = {mod(Ecosystem::cargo, "crates/a", "Cargo.toml")},
              .built_folders = {{"cargo:crates/a", "crates/a/c"}}};
  auto graph =
      assembled(listed_project({"crates/a/Cargo.toml", "crates/a/build.rs", "crates/a/c/blake3.c", "crates/a/c/blake3.h",
                            "crates/a/c/test.py", "crates/a/ffi/a.c", "crates/a/ffi/a.h", "crates/a/ffi/b.cpp",
                            "crates/a/src/lib.rs", "crates/a/web/x.js", "crates/a/web/y.ts", "crates/a/tests/t.py"}),
                {found});
  struct Case {
    const char* file;
    const char* owner;
    const char* name;
    Kind kind;
  };
  // Related languages form one group: a.c and b.cpp share a module, as do x.js and y.ts. The kind
  // still follows the folder name, so the Python group in tests is a test module.
  const Case cases[] = {
      // The crate owns C sources, so its headers go with them.
      {"crates/a/ffi/a.h", "folders:crates/a/ffi", "ffi (C and C++)", Kind::library},
      {"crates/a/web/y.ts", "folders:crates/a/web", "web (JavaScript and TypeScript)", Kind::library},
      {"crates/a/tests/t.py", "folders:crates/a/tests", "tests (Python)", Kind::test},
      // What the crate builds into itself is the crate's, whatever its language.
      {"crates/a/c/blake3.c", "cargo:crates/a", "a", Kind::library},
      {"crates/a/c/blake3.h", "cargo:crates/a", "a", Kind::library},
      {"crates/a/c/test.py", "cargo:crates/a", "a", Kind::library},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(owner_of(graph, c.file), c.owner) << c.file;
    if (const Module* owner = graph.module_of(c.file)) {
      EXPECT_EQ(owner->name, c.name) << c.file;
      EXPECT_EQ(owner->kind, c.kind) << c.file;
    }
  }
}

TEST(Assemble, FilesOfOneFolderNamedByABuildFileKeepTheirOwner) {
  // The Python files in lib are foreign to the crate. Two of them are named by another module and
  // go there, while b.py between them is not and becomes loose code; being in the same folder does
  // not pull it along.
  Found found{.modules = {mod(Ecosystem::cargo, "lib", "Cargo.toml"), mod(Ecosystem::python, "tools", "__init__.py")},
              .owners = {{"lib/a.py", "python:tools"}, {"lib/c.py", "python:tools"}}};
  auto graph = assembled(
      listed_project({"lib/Cargo.toml", "lib/a.py", "lib/b.py", "lib/c.py", "lib/lib.rs", "tools/__init__.py"}), {found});
  EXPECT_EQ(owner_of(graph, "lib/a.py"), "python:tools");
  EXPECT_EQ(owner_of(graph, "lib/b.py"), "folders:lib#Python");
  EXPECT_EQ(owner_of(graph, "lib/c.py"), "python:tools");
  EXPECT_EQ(owner_of(graph, "lib/lib.rs"), "cargo:lib");
}

TEST(Assemble, LooseFilesOfManyLanguagesInOneFolder) {
  // The crate lies below crates/, so that folder cannot become one module without covering the
  // crate. No module lies below tools/, so it can hold Python and Go together.
  Found found{.modules = {mod(Ecosystem::cargo, "crates/a", "Cargo.toml")}};
  auto graph = assembled(listed_project({"crates/a/Cargo.toml", "crates/a/src/lib.rs", "crates/run.py", "crates/run.sh.go",
                                     "tools/x/a.py", "tools/x/b.go"}),
                         {found});
  // Files directly in a module folder's ancestor are cut by language; a folder below is one module.
  EXPECT_EQ(owner_of(graph, "crates/run.py"), "folders:crates#Python");
  // The last extension decides the language, so run.sh.go is Go.
  EXPECT_EQ(owner_of(graph, "crates/run.sh.go"), "folders:crates#Go");
  EXPECT_EQ(graph.module("folders:crates#Go")->name, "crates (Go)");
  EXPECT_EQ(owner_of(graph, "tools/x/b.go"), "folders:tools");
  EXPECT_EQ(graph.module("folders:tools")->name, "tools");
  EXPECT_FALSE(graph.folderless.contains("folders:tools"));
}

TEST(Assemble, BuildFileOwnersClaimOnlyWhatIsListed) {
  // An id in build_file_owners owns its build file and the files listed for it, but does not claim
  // its folder. The second id names no module at all.
  Found found{
      .modules = {mod(Ecosystem::cmake, "", "CMakeLists.txt", "all"), mod(Ecosystem::cmake, "lib", "CMakeLists.txt")},
      .owners = {{"lib/a.c", "cmake:lib"}},
      .build_file_owners = {"cmake:lib", "cmake:ghost"}};
  auto graph = assembled(listed_project({"CMakeLists.txt", "lib/CMakeLists.txt", "lib/a.c", "lib/b.c"}), {found});
  EXPECT_EQ(owner_of(graph, "lib/CMakeLists.txt"), "cmake:lib");
  EXPECT_EQ(owner_of(graph, "lib/a.c"), "cmake:lib");
  EXPECT_TRUE(graph.folderless.contains("cmake:lib"));
  // The id is recorded even though the graph has no such module.
  EXPECT_TRUE(graph.folderless.contains("cmake:ghost"));
}

TEST(Assemble, CodeOfATargetWithoutSources) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> owners;
    const char* code_of;  // of cmake:src/t; "none" when it has no entry
  };
  // core owns src/, other owns x/; cmake:src/t claims no folder.
  const Case cases[] = {
      {"files inside its folder", {{"src/t/a.c", "cmake:src"}, {"src/t/a.c", "cmake:src/t"}}, "cmake:src"},
      {"a tie goes to the owner that sorts last",
       {{"x/a.c", "cmake:x"}, {"src/b.c", "cmake:src"}, {"x/a.c", "cmake:src/t"}, {"src/b.c", "cmake:src/t"}},
       "cmake:x"},
      {"one file inside its folder outweighs many outside",
       {{"src/t/a.c", "cmake:src"},
        {"x/a.c", "cmake:x"},
        {"x/b.c", "cmake:x"},
        {"src/t/a.c", "cmake:src/t"},
        {"x/a.c", "cmake:src/t"},
        {"x/b.c", "cmake:src/t"}},
       "cmake:src"},
      {"a target owning one source has no code of another",
       {{"x/t.c", "cmake:src/t"}, {"x/a.c", "cmake:src/t"}},
       "none"},
  };
  for (const auto& c : cases) {
    Found found{
        .modules = {mod(Ecosystem::cmake, "src", "CMakeLists.txt"), mod(Ecosystem::cmake, "src/t", "CMakeLists.txt"),
                    mod(Ecosystem::cmake, "x", "CMakeLists.txt")},
        .owners = c.owners,
        .build_file_owners = {"cmake:src/t"}};
    auto graph = assembled(listed_project({"src/CMakeLists.txt", "src/b.c", "src/t/CMakeLists.txt", "src/t/a.c",
                                       "x/CMakeLists.txt", "x/a.c", "x/b.c", "x/t.c"}),
                           {found});
    // Searched with find, as a missing entry is one of the expected results.
    auto at = graph.code_of.find("cmake:src/t");
    EXPECT_EQ(at == graph.code_of.end() ? "none" : at->second, c.code_of) << c.name;
  }
}

TEST(Assemble, CodeOfFromIncludeFolders) {
  // The module headers lists no files at all. Its include folder lies inside core, and that alone
  // links it to the code of core.
  Found found{
      .modules = {mod(Ecosystem::cmake, "core", "CMakeLists.txt"), mod(Ecosystem::cmake, "headers", "CMakeLists.txt")},
      .include_dirs = {{"cmake:headers", "core/include"}},
      .build_file_owners = {"cmake:headers"}};
  auto graph =
      assembled(listed_project({"core/CMakeLists.txt", "core/a.c", "core/include/a.h", "headers/CMakeLists.txt"}), {found});
  EXPECT_EQ(graph.code_of, (graph::TextMap<std::string>{{"cmake:headers", "cmake:core"}}));
}

TEST(Assemble, TestEdgesAndDependencyFacts) {
  // The id npm:ghost has no module. It runs through most of these fields to show which facts are
  // checked against the modules and which are passed on as they are.
  Found found{.modules = {mod(Ecosystem::npm, "a", "package.json"), mod(Ecosystem::npm, "b", "package.json")},
              .test_edges = {{"npm:a", "npm:b"}, {"npm:a", "npm:a"}, {"npm:a", "npm:ghost"}},
              .include_dirs = {{"npm:a", "inc"}, {"npm:a", "inc"}, {"npm:ghost", "g"}},
              .module_tags = {{"npm:a", "x"}, {"npm:ghost", "y"}},
              .names = {{"a", "first"}, {"a", "second"}},
              .entries = {{"a", ".", "./lib/index.js"}, {"a", ".", "./lib/index.js"}, {"b", "./x", "x.mjs"}},
              .optional_edges = {{"npm:a", "npm:ghost"}},
              .exempt_targets = {"npm:ghost"},
              .unchecked_users = {"npm:b"},
              .exempt_edges = {{"npm:b", "npm:a"}},
              .named_classes = {{"a/res.xml", "org.x.A"}, {"nowhere.xml", "org.x.B"}}};
  // Both packages could be meant by c. Only the first entry comes from a module that exists, so
  // only that one is expected to remain.
  found.ambiguous = {{.from = "npm:a", .name = "c", .modules = {"npm:x/c", "npm:y/c"}, .at = {"a/package.json", 3, {}}},
                     {.from = "npm:ghost", .name = "c", .modules = {"npm:x/c", "npm:y/c"}, .at = {}}};
  auto graph = assembled(listed_project({"a/package.json", "a/res.xml", "b/package.json", "nowhere.xml"}), {found});
  EXPECT_EQ(graph.ambiguous, std::vector<graph::Ambiguity>{found.ambiguous.front()});
  // The edge from a to itself and the one to the missing module are both dropped.
  EXPECT_EQ(graph.also_declared, (graph::TextPairs{{"npm:a", "npm:b"}}));
  // Include folders form a set, so the repeated one counts once, and the entry for the missing
  // module stays.
  EXPECT_EQ(graph.include_dirs.at("npm:a"), (Texts{"inc"}));
  EXPECT_TRUE(graph.include_dirs.contains("npm:ghost"));
  EXPECT_EQ(graph.module_tags.at("npm:ghost"), (Texts{"y"}));
  // For names the later entry wins, whereas entries below collect each value in order, repeats
  // included.
  EXPECT_EQ(graph.names.at("a"), "second");
  EXPECT_EQ(graph.entries.at({"a", "."}), (std::vector<std::string>{"./lib/index.js", "./lib/index.js"}));
  // Optional and exempt edges or targets may refer to a module that is not there; they are kept
  // unfiltered.
  EXPECT_EQ(graph.for_dependents, (graph::TextPairs{{"npm:a", "npm:ghost"}}));
  EXPECT_EQ(graph.never_unused, (Texts{"npm:ghost"}));
  EXPECT_EQ(graph.unjudged, (Texts{"npm:b"}));
  EXPECT_EQ(graph.not_for_code, (graph::TextPairs{{"npm:b", "npm:a"}}));
  // The classes are filed under the module that owns the file naming them. No module owns
  // nowhere.xml, so its class is left out.
  EXPECT_EQ(graph.named_in_files, (graph::TextMap<Texts>{{"npm:a", {"org.x.A"}}}));
  // Entry points match without regard to the script extension: index.js also covers index.d.ts,
  // and x.mjs covers x.js. The path before the extension still has to agree.
  EXPECT_TRUE(graph.offers("a/lib/index.d.ts"));
  EXPECT_TRUE(graph.offers("b/x.js"));
  EXPECT_FALSE(graph.offers("a/lib/other.js"));
}

TEST(Assemble, FilesSharedByModulesOfOneFolder) {
  Found found{.modules = {mod(Ecosystem::cmake, "app", "CMakeLists.txt", "cli"),
                          mod(Ecosystem::cmake, "lib", "CMakeLists.txt")}};
  // Two targets of one folder: the reader gives the second an id of its own.
  auto gui = mod(Ecosystem::cmake, "app", "CMakeLists.txt", "gui");
  // Without this both targets would have the id cmake:app and could not be told apart in the
  // listing.
  gui.id = "cmake:app#gui";
  found.modules.push_back(gui);
  auto graph = assembled(listed_project({"app/CMakeLists.txt", "app/main.c", "lib/CMakeLists.txt", "lib/l.c"}), {found});
  // No owners are given here: the file counts as shared because two modules have the same folder.
  // A file of a single module, such as lib/l.c, gets no entry.
  EXPECT_EQ(graph.listed_by.at("app/main.c"), (Texts{"cmake:app", "cmake:app#gui"}));
  EXPECT_FALSE(graph.listed_by.contains("lib/l.c"));
}

// --- the queries the assembly makes ----------------------------------------------

TEST(Assemble, QueriesOverTheProjectsFiles) {
  // Built directly from modules, without readers or assembly, so that only the queries are under
  // test.
  auto graph = Graph::new_({mod(Ecosystem::cargo, "r", "Cargo.toml"), mod(Ecosystem::cmake, "c", "CMakeLists.txt"),
                            mod(Ecosystem::python, "p", "__init__.py")},
                           {});
  auto project =
      listed_project({"c/a.c", "c/a.h", "node_modules/x/i.js", "p/__init__.py", "r/h.h", "r/build.gradle.kts", "r/x.rs"});
  // The result leaves out node_modules/x/i.js, which lies in no module, and build.gradle.kts,
  // which lies in r but is a build file. Headers count as sources here, even the one inside the
  // crate.
  EXPECT_EQ(graph::sources_with_modules(graph, project),
            (std::vector<std::pair<std::string, std::string>>{{"c/a.c", "cmake:c"},
                                                              {"c/a.h", "cmake:c"},
                                                              {"p/__init__.py", "python:p"},
                                                              {"r/h.h", "cargo:r"},
                                                              {"r/x.rs", "cargo:r"}}));
  // Headers alone make no C module.
  EXPECT_EQ(graph::modules_with_c_sources(graph, project), (Texts{"cmake:c"}));
  // The __init__.py of the Python package is missing because it is code, just as it makes no build
  // root.
  EXPECT_EQ(graph::build_file_names(graph.modules), (Texts{"CMakeLists.txt", "Cargo.toml"}));
}

}  // namespace
}  // namespace qv_arch::readers
