// The file index that the import functions ask during a resolution, over small
// trees of owned files, and which modules each module reaches.

#include "qv_arch/code/resolve/index.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "code/resolve/owned_tree.hpp"
#include "code/worker_stack.hpp"

namespace qv_arch::code::resolve {
namespace {

using testing::module;
using testing::Tree;
using Paths = std::vector<std::string>;

// Makes the facts of a file with one type per scope given. All the types share one name, since
// only their scopes matter here; a repeated scope gives a second type in the same scope.
SharedFacts declaring_in(std::vector<std::string> scopes, std::string package = {}) {
  auto facts = std::make_shared<Facts>();
  for (auto& scope : scopes) {
    TypeFact type;
    type.name = "T";
    type.scope = std::move(scope);
    facts->types.push_back(std::move(type));
  }
  // The package is set on the file itself, so a file can declare a scope without holding a single
  // type.
  facts->package = std::move(package);
  return facts;
}

// Puts every path into one module whose folder is the top of the tree. Reach between modules then
// can't influence a result, and an unowned file has to be added to the facts by hand.
Tree one_module(std::vector<std::string> paths) {
  std::vector<std::pair<std::string, std::string>> files;
  for (auto& path : paths) files.emplace_back(std::move(path), "m");
  return Tree({module("m", "m", "")}, {}, std::move(files));
}

TEST(FileIndex, PathsByEndingAndFolder) {
  // The names are chosen as near misses: abc.h ends in "c.h" as plain text but not as a file name,
  // and ab/c.h ends in "b/c.h" but not at a folder boundary.
  Tree tree = one_module({"a/c.h", "b/c.h", "abc.h", "a/b/c.h", "ab/c.h", "top.h", "a/deep/x.h"});
  tree.facts.emplace("left/out.h", declaring_in({}));  // read, but owned by no module
  const auto& index = tree.built();
  // Shared by both tables below; in the second one the field holds a whole folder instead of an
  // ending.
  struct Case {
    const char* suffix;
    Paths expected;
  };
  // Results come in byte order of the full path, where "/" sorts before letters, so a/c.h stands
  // before ab/c.h.
  const Case endings[] = {
      {"c.h", {"a/b/c.h", "a/c.h", "ab/c.h", "b/c.h"}},
      {"b/c.h", {"a/b/c.h", "b/c.h"}},  // not ab/c.h: the suffix starts at a folder
      {"abc.h", {"abc.h"}},
      {"bc.h", {}},
      {"out.h", {}},
  };
  for (const auto& each : endings) EXPECT_EQ(index.ending(each.suffix), each.expected) << each.suffix;
  const Case folders[] = {
      {"", {"abc.h", "top.h"}},
      {"a", {"a/c.h"}},  // sub-folders are not included
      {"a/deep", {"a/deep/x.h"}},
      {"left", {}},
  };
  for (const auto& each : folders) EXPECT_EQ(index.within(each.suffix), each.expected) << each.suffix;
  EXPECT_TRUE(index.exists("a/c.h"));
  EXPECT_FALSE(index.exists("left/out.h"));
  // Needs the full path: "c.h" is the ending of four files but the path of none.
  EXPECT_FALSE(index.exists("c.h"));
}

TEST(FileIndex, ThreeFilesNamedAlikeInTheirOrder) {
  // The paths are given out of order with an unrelated name between the two matches, so the sorted
  // answer can't come from the order of insertion.
  Tree tree = one_module({"b/c.h", "abc.h", "a/c.h"});
  EXPECT_EQ(tree.built().ending("c.h"), (Paths{"a/c.h", "b/c.h"}));
}

TEST(FileIndex, FilesByDeclaredScope) {
  Tree tree = one_module({"a.java", "b.java", "c.go", "d.java"});
  // The scope "org.x" is declared by two types of this file, yet the file must appear once in the
  // answer.
  tree.facts.emplace("a.java", declaring_in({"org.x", "org.x", "org.y"}));
  tree.facts.emplace("b.java", declaring_in({"org.x"}));
  tree.facts.emplace("c.go", declaring_in({}, "org.x"));
  // A file may have a null pointer in place of its facts; it is owned but declares nothing, and
  // building the index must pass over it.
  tree.facts.emplace("d.java", nullptr);
  tree.facts.emplace("e.java", declaring_in({"org.x"}));  // no owner
  const auto& index = tree.built();
  EXPECT_EQ(index.declaring("org.x"), (Paths{"a.java", "b.java", "c.go"}));
  EXPECT_EQ(index.declaring("org.y"), (Paths{"a.java"}));
  // Scopes match as a whole, so the leading part of "org.x" finds no file.
  EXPECT_EQ(index.declaring("org"), Paths{});
}

TEST(FileIndex, ModuleFolderByNameAndReach) {
  // Two modules are named "shared"; the app reaches one of them, the tool both.
  Tree tree({module("cargo:app", "app", "app"), module("cargo:one", "shared", "one"),
             module("cargo:two", "shared", "two"), module("cargo:tool", "tool", "tool"),
             module("cargo:util", "my-util", "util"), module("cargo:lone", "lone", "lone")},
            {{"cargo:app", "cargo:one"}, {"cargo:tool", "cargo:one"}, {"cargo:tool", "cargo:two"}},
            {{"app/src/main.rs", "cargo:app"}, {"tool/src/main.rs", "cargo:tool"}, {"lone/src/lib.rs", "cargo:lone"}});
  const auto& index = tree.built();
  struct Case {
    const char* from;
    const char* name;
    std::optional<std::string> expected;
  };
  // A name that only one module has is answered without looking at dependencies. Where two share
  // it, exactly one of them must be reachable from the importer's module; with both or neither the
  // answer is empty, since picking one would be a guess. Names are asked for with "_", so
  // "my-util" itself doesn't match.
  const Case cases[] = {
      {"app/src/main.rs", "my_util", "util"},  // one module of the name, reached or not
      {"app/src/main.rs", "my-util", std::nullopt},
      {"app/src/main.rs", "shared", "one"},
      {"tool/src/main.rs", "shared", std::nullopt},  // both reachable
      {"lone/src/lib.rs", "shared", std::nullopt},   // neither reachable
      {"unowned.rs", "shared", std::nullopt},
      {"app/src/main.rs", "nothing", std::nullopt},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(index.module_dir(each.from, each.name), each.expected) << each.from << " " << each.name;
  }
}

TEST(FileIndex, ImportRoots) {
  Tree tree = one_module({});
  // Maps a folder of the tree to the import path it stands for. One path lies inside another,
  // "lib/m/sub" within "lib/m", so the cases can tell whether the longest match wins.
  tree.graph.names = {{"m", "lib/m"}, {"s", "lib/m/sub"}, {"", "example.com/top"}};
  const auto& index = tree.built();
  struct Case {
    const char* specifier;
    ImportRoot expected;
  };
  // "lib/m/sub/x" must become "s/x" and not "m/sub/x", because the longer root goes first. What
  // follows the root is appended to its folder without doubled slashes, and for a root at the top
  // of the tree it stands alone, as "a" does.
  const Case cases[] = {
      {"lib/m/sub/x", std::string("s/x")},
      {"lib/m/sub", std::string("s")},
      {"lib/m", std::string("m")},
      {"lib/m/x/y", std::string("m/x/y")},
      {"lib/m//x", std::string("m/x")},
      {"lib/mx", NoMatch{}},  // a root must be followed by "/"
      {"lib", NoMatch{}},
      {"", NoMatch{}},
      {"example.com/top/a", std::string("a")},  // a root at the top of the tree
      {"example.com/top", std::string("")},
  };
  for (const auto& each : cases) {
    const auto got = index.import_root(each.specifier);
    // Compares which alternative the variant holds before reading it. Stopping here on a mismatch
    // keeps std::get below from throwing.
    ASSERT_EQ(got.index(), each.expected.index()) << each.specifier;
    if (const auto* folder = std::get_if<std::string>(&got)) {
      EXPECT_EQ(*folder, std::get<std::string>(each.expected)) << each.specifier;
    }
  }
  // A tree without any import paths gives its own answer, so a caller can tell "no roots are
  // known" from "roots are known but none fits".
  Tree bare = one_module({});
  EXPECT_TRUE(std::holds_alternative<NoImportRoots>(bare.built().import_root("lib/m")));
}

TEST(FileIndex, EntriesAndIncludeFolders) {
  Tree tree = one_module({});
  tree.graph.entries[{"packages/ui", ""}] = {"./dist/index.js"};
  // Several targets for one sub-path keep the order in which they were entered. The sub-path
  // "card" has no entry and gives an empty list, not the entry of the package itself.
  tree.graph.entries[{"packages/ui", "button"}] = {"./lib/button.js", "./src/button.ts"};
  const auto& index = tree.built({"include", "third/include"});
  EXPECT_EQ(index.entries("packages/ui", "button"), (Paths{"./lib/button.js", "./src/button.ts"}));
  EXPECT_EQ(index.entries("packages/ui", ""), Paths{"./dist/index.js"});
  EXPECT_EQ(index.entries("packages/ui", "card"), Paths{});
  EXPECT_EQ(index.include_dirs(), (Paths{"include", "third/include"}));
}

TEST(FileIndex, HeaderFoldersOfTheModuleThenOfWhatItReaches) {
  // The app depends on core and base, and core on base as well, so base is reached along two ways
  // but its folders must be listed once.
  Tree tree({module("cmake:app", "app", "app"), module("cmake:base", "base", "base"),
             module("cmake:core", "core", "core"), module("cmake:far", "far", "far")},
            {{"cmake:app", "cmake:core"}, {"cmake:app", "cmake:base"}, {"cmake:core", "cmake:base"}},
            {{"app/main.cpp", "cmake:app"}, {"far/x.cpp", "cmake:far"}});
  tree.graph.include_dirs = {{"cmake:app", {"app/include"}},
                             {"cmake:base", {"base/include", "shared/include"}},
                             {"cmake:core", {"core/include", "shared/include"}},
                             {"cmake:far", {"far/include"}}};
  const auto& index = tree.built();
  // The module's own folders come first, then those of the modules it reaches in the order of
  // their ids: base before core, although the dependency on core is declared first. A folder that
  // two modules name is kept for each of them, so "shared/include" appears twice.
  EXPECT_EQ(index.header_dirs("app/main.cpp"),
            (Paths{"app/include", "base/include", "shared/include", "core/include", "shared/include"}));
  EXPECT_EQ(index.header_dirs("far/x.cpp"), Paths{"far/include"});
  EXPECT_EQ(index.header_dirs("nowhere.cpp"), Paths{});
}

TEST(FileIndex, ReachableCandidates) {
  Tree tree({module("a", "a", "a"), module("b", "b", "b"), module("c", "c", "c"), module("d", "d", "d")},
            {{"a", "b"}},
            {{"a/x.h", "a"}, {"a/main.c", "a"}, {"b/x.h", "b"}, {"c/x.h", "c"}, {"d/x.h", "d"}});
  const auto& index = tree.built();
  struct Case {
    const char* what;
    const char* from;
    Paths candidates;
    Paths expected;
  };
  // Candidates are filtered in the order given, without sorting. If the filter would leave
  // nothing, the full list comes back, as {"d/x.h", "c/x.h"} does, so a caller with candidates
  // never ends up with none.
  const Case cases[] = {
      {"one of three reachable", "a/main.c", {"c/x.h", "b/x.h", "d/x.h"}, {"b/x.h"}},
      {"the own module is reachable", "a/main.c", {"c/x.h", "a/x.h", "b/x.h"}, {"a/x.h", "b/x.h"}},
      {"none reachable: all of them", "a/main.c", {"d/x.h", "c/x.h"}, {"d/x.h", "c/x.h"}},
      {"an unowned candidate is not reachable", "a/main.c", {"gen/x.h", "b/x.h"}, {"b/x.h"}},
      {"an unowned importer: unchanged", "gen/main.c", {"c/x.h", "b/x.h"}, {"c/x.h", "b/x.h"}},
      {"nothing to choose from", "a/main.c", {}, {}},
  };
  for (const auto& each : cases) EXPECT_EQ(index.reachable(each.from, each.candidates), each.expected) << each.what;
}

TEST(Reach, DeclaredDependenciesTransitively) {
  // a and b depend on each other, so the walk has to end on a cycle and give both the same set.
  // Every module is in its own set, even e, which has no dependencies.
  const auto graph = graph::Graph::new_(
      {module("a", "a", "a"), module("b", "b", "b"), module("c", "c", "c"), module("d", "d", "d"),
       module("e", "e", "e")},
      {{"a", "b"}, {"b", "a"}, {"b", "c"}, {"d", "c"}});
  const auto reached = reach(graph);
  EXPECT_EQ(reached.size(), 5u);
  const std::pair<const char*, graph::Texts> expected[] = {
      {"a", {"a", "b", "c"}}, {"b", {"a", "b", "c"}}, {"c", {"c"}}, {"d", {"c", "d"}}, {"e", {"e"}},
  };
  for (const auto& [id, set] : expected) EXPECT_EQ(reached.at(id), set) << id;
}

TEST(Reach, ThroughAtLeastOneDependency) {
  // A ring of three, a module depending on itself, one on the ring, one alone.
  const Reach reached({"a", "b", "c", "d", "e", "f"}, {{0, 1}, {1, 2}, {2, 0}, {3, 3}, {4, 0}});
  // The two questions differ only when a module is asked about itself. reaches holds for any known
  // module, while through needs a way back along at least one dependency: a has the ring, d has
  // its edge to itself, e and f have none. An id that isn't in the list doesn't reach even itself.
  const std::tuple<const char*, const char*, bool, bool> cases[] = {
      // from, to, reaches, through
      {"a", "a", true, true}, {"a", "c", true, true}, {"d", "d", true, true}, {"e", "c", true, true},
      {"e", "e", true, false}, {"f", "f", true, false}, {"a", "e", false, false}, {"f", "a", false, false},
      {"x", "x", false, false},
  };
  for (const auto& [from, to, reaches, through] : cases) {
    EXPECT_EQ(reached.reaches(from, to), reaches) << from << " " << to;
    EXPECT_EQ(reached.through(from, to), through) << from << " " << to;
  }
  EXPECT_EQ(reached.at("e"), (graph::Texts{"a", "b", "c", "e"}));
}

TEST(Reach, ALongChainEndingInACycle) {
  // Every module reaches the rest of the chain, so the work grows with the
  // square of its length: long enough to overflow the small stack if each
  // step went one call deeper, short enough to stay quick.
  constexpr int length = 1000;
  std::vector<graph::Module> modules;
  std::vector<graph::Edge> edges;
  auto id = [](int at) { return "m" + std::to_string(at); };
  for (int at = 0; at < length; ++at) {
    modules.push_back(module(id(at), id(at), id(at)));
    // Each module depends on the next one, and the last, having none, points back to the one
    // before. The last two, m998 and m999, thus form the cycle.
    edges.push_back({id(at), id(at + 1 < length ? at + 1 : at - 1)});
  }
  const auto graph = graph::Graph::new_(std::move(modules), std::move(edges));
  // Declared outside the call so that the result outlives it and is checked on the normal stack,
  // where the test macros have room.
  Reach reached;
  // A small stack, where a step that recursed once per module of the chain would overflow.
  on_stack(64u << 10, [&] { reached = reach(graph); });
  ASSERT_EQ(reached.size(), static_cast<std::size_t>(length));
  // The first module reaches the whole chain including itself, which makes 1000; the two at the
  // end reach only each other and themselves.
  EXPECT_EQ(reached.at(id(0)).size(), static_cast<std::size_t>(length));
  EXPECT_EQ(reached.at(id(length - 1)), (graph::Texts{id(length - 2), id(length - 1)}));
  EXPECT_EQ(reached.at(id(length - 2)), (graph::Texts{id(length - 2), id(length - 1)}));
}

}  // namespace
}  // namespace qv_arch::code::resolve
