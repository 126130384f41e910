/*
 * Checks the view of a single module's inside: its types and files as nodes, other modules as
 * outside nodes, and the edges, members and findings among them. Ends builds one project before
 * and after a change, and its inside method hands both ends to the function under test. The tests
 * read different parts of the view made from that one fixture, so an edit to Ends can shift the
 * expected rows and the summary counts in several of them. Expected rows are compared by position,
 * which makes the order of nodes, edges and findings part of what is checked.
 */
#include "qv_arch/code/inside/inside.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace qv_arch::code::inside {
namespace {

using namespace testing;
using graph::Change;

// These must equal what crate() builds, "cargo:" followed by the dir, or the types below would
// belong to no module of the graphs.
const std::string app = "cargo:crates/app";
const std::string core = "cargo:crates/core";
const std::string fresh_crate = "cargo:crates/new";
// Stands above the ids because constants in one file are initialised from top to bottom, and
// type_id reads it.
const std::string lib = "crates/app/src/lib.rs";
const std::string keep_id = resolve::type_id(lib, "Keep");
const std::string gone_id = resolve::type_id(lib, "Gone");
const std::string fresh_id = resolve::type_id(lib, "Fresh");
const std::string placed_id = resolve::type_id("crates/app/src/placed.c", "Placed");
const std::string old_core_id = resolve::type_id("crates/core/src/lib.rs", "OldCore");
const std::string novel_id = resolve::type_id("crates/new/src/lib.rs", "Novel");

Member method(std::string name) { return {.name = std::move(name), .kind = MemberKind::method}; }
Member field(std::string name) { return {.name = std::move(name), .kind = MemberKind::field}; }

// The app crate before and after a change: App's body changed, Gone went,
// Fresh came, Keep stayed, Placed stayed but its header pairing went, and App
// began to use a crate that the change adds.
struct Ends {
  // Both graphs are given an empty second argument; the relations the tests look at come from the
  // code graphs.
  graph::Graph before = graph::Graph::new_({crate("crates/app", "app"), crate("crates/core", "core")}, {});
  graph::Graph after =
      graph::Graph::new_({crate("crates/app", "app"), crate("crates/core", "core"), crate("crates/new", "new")}, {});
  CodeGraph before_code;
  CodeGraph after_code;

  Ends() {
    // The last argument is the digest: 1 here and 2 after the change, which is what makes App
    // changed while its line stays 3.
    TypeNode app_before = type(lib, "App", app, 3, 1);
    app_before.members = {method("run"), method("stop"), field("core"), field("old_field")};
    TypeNode gone = type(lib, "Gone", app);
    gone.members = {method("x")};
    // The same Keep and Placed objects go into both ends, so nothing about these nodes themselves
    // can differ.
    TypeNode keep = type(lib, "Keep", app, 9, 5);
    keep.members = {field("a")};
    TypeNode placed = type("crates/app/src/placed.c", "Placed", app, 2, 7);
    // OldCore is here and not in the after end, yet the core crate is expected to be the same when
    // seen from app.
    before_code.types = {app_before,
                         gone,
                         keep,
                         placed,
                         type("crates/core/src/lib.rs", "Engine", core),
                         type("crates/core/src/lib.rs", "OldCore", core)};
    before_code.files = {file(main_file, app, 9)};
    // Only the before end has this pairing.
    before_code.headers = {{"crates/app/src/placed.c", "crates/app/include/placed.h"}};
    // The edge from Gone goes with its type, which gives the view its one removed edge.
    before_code.edges = {edge(app_id, engine_id), edge(app_id, keep_id), edge(keep_id, app_id), edge(gone_id, keep_id),
                         edge("file:" + main_file, app_id)};
    // App.run has digest 1 here and 2 in the after end, so the member run counts as changed. No
    // function is added for App.stop at either end.
    add_function(before_code, lib, "App.run", 4, 1, app_id);
    add_function(before_code, main_file, "main", 1, 3, "file:" + main_file);

    TypeNode app_after = type(lib, "App", app, 3, 2);
    app_after.members = {method("run"), method("start"), method("stop"), field("core"), field("new_field")};
    TypeNode fresh = type(lib, "Fresh", app);
    fresh.members = {method("go")};
    after_code.types = {app_after,
                        fresh,
                        keep,
                        placed,
                        type("crates/core/src/lib.rs", "Engine", core),
                        type("crates/new/src/lib.rs", "Novel", fresh_crate)};
    after_code.files = {file(main_file, app, 9)};
    // App's edge to Engine turns from uses to implements. The view is expected to carry the later
    // kind and still call the edge the same.
    after_code.edges = {edge(app_id, engine_id, EdgeKind::implements),
                        edge(app_id, keep_id),
                        edge(keep_id, app_id),
                        edge(app_id, novel_id),
                        edge(keep_id, placed_id),
                        edge("file:" + main_file, app_id)};
    add_function(after_code, lib, "App.run", 4, 2, app_id);
    add_function(after_code, lib, "App.start", 8, 2, app_id);
    add_function(after_code, main_file, "main", 1, 3, "file:" + main_file);
    // Sealing comes last, once types, files, headers, edges and functions are all in place.
    before_code = sealed(std::move(before_code));
    after_code = sealed(std::move(after_code));
  }

