/*
 * Checks how a graph of modules is put together and how a file finds its owner in it. Small graphs
 * come from made() and Graph::new_; the ownership tests then feed own_files, build roots and
 * folderless ids into the graph and ask module_of through owner_of. Several rules are tables of
 * named cases, so a failure prints or traces to one row. A seeded random test compares the indexed
 * lookup with one_pass_module_of, which restates the same rules without an index, so a change to
 * the ownership rules has to be made in both.
 */
#include "qv_arch/graph/graph.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qv_arch/graph/path.hpp"

namespace qv_arch::graph {
namespace {

// An empty dir stands for the top folder and gets the build file "Cargo.toml", without a leading
// slash. An empty name becomes "n". The build file is named the same for whatever ecosystem is
// passed.
Module made(std::string id, std::string dir, Ecosystem ecosystem = Ecosystem::cargo, std::string name = "") {
  return {.id = std::move(id),
          .name = name.empty() ? "n" : std::move(name),
          .dir = dir,
          .build_file = dir.empty() ? "Cargo.toml" : dir + "/Cargo.toml",
          .kind = Kind::library,
          .ecosystem = ecosystem};
}

// Keeps the graph's own order, so comparing the result also checks that modules are sorted by id.
std::vector<std::string> ids(const Graph& graph) {
  std::vector<std::string> result;
  for (const auto& m : graph.modules) result.push_back(m.id);
  return result;
}

// Turns a null owner into "none", an id no module in these tests has, so that both outcomes
// compare as text.
std::string owner_of(const Graph& graph, std::string_view path) {
  const Module* owner = graph.module_of(path);
  return owner ? owner->id : "none";
}

TEST(Graph, NewKeepsTheFirstModuleOfAnIdAndOnlyEdgesBetweenKnownModules) {
  // Of the six edges, a to a is a loop, "zz" and "ghost" are no modules, and a to b comes twice.
  // That leaves two, sorted: a to b, then b to a.
  auto graph = Graph::new_({made("b", "b", Ecosystem::cargo, "first"), made("a", "a"),
                            made("b", "b2", Ecosystem::npm, "second")},
                           {{"b", "a"}, {"a", "b"}, {"a", "a"}, {"a", "zz"}, {"a", "b"}, {"ghost", "a"}});
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(graph.module("b")->name, "first");
  EXPECT_EQ(graph.edges, (std::vector<Edge>{{"a", "b"}, {"b", "a"}}));
  EXPECT_EQ(graph.module("c"), nullptr);
  EXPECT_EQ(graph.module("a")->dir, "a");
}

TEST(Graph, AddModulesNeverGivesTwoModulesOneId) {
  auto graph = Graph::new_({made("m", "m", Ecosystem::cargo, "kept")}, {});
  // "m" is already in the graph and keeps its old module; "n" comes twice among the added ones and
  // keeps the first.
  graph.add_modules({made("m", "other", Ecosystem::folders, "old id"), made("n", "x", Ecosystem::folders, "first"),
                     made("c", "c"), made("n", "y", Ecosystem::folders, "second")});
  EXPECT_EQ(ids(graph), (std::vector<std::string>{"c", "m", "n"}));
  EXPECT_EQ(graph.module("m")->name, "kept");
  EXPECT_EQ(graph.module("n")->name, "first");
  // The folder index follows the added modules.
  EXPECT_EQ(owner_of(graph, "x/f.rs"), "n");
  // Folder y belonged to the dropped second "n", so it must not have reached the folder index.
  EXPECT_EQ(owner_of(graph, "y/f.rs"), "none");
}

// An owner is replaced only when its folder does not hold the file and the next candidate's does.
// "top" has the empty folder, which holds every file, so it stays even against the deeper "lib".
TEST(Graph, OwnFilesKeepsAnOwnerWhoseFolderHoldsTheFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* owner;  // of "lib/x.c"; "none" when there is no entry
    std::vector<std::pair<std::string, std::string>> owned_folders;
  };
  // owned_folders pairs a file's folder with a module id. In "outsider replaced" it keeps the pair
  // of the replaced "app" beside that of "lib", while a candidate that is turned down leaves no
  // pair.
  const Case cases[] = {
      {"unknown module dropped", {{"lib/x.c", "ghost"}}, "none", {}},
      {"first holds it", {{"lib/x.c", "lib"}, {"lib/x.c", "top"}}, "lib", {{"lib", "lib"}}},
      {"top stays", {{"lib/x.c", "top"}, {"lib/x.c", "lib"}}, "top", {{"lib", "top"}}},
      {"outsider replaced", {{"lib/x.c", "app"}, {"lib/x.c", "lib"}}, "lib", {{"lib", "app"}, {"lib", "lib"}}},
      {"outsider kept by outsider", {{"lib/x.c", "app"}, {"lib/x.c", "app2"}}, "app", {{"lib", "app"}}},
  };
  for (const auto& c : cases) {
    auto graph = Graph::new_({made("top", ""), made("lib", "lib"), made("app", "app"), made("app2", "app2")}, {});
    graph.own_files(c.pairs);
    auto found = graph.owners.find("lib/x.c");
    EXPECT_EQ(found == graph.owners.end() ? "none" : found->second, c.owner) << c.name;
    EXPECT_EQ(graph.owned_folders, TextPairs(c.owned_folders.begin(), c.owned_folders.end())) << c.name;
  }
}

TEST(Graph, ModuleOfPicksTheDeepestFolderNotCutOffByABuildRoot) {
  struct Case {
    const char* name;
    std::vector<Module> modules;
    Texts build_roots;
    Texts folderless;
    std::vector<std::pair<std::string, std::string>> owned;
    const char* path;
    const char* owner;
  };
  // The lookup climbs from the file's folder towards the module's folder, and a build root met
  // before that folder cuts the module off. With root x/y, the file x/y/z/w.c never reaches module
  // x, but a module whose own folder is x/y does own x/y/z.c. Explicit ownership is not subject to
  // the cut.
  const Case cases[] = {
      {"deepest folder", {made("a", "x"), made("b", "x/y")}, {}, {}, {}, "x/y/z.c", "b"},
      {"folderless cut off", {made("a", "x"), made("b", "x/y")}, {"x/y"}, {"b"}, {}, "x/y/z.c", "none"},
      {"own root is no cut", {made("a", "x"), made("b", "x/y")}, {"x/y"}, {}, {}, "x/y/z.c", "b"},
      {"root below the module", {made("a", "x")}, {"x/y"}, {}, {}, "x/y/z/w.c", "none"},
      {"top is everyone's", {made("top", ""), made("a", "x")}, {}, {}, {}, "other/f.c", "top"},
      {"top loses to a folder", {made("top", ""), made("a", "x")}, {}, {}, {}, "x/f.c", "a"},
      {"top cut off", {made("top", "")}, {"tools"}, {}, {}, "tools/f.c", "none"},
      {"top file", {made("top", "")}, {"tools"}, {}, {}, "f.c", "top"},
      {"no prefix match", {made("a", "x")}, {}, {}, {}, "xy/f.c", "none"},
      {"folder is not inside itself", {made("a", "x/f.c")}, {}, {}, {}, "x/f.c", "none"},
      {"tie to the smallest id", {made("b", "x"), made("a", "x")}, {}, {}, {}, "x/f.c", "a"},
      {"tie to one owning beside", {made("b", "x"), made("a", "x")}, {}, {}, {{"x/g.c", "b"}}, "x/f.c", "b"},
      {"owning beside passes a root", {made("a", "x")}, {"x/y"}, {}, {{"x/y/g.c", "a"}}, "x/y/f.c", "a"},
      {"explicit owner outside its folder", {made("a", "x"), made("b", "y")}, {}, {}, {{"y/f.c", "a"}}, "y/f.c", "a"},
      {"explicit owner folderless", {made("a", "x")}, {}, {"a"}, {{"y/f.c", "a"}}, "y/f.c", "a"},
      {"folderless owns nothing by folder", {made("a", "x")}, {}, {"a"}, {}, "x/f.c", "none"},
  };
  for (const auto& c : cases) {
    auto graph = Graph::new_(c.modules, {});
    graph.own_files(c.owned);
    graph.set_build_roots(c.build_roots);
    // Set directly on the field after the calls that take files and roots, so the lookup has to
    // honour ids that become folderless late.
    graph.folderless = c.folderless;
    EXPECT_EQ(owner_of(graph, c.path), c.owner) << c.name;
  }
}

TEST(Graph, ModuleOfFallsBackToFoldersWhenTheOwnerIsNoModule) {
  auto graph = Graph::new_({made("a", "x")}, {});
  // Written straight into the map because own_files drops pairs that name an unknown module.
  graph.owners["x/f.c"] = "gone";
  EXPECT_EQ(owner_of(graph, "x/f.c"), "a");
}

// The answer of one pass over every module, as the owners' rules state it;
// the graph answers from its folder index and must agree.
const Module* one_pass_module_of(const Graph& graph, std::string_view path) {
  // An explicit owner wins before folders, roots or folderless are looked at; an owner that is no
  // module falls through to the folder rules.
  if (auto owner = graph.owners.find(path); owner != graph.owners.end())
    if (const Module* m = graph.module(owner->second)) return m;
  auto folder = path::parent(path);
  const Module* best = nullptr;
  bool best_beside = false;
  for (const auto& m : graph.modules) {
    if (graph.folderless.contains(m.id)) continue;
    // The empty folder is let through without asking holds(), since the top module may own a file
    // anywhere.
    if (!m.dir.empty() && !holds(m.dir, path)) continue;
    // True when the module explicitly owns some file directly in this folder, which later lets it
    // past a build root.
    bool beside = graph.owned_folders.contains(std::pair<std::string_view, std::string_view>(folder, m.id));
    bool reached = false;
    for (auto f = folder;; f = path::parent(f)) {
      // Tested before the build roots, so a root at the module's own folder does not cut it off.
      // The empty folder ends the climb, which otherwise would have no end.
      if (f == m.dir || f.empty()) {
        reached = true;
        break;
      }
      if (graph.build_roots.contains(f)) break;
    }
    if (!beside && !reached) continue;
    // The candidates' folders all lie on the one path up from the file, so the longer name is the
    // deeper folder. At equal depth a module owning a file beside this one wins; otherwise the
    // earlier stays, which is the smaller id because modules are sorted.
    if (!best || m.dir.size() > best->dir.size() || (m.dir.size() == best->dir.size() && beside && !best_beside)) {
      best = &m;
      best_beside = beside;
    }
  }
  return best;
}

TEST(Graph, ModuleOfAgreesWithOnePassOverEveryModule) {
  // A fixed seed repeats the same rounds on each run, so the round number in a failure can be
  // replayed.
  std::mt19937 random(20261220);
  // "ab" and "a-b" share a prefix with "a" without lying in it, and "a-b" sorts between "a" and
  // "a/b", which tests an index that relies on order.
  const std::vector<std::string> folders{"", "a", "a/b", "a/b/c", "a/x", "b", "b/a", "a/b/c/d", "ab", "a-b"};
  // The list must not be empty, as its size is the divisor. It returns a copy.
  auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  for (int round = 0; round < 300; ++round) {
    std::vector<Module> modules;
    // Six draws from eight ids often repeat one; the graph then keeps the first, so it has one to
    // six modules.
    for (int m = 0; m < 6; ++m)
      modules.push_back(made("m" + std::to_string(random() % 8), pick(folders)));
    auto graph = Graph::new_(modules, {});
    std::vector<std::string> paths;
    // Two files a folder, so that owning one explicitly counts for the other.
    for (const auto& folder : folders)
      for (const char* file : {"f.c", "g.c"}) paths.push_back(folder.empty() ? file : folder + "/" + file);
    std::vector<std::pair<std::string, std::string>> owned;
    for (int o = 0; o < 3; ++o) owned.emplace_back(pick(paths), pick(graph.modules).id);
    graph.own_files(owned);
    Texts roots;
    for (int r = 0; r < 3; ++r) roots.insert(pick(folders));
    graph.set_build_roots(roots);
    if (random() % 2) graph.folderless.insert(pick(graph.modules).id);
    for (const auto& path : paths) {
      const Module* expected = one_pass_module_of(graph, path);
      EXPECT_EQ(owner_of(graph, path), expected ? expected->id : "none") << "round " << round << " path " << path;
    }
  }
}

TEST(Graph, ApartIsAFileInABuildWithoutModules) {
  struct Case {
    const char* name;
    std::vector<Module> modules;
    std::vector<std::pair<std::string, std::string>> owned;
    const char* path;
    bool apart;
  };
  const Texts roots{"ext", "ext/lib", "ext2", "vendored"};
  // The innermost build root above the file decides. Under ext/lib the module in the outer "ext"
  // does not count, so the file is apart. A module anywhere below the root or an explicitly owned
  // file there makes it not apart, but a module of the folders ecosystem does not.
  const Case cases[] = {
      {"top-level file", {}, {}, "main.c", false},
      {"leading slash only", {}, {}, "/main.c", false},
      {"root without modules", {}, {}, "ext/src/a.c", true},
      {"root with a module", {made("e", "ext")}, {}, "ext/src/a.c", false},
      {"module below the root", {made("e", "ext/src")}, {}, "ext/x/a.c", false},
      {"only a folders module", {made("e", "ext/src", Ecosystem::folders)}, {}, "ext/x/a.c", true},
      {"prefix is no folder", {made("e", "ext-b")}, {}, "ext/x/a.c", true},
      {"innermost root decides", {made("e", "ext")}, {}, "ext/lib/a.c", true},
      {"owned file below", {made("t", "")}, {{"ext2/a.c", "t"}}, "ext2/src/b.c", false},
      {"no root on the way", {}, {}, "src/a/b.c", false},
  };
  for (const auto& c : cases) {
    auto graph = Graph::new_(c.modules, {});
    graph.own_files(c.owned);
    graph.set_build_roots(roots);
    EXPECT_EQ(graph.apart(c.path), c.apart) << c.name;
  }
}

TEST(Graph, OffersComparesWithoutExtensionsAndDeclarationEndings) {
  struct Case {
    const char* folder;
    const char* entry;
    const char* path;
    bool offered;
  };
  // Leading "./" goes, even when repeated, then the extension and any ".d" endings: "./a.d.d.ts"
  // and "a.js" both come down to "a". What is left is compared under the entry's folder, so
  // "main.js" of the top does not offer pkg/main.ts.
  const Case cases[] = {
      {"pkg", "./lib/index.js", "pkg/lib/index.d.ts", true},
      {"pkg", "./lib/index.js", "pkg/lib/index", true},
      {"pkg", "././lib/index.mjs", "pkg/lib/index.ts", true},
      {"pkg", "lib/index.js", "pkg/lib/other.ts", false},
      {"", "./main.js", "main.ts", true},
      {"", "./main.js", "pkg/main.ts", false},
      {"pkg", "./a.d.d.ts", "pkg/a.js", true},
      {"other", "./lib/index.js", "pkg/lib/index.ts", false},
  };
  for (const auto& c : cases) {
    auto graph = Graph::new_({}, {});
    graph.entries[{c.folder, "."}].push_back(c.entry);
    EXPECT_EQ(graph.offers(c.path), c.offered) << c.folder << " " << c.entry << " " << c.path;
  }
}

TEST(Graph, JsonWordsAndPlaces) {
  EXPECT_EQ(name(Kind::example), "example");
  EXPECT_EQ(name(Ecosystem::go), "go");
  EXPECT_EQ(name(Ecosystem::folders), "folders");
  struct Case {
    Place place;
    const char* json;
  };
  const Case cases[] = {
      {{"Cargo.toml", std::nullopt, std::nullopt}, R"({"path":"Cargo.toml"})"},
      {{"Cargo.toml", 7, "core = { path = \"../core\" }"},
       R"({"path":"Cargo.toml","line":7,"text":"core = { path = \"../core\" }"})"},
      {{"go.mod", std::nullopt, "x"}, R"({"path":"go.mod","text":"x"})"},
  };
  // Compares the dumped text, so the order path, line, text counts too, and a missing line or text
  // must leave out its key rather than write null.
  for (const auto& c : cases) EXPECT_EQ(to_json(c.place).dump(), c.json);
}

}  // namespace
}  // namespace qv_arch::graph
