/*
 * Checks how inside::part turns a whole code graph into the inside view of one module, and how
 * inside::node places a single node. Most tests share one fixture: modules() gives the known
 * crates and code() the types, files, edges and functions, and part is asked for the app crate.
 * The expected values are tied to the lines and digests set in code(), so a change there has to be
 * carried into the tests below. The last test builds its own small graph for source and header
 * pairs.
 */
#include "qv_arch/code/inside/part.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace qv_arch::code::inside {
namespace {

using namespace testing;

// Declared before the ids because namespace-scope objects in one file are initialised from top to
// bottom, and helper_id reads this string while it is being built.
const std::string app_lib = "crates/app/src/lib.rs";
const std::string helper_id = resolve::type_id(app_lib, "Helper");
const std::string check_id = resolve::type_id("crates/app/tests/t.rs", "Check");
const std::string gear_id = resolve::type_id("crates/core/src/lib.rs", "Gear");
const std::string stray_id = resolve::type_id("crates/stray/src/lib.rs", "Stray");

// Stray is left out although code() holds a type of it, and unused is listed although no edge
// touches it. The tests need both cases.
std::vector<graph::Module> modules() {
  return {crate("crates/app", "app"), crate("crates/core", "core"), crate("crates/unused", "unused")};
}

// The app crate: two types, a test type, a file of loose code and a test
// file; it uses two types of core, core uses one of its types back, and it
// uses a crate the module list lacks and an id that is no node.
CodeGraph code() {
  CodeGraph code;
  TypeNode app = type(app_lib, "App", "cargo:crates/app", 3, 70);
  app.abstract_ = true;
  app.visibility = Visibility::internal;
  app.word = "trait";
  // The method sets no visibility, and the expected member view shows it as public.
  app.members = {{.name = "core", .kind = MemberKind::field, .visibility = Visibility::private_, .line = 4},
                 {.name = "run", .kind = MemberKind::method, .line = 5, .abstract_ = true}};
  TypeNode check = type("crates/app/tests/t.rs", "Check", "cargo:crates/app");
  check.test = true;
  code.types = {app,
                type(app_lib, "Helper", "cargo:crates/app"),
                check,
                type("crates/core/src/lib.rs", "Engine", "cargo:crates/core"),
                type("crates/core/src/lib.rs", "Gear", "cargo:crates/core"),
                type("crates/stray/src/lib.rs", "Stray", "cargo:crates/stray")};
  FileNode it = file("crates/app/tests/it.rs", "cargo:crates/app");
  it.test = true;
  code.files = {file(main_file, "cargo:crates/app", 90), it};
  // The edge from Engine to Gear stays within core, so it gives the view of app no edge. Nothing
  // points to or from Check or it.rs, yet both are still expected as nodes.
  code.edges = {edge(app_id, app_id),
                edge(app_id, helper_id, EdgeKind::uses, 6),
                edge(app_id, gear_id, EdgeKind::implements, 12),
                edge(app_id, engine_id, EdgeKind::uses, 10),
                edge(helper_id, stray_id),
                edge(helper_id, "type:nowhere#X"),
                edge(engine_id, helper_id, EdgeKind::uses, 30),
                edge(engine_id, gear_id),
                edge("file:" + main_file, app_id, EdgeKind::uses, 2)};
  // Digests are small distinct numbers so that a sum shows which functions went into it: both
  // helpers give 2 + 4 = 6. The anonymous function and the one without an owner both have 8, which
  // must turn up in no sum.
  add_function(code, main_file, "main", 1, 1, "file:" + main_file);
  add_function(code, main_file, "b::helper", 5, 2, "file:" + main_file);
  add_function(code, main_file, "a::helper", 9, 4, "file:" + main_file);
  add_function(code, main_file, "(anonymous)", 12, 8, "file:" + main_file);
  add_function(code, main_file, "loose", 14, 8, std::nullopt);
  // The two spellings, with a dot and with a double colon, shorten to the same name run under one
  // owner. Their digests wrap as unsigned 64-bit numbers: 7 + (2^64 - 1) = 6.
  add_function(code, app_lib, "App.run", 20, 7, app_id);
  add_function(code, app_lib, "App::run", 22, std::uint64_t(-1), app_id);
  add_function(code, "crates/core/src/lib.rs", "Engine.start", 1, 3, engine_id);
  return sealed(std::move(code));
}

TEST(InsidePart, AModuleTheListLacksGivesAnEmptyPart) {
  CodeGraph graph = code();
  // The local variable graph doesn't hide the namespace here, since lookup of a name before a
  // double colon ignores variables.
  std::vector<graph::Module> none;
  // The literals are wrapped in std::string so that each pair deduces to the same type, which the
  // braced list needs. The first case has a filled list without the asked module, the other two an
  // empty list.
  for (auto [list, id] : {std::pair{modules(), std::string("cargo:crates/stray")}, std::pair{none, app_id},
                          std::pair{none, std::string("cargo:crates/app")}}) {
    Part part = inside::part(list, graph, id);
    EXPECT_TRUE(part.graph.modules.empty() && part.graph.edges.empty() && part.graph.places.empty());
    EXPECT_TRUE(part.codes.empty() && part.digests.empty() && part.kinds.empty() && part.functions.empty());
  }
}

TEST(InsidePart, NodesAndTheirMarks) {
  Part part = inside::part(modules(), code(), "cargo:crates/app");
  struct Case {
    std::string id;
    std::string name;
    std::string dir;
    graph::Kind kind;
    std::string word;
    std::string file;
    std::uint64_t line;
    bool outside;
  };
  const std::vector<Case> cases = {
      {"cargo:crates/core", "core", "crates/core", graph::Kind::library, "module", "crates/core/Cargo.toml", 1, true},
      {"file:" + main_file, "main.rs", "src/main.rs", graph::Kind::library, "file", main_file, 1, false},
      {"file:crates/app/tests/it.rs", "it.rs", "tests/it.rs", graph::Kind::test, "file", "crates/app/tests/it.rs", 1,
       false},
      {app_id, "App", "src/lib.rs", graph::Kind::library, "trait", app_lib, 3, false},
      {helper_id, "Helper", "src/lib.rs", graph::Kind::library, "struct", app_lib, 1, false},
      {check_id, "Check", "tests/t.rs", graph::Kind::test, "struct", "crates/app/tests/t.rs", 1, false},
  };
  // An assertion that stops the test, because the loop indexes the nodes by the position of each
  // case. The order of the nodes is thus checked too: the outside crate, then files, then types.
  ASSERT_EQ(part.graph.modules.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const graph::Module& node = part.graph.modules[i];
    SCOPED_TRACE(c.id);
    EXPECT_EQ(node.id, c.id);
    EXPECT_EQ(node.name, c.name);
    EXPECT_EQ(node.dir, c.dir);
    EXPECT_EQ(node.kind, c.kind);
    EXPECT_EQ(node.ecosystem, graph::Ecosystem::cargo);
    const NodeCode& details = part.codes.at(c.id);
    EXPECT_EQ(details.word, c.word);
    EXPECT_EQ(details.file, c.file);
    EXPECT_EQ(details.line, c.line);
    EXPECT_EQ(details.outside, c.outside);
  }
  // The crate that nothing uses and the crate the list lacks are no nodes.
  EXPECT_EQ(part.codes.size(), cases.size());
  // The outside crate core has a node but no digest entry.
  EXPECT_EQ(
      part.digests,
      (graph::TextMap<std::uint64_t>{
          {"file:" + main_file, 90}, {"file:crates/app/tests/it.rs", 1}, {app_id, 70}, {helper_id, 1}, {check_id, 1}}));

  // The marks set in code() must arrive unchanged, while the member views drop the line numbers.
  const NodeCode& app = part.codes.at(app_id);
  EXPECT_TRUE(app.abstract_);
  EXPECT_EQ(app.visibility, Visibility::internal);
  EXPECT_EQ(app.members,
            (std::vector<MemberView>{{"core", MemberKind::field, Visibility::private_, false, graph::Change::same},
                                     {"run", MemberKind::method, Visibility::public_, true, graph::Change::same}}));
  // An outside crate stands for many types, so it shows none of their marks or members, only the
  // defaults.
  const NodeCode& core = part.codes.at("cargo:crates/core");
  EXPECT_FALSE(core.abstract_);
  EXPECT_EQ(core.visibility, Visibility::public_);
  EXPECT_TRUE(core.members.empty());
}

TEST(InsidePart, AFileShowsItsFunctionsOncePerShortNameByTheirFirstLine) {
  Part part = inside::part(modules(), code(), "cargo:crates/app");
  // Members follow the line order, so main at 1 comes before helper at 5, although helper sorts
  // first by name. The second helper at 9 adds no entry.
  EXPECT_EQ(
      part.codes.at("file:" + main_file).members,
      (std::vector<MemberView>{{"main", MemberKind::function, Visibility::public_, false, graph::Change::same},
                               {"helper", MemberKind::function, Visibility::public_, false, graph::Change::same}}));
  using Key = std::pair<std::string, std::string>;
  // The comparator must be the one part.functions uses, since two maps compare only when their
  // types are identical. Engine.start is absent because its owner lies outside app.
  std::map<Key, FunctionSum, graph::PairLess> expected{{{"file:" + main_file, "helper"}, {.digest = 6, .line = 5}},
                                                       {{"file:" + main_file, "main"}, {.digest = 1, .line = 1}},
                                                       // The two halves of one method add up, wrapping.
                                                       {{app_id, "run"}, {.digest = 6, .line = 20}}};
  EXPECT_EQ(part.functions, expected);
}

TEST(InsidePart, EdgesJoinNodesWithTheStrongestKindAndTheFirstPlace) {
  Part part = inside::part(modules(), code(), "cargo:crates/app");
  struct Case {
    std::string from;
    std::string to;
    resolve::EdgeKind kind;
    std::uint64_t line;
  };
  // Two uses of core's types make one edge: implements over uses, and the
  // place of the use of Engine, whose id is the smaller. The self use, the use
  // of the crate the list lacks and the use of no node make no edge.
  const std::vector<Case> cases = {
      {"cargo:crates/core", helper_id, EdgeKind::uses, 30},
      {"file:" + main_file, app_id, EdgeKind::uses, 2},
      {app_id, "cargo:crates/core", EdgeKind::implements, 10},
      {app_id, helper_id, EdgeKind::uses, 6},
  };
  ASSERT_EQ(part.graph.edges.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.from + ">" + c.to);
    EXPECT_EQ(part.graph.edges[i], (graph::Edge{c.from, c.to}));
    EXPECT_EQ(part.kinds.at({c.from, c.to}), c.kind);
    // Places are keyed by the joined text of both ids, while kinds are keyed by the pair.
    EXPECT_EQ(part.graph.places.at(c.from + ">" + c.to).line, c.line);
  }
  // The loop looks up only expected keys, so the sizes are what rule out extra entries.
  EXPECT_EQ(part.kinds.size(), cases.size());
  EXPECT_EQ(part.graph.places.size(), cases.size());
}