  // The qualifier is needed: a plain call to inside would find this member function. Before :: the
  // lookup considers only namespaces and types, so the first inside is the namespace.
  graph::View inside(std::string_view module, std::span<const graph::Finding> findings = {}) const {
    return inside::inside(before, after, before_code, after_code, module, findings);
  }
};

// Returns null when no node has the id. The pointer leads into view.modules, so the view has to
// outlive it and stay unmodified.
const graph::ModuleView* module_in(const graph::View& view, std::string_view id) {
  for (const graph::ModuleView& module : view.modules) {
    if (module.id == id) return &module;
  }
  return nullptr;
}

TEST(Inside, TheNodesAndTheirChanges) {
  // The temporary Ends is destroyed at the end of this statement, so the view must not refer back
  // into its graphs.
  graph::View view = Ends().inside(app);
  struct Case {
    std::string id;
    Change change;
    bool outside;
  };
  // Placed moved off its header, which makes the module view call it changed;
  // its file and code stayed, so it is the same.
  const std::vector<Case> cases = {
      {core, Change::same, true},       {fresh_crate, Change::added, true}, {"file:" + main_file, Change::same, false},
      {app_id, Change::changed, false}, {fresh_id, Change::added, false},   {gone_id, Change::removed, false},
      {keep_id, Change::same, false},   {placed_id, Change::same, false},
  };
  // An assertion that stops the test, because the loop indexes view.modules by the number of
  // cases.
  ASSERT_EQ(view.modules.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    const graph::ModuleView& module = view.modules[i];
    EXPECT_EQ(module.id, cases[i].id);
    EXPECT_EQ(module.change, cases[i].change);
    ASSERT_TRUE(module.code);
    EXPECT_EQ(module.code->outside, cases[i].outside);
  }
  // The module's own folder is cut off the path: crates/app/src/placed.c becomes src/placed.c.
  EXPECT_EQ(module_in(view, placed_id)->dir, "src/placed.c");
  // Outside nodes count too: the two added are the new crate and Fresh. The removed one is Gone
  // and the changed one is App.
  EXPECT_EQ(view.summary.modules_added, 2u);
  EXPECT_EQ(view.summary.modules_removed, 1u);
  EXPECT_EQ(view.summary.modules_changed, 1u);
}

// Members are marked one by one only in a node that both ends have. Fresh is new, yet its go is
// the same, and Gone lists no members although it had x. In App the members of the after end come
// first in their order, and the removed old_field follows.
TEST(Inside, TheMembersAndTheirChanges) {
  graph::View view = Ends().inside(app);
  using Members = std::vector<std::pair<std::string, Change>>;
  struct Case {
    std::string id;
    Members members;
  };
  const std::vector<Case> cases = {
      // run's functions differ, stop is in neither end's functions, start and
      // new_field are new, old_field went.
      {app_id,
       {{"run", Change::changed},
        {"start", Change::added},
        {"stop", Change::same},
        {"core", Change::same},
        {"new_field", Change::added},
        {"old_field", Change::removed}}},
      {fresh_id, {{"go", Change::same}}},
      {gone_id, {}},
      {keep_id, {{"a", Change::same}}},
      {"file:" + main_file, {{"main", Change::same}}},
      {core, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const graph::ModuleView* module = module_in(view, c.id);
    // Checks the pointer before the code, so an absent node fails here and is not dereferenced.
    ASSERT_TRUE(module && module->code);
    Members members;
    for (const MemberView& member : module->code->members) members.emplace_back(member.name, member.change);
    EXPECT_EQ(members, c.members);
  }
  // Gone exists only before the change, so its word and file have to come from that end.
  const NodeCode& gone = *module_in(view, gone_id)->code;
  EXPECT_EQ(gone.word, "struct");
  EXPECT_EQ(gone.file, lib);
}

// An edge to a type in another module ends at that module's node: App to Engine becomes App to
// core, and App to Novel becomes App to the new crate. Edges are expected in order of from and
// then to, with "cargo:" ids ahead of "type:" ids.
TEST(Inside, EdgesCarryTheirKindAndNeverACycle) {
  graph::View view = Ends().inside(app);
  struct Case {
    std::string from;
    std::string to;
    Change change;
    EdgeKind kind;
  };
  // Keep's new use of Placed joins two nodes that stay the same, so it is the
  // same too; App and Keep use each other, which marks no cycle.
  const std::vector<Case> cases = {
      {"file:" + main_file, app_id, Change::same, EdgeKind::uses}, {app_id, core, Change::same, EdgeKind::implements},
      {app_id, fresh_crate, Change::added, EdgeKind::uses},        {app_id, keep_id, Change::same, EdgeKind::uses},
      {gone_id, keep_id, Change::removed, EdgeKind::uses},         {keep_id, app_id, Change::same, EdgeKind::uses},
      {keep_id, placed_id, Change::same, EdgeKind::uses},
  };
  ASSERT_EQ(view.edges.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const graph::EdgeView& edge = view.edges[i];
    SCOPED_TRACE(c.from + ">" + c.to);
    EXPECT_EQ(edge.from, c.from);
    EXPECT_EQ(edge.to, c.to);
    EXPECT_EQ(edge.change, c.change);
    EXPECT_EQ(edge.kind, c.kind);
    EXPECT_FALSE(edge.cycle);
    EXPECT_FALSE(edge.unstable);
  }
  // Only App to the new crate counts as added and only Gone to Keep as removed. Keep to Placed is
  // new in the after end but is marked the same, so it stays out of the count.
  EXPECT_EQ(view.summary.edges_added, 1u);
  EXPECT_EQ(view.summary.edges_removed, 1u);
}

TEST(Inside, FindingsThatNameItsNodes) {
  // modules is set to a name that is no node here, so the expected lists can only come from nodes.
  auto made = [](graph::Status status, std::vector<std::string> nodes) {
    return graph::Finding{.kind = graph::FindingKind::concrete_dependency,
                          .status = status,
                          .modules = {"elsewhere"},
                          .message = "m",
                          .nodes = std::move(nodes),
                          .at = graph::Place{.path = lib, .line = 3, .text = std::nullopt},
                          .fix = "f"};
  };
  // Five go in and three come out. The finding that names only Engine, a type outside app, is
  // dropped, and so is the one with no nodes.
  std::vector<graph::Finding> findings = {
      made(graph::Status::new_, {app_id, engine_id}),
      made(graph::Status::new_, {engine_id}),
      made(graph::Status::new_, {}),
      made(graph::Status::kept, {keep_id, keep_id, "type:nowhere#X"}),
      // Gone and OldCore exist only before the change.
      made(graph::Status::resolved, {gone_id, old_core_id}),
  };
  graph::View view = Ends().inside(app, findings);
  struct Case {
    graph::Status status;
    std::vector<std::string> modules;
  };
  // Each type of app stands for itself and a type elsewhere is replaced by its module, so App and
  // Engine give App and core. The kept finding names Keep twice plus an unknown id, and Keep is
  // left once. OldCore can be placed in core only through the before end.
  const std::vector<Case> cases = {
      {graph::Status::new_, {app_id, core}},
      {graph::Status::kept, {keep_id}},
      {graph::Status::resolved, {gone_id, core}},
  };
  ASSERT_EQ(view.findings.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(view.findings[i].status, cases[i].status);
    EXPECT_EQ(view.findings[i].modules, cases[i].modules);
    EXPECT_EQ(view.findings[i].message, "m");
    EXPECT_EQ(view.findings[i].fix, "f");
    EXPECT_EQ(view.findings[i].at->line, 3u);
  }
  // The nodes list passes through as given, with its repeat and its unknown id; only modules is
  // rewritten.
  EXPECT_EQ(view.findings[1].nodes, (std::vector<std::string>{keep_id, keep_id, "type:nowhere#X"}));
  // Counts the findings left in the view: two more new ones went in and were dropped.
  EXPECT_EQ(view.summary.new_findings, 1u);
}

TEST(Inside, ACrateTheChangeAddsShowsEveryNodeAddedAndItsMembersSame) {
  Ends ends;
  // Relies on Novel still being the last type after sealing. Ends is a named object here so that
  // the graph can be edited before the view is made.
  ends.after_code.types.back().members = {method("read"), field("count")};
  graph::View view = ends.inside(fresh_crate);
  // The view holds Novel and the app crate, which is there as an outside node because App uses
  // Novel. App's other neighbours do not appear.
  ASSERT_EQ(view.modules.size(), 2u);
  EXPECT_EQ(view.modules[0].id, app);
  EXPECT_EQ(view.modules[0].change, Change::same);  // the project had it before
  EXPECT_EQ(view.modules[1].id, novel_id);
  EXPECT_EQ(view.modules[1].change, Change::added);

  // The node's code as the window's command writes it.
  std::string text;
  graph::view::write(text, *view.modules[1].code);
  EXPECT_EQ(text,
            R"({"word":"struct","abstract":false,"visibility":"public","file":"crates/new/src/lib.rs","line":1,)"
            R"("members":[{"name":"read","kind":"method","visibility":"public","abstract":false,"change":"same"},)"
            R"({"name":"count","kind":"field","visibility":"public","abstract":false,"change":"same"}],)"
            R"("outside":false})");
}

// The finding names App, a node that exists, so an empty findings list shows that the unknown
// module alone rules it out. The ids tried are an unknown crate, the empty string and a type's id,
// which is a node but not a module.
TEST(Inside, AModuleIdThatNamesNoModuleGivesAnEmptyView) {
  std::vector<graph::Finding> findings = {{.kind = graph::FindingKind::cycle,
                                           .status = graph::Status::new_,
                                           .modules = {app},
                                           .message = "m",
                                           .nodes = {app_id},
                                           .at = std::nullopt,
                                           .fix = std::nullopt}};
  for (std::string_view id : {std::string_view("cargo:nothing"), std::string_view(""), std::string_view(app_id)}) {
    SCOPED_TRACE(id);
    graph::View view = Ends().inside(id, findings);
    EXPECT_TRUE(view.modules.empty() && view.edges.empty() && view.findings.empty() && view.repositories.empty());
    // The summary must equal a default one, so the new finding is not counted either.
    EXPECT_EQ(view.summary, graph::Summary{});
  }
}

}  // namespace
}  // namespace qv_arch::code::inside