TEST(InsidePart, ANodeIsPlacedAtItsFileOrItsPairedHeader) {
  struct Case {
    std::string module_dir;
    std::string placing;
    std::string dir;
  };
  const std::vector<Case> cases = {
      {"apps/charts", "apps/charts/src/axis.rs", "src/axis.rs"},
      {"", "src/axis.rs", "src/axis.rs"},
      {"", "/src/axis.rs", "src/axis.rs"},
      // Only a whole folder is cut from the front.
      {"lib", "libx/a.h", "libx/a.h"},
      {"lib", "include/a.h", "include/a.h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module_dir + " " + c.placing);
    graph::Module module = crate(c.module_dir, "m");
    graph::Module made = inside::node(module, "file:x", "x", c.placing, false);
    // The module folder is cut off along with its slash: apps/charts/src/axis.rs becomes
    // src/axis.rs. A path outside the folder stays whole, and with an empty folder only a leading
    // slash goes.
    EXPECT_EQ(made.dir, c.dir);
    // The build file keeps the placing path as given, even the leading slash that the dir loses.
    EXPECT_EQ(made.build_file, c.placing);
  }

  // A C source shows at its header; its code still names the source.
  graph::Module top = crate("", "top");
  // The other tests expect cargo, so cmake here shows that a node takes the ecosystem from its
  // module.
  top.ecosystem = graph::Ecosystem::cmake;
  CodeGraph graph;
  graph.types = {type("src/a.c", "A", top.id)};
  graph.files = {file("src/a.c", top.id)};
  graph.headers = {{"src/a.c", "include/a.h"}};
  graph = sealed(std::move(graph));
  Part part = inside::part(std::vector{top}, graph, top.id);
  // One node is the type A and the other its file; both must be placed at the paired header.
  ASSERT_EQ(part.graph.modules.size(), 2u);
  for (const graph::Module& node : part.graph.modules) {
    EXPECT_EQ(node.dir, "include/a.h");
    EXPECT_EQ(node.ecosystem, graph::Ecosystem::cmake);
    EXPECT_EQ(part.codes.at(node.id).file, "src/a.c");
  }
}

}  // namespace
}  // namespace qv_arch::code::inside
