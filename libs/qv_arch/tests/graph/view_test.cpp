/*
 * Checks the view that compares two graphs, before and after a change, and the JSON it is written
 * as. Most tests build small graphs, pass both ends to `view::view`, and look up modules, edges
 * and findings in the result. An item's change or status comes from which end holds it: the after
 * end alone gives added or new, the before end alone removed or resolved, though an unstable
 * dependency that disappears leaves no finding. The last two tests fill the structures by hand to
 * pin the exact text and JSON values.
 */
#include "qv_arch/graph/view.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace qv_arch::graph {
namespace {

// The id doubles as the folder, so a path such as "b/src/lib.rs" belongs to module "b". An empty
// name falls back to the id, which then also appears in the messages.
Module named_module(std::string id, std::string name = "", Kind kind = Kind::library) {
  return {.id = id,
          .name = name.empty() ? id : name,
          .dir = id,
          .build_file = id + "/Cargo.toml",
          .kind = kind,
          .ecosystem = Ecosystem::cargo};
}

Graph graph_of(std::vector<Module> modules, std::vector<Edge> edges) {
  return Graph::new_(std::move(modules), std::move(edges));
}

// For graphs where names, kinds and folders do not matter: each module is a library named by its
// id.
Graph plain(std::vector<std::string> ids, std::vector<Edge> edges) {
  std::vector<Module> modules;
  for (auto& id : ids) modules.push_back(named_module(id));
  return graph_of(std::move(modules), std::move(edges));
}

// The reference points into `view`, so the view must be a named variable that outlives it. A
// missing id throws with that id as the text, which fails the test where it stands.
const ModuleView& module_in(const View& view, std::string_view id) {
  for (const auto& m : view.modules)
    if (m.id == id) return m;
  throw std::out_of_range(std::string(id));
}

// Finds dependencies made for the tests too, as they stand in the same list. The reference lives
// as long as the view, and a missing edge throws.
const EdgeView& edge_in(const View& view, std::string_view from, std::string_view to) {
  for (const auto& e : view.edges)
    if (e.from == from && e.to == to) return e;
  throw std::out_of_range(std::string(from) + ">" + std::string(to));
}

// Keeps the view's order, so comparing with a list of strings also checks how findings are sorted.
// An entry reads "cycle kept: A, b and c depend on each other".
std::vector<std::string> findings_of(const View& view) {
  std::vector<std::string> out;
  for (const auto& f : view.findings) out.push_back(fmt::format("{} {}: {}", name(f.kind), name(f.status), f.message));
  return out;
}

TEST(View, ListedNames) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  };
  const std::vector<Case> cases{{{}, ""},
                                {{"a"}, "a"},
                                {{"a", "b"}, "a and b"},
                                {{"a", "b", "c"}, "a, b and c"},
                                {{"a", "b", "c", "d"}, "a, b, c and d"}};
  for (const auto& c : cases) EXPECT_EQ(view::listed(c.names), c.expected);
}

TEST(View, OneGraphAtBothEndsKeepsEverything) {
  // Each module reaches the other two, so this is one cycle of three and not several cycles of
  // two.
  Graph graph = plain({"a", "b", "c"}, {{"a", "b"}, {"b", "a"}, {"c", "a"}, {"a", "c"}, {"b", "c"}});
  // Changes the name and leaves the id, which shows that messages speak of names: "A, b and c".
  graph.modules[0].name = "A";
  Graph stable = plain({"p", "q", "r"}, {{"p", "q"}, {"q", "r"}});  // r (I 0) <- q (I 0.5) <- p (I 1)
  // f has one edge in and one out, I 0.5; t has one in and two out, I 0.67. So f leans on
  // something less stable, the one finding of this graph.
  Graph unstable = plain({"f", "t", "x", "y", "z"}, {{"f", "t"}, {"x", "f"}, {"t", "y"}, {"t", "z"}});
  for (const Graph* g : {&graph, &stable, &unstable}) {
    View seen = view::view(*g, *g, {});
    for (const auto& m : seen.modules) EXPECT_EQ(m.change, Change::same) << m.id;
    for (const auto& e : seen.edges) EXPECT_EQ(e.change, Change::same) << e.from << ">" << e.to;
    for (const auto& f : seen.findings) EXPECT_EQ(f.status, Status::kept) << f.message;
    EXPECT_EQ(seen.summary.new_findings, 0u);
    EXPECT_EQ(seen.summary.before, seen.summary.after);
  }
  View cycle = view::view(graph, graph, {});
  EXPECT_EQ(findings_of(cycle), (std::vector<std::string>{"cycle kept: A, b and c depend on each other"}));
  EXPECT_EQ(view::view(unstable, unstable, {}).findings.size(), 1u);

  // A touched path makes its module changed, through either end.
  std::vector<std::string> touched{"b/src/lib.rs"};
  View touched_view = view::view(graph, graph, touched);
  EXPECT_EQ(module_in(touched_view, "b").change, Change::changed);
  EXPECT_EQ(module_in(touched_view, "c").change, Change::same);
  EXPECT_EQ(touched_view.summary.modules_changed, 1u);
}

TEST(View, WhatTheChangeDidToModulesAndEdges) {
  Graph before = graph_of({named_module("a"), named_module("b"), named_module("gone")}, {{"a", "b"}, {"gone", "b"}});
  Graph after = graph_of({named_module("a", "renamed"), named_module("b"), named_module("new")}, {{"a", "b"}, {"new", "a"}});
  // Places are keyed by the ids of the edge as "from>to".
  before.places["gone>b"] = {"gone/Cargo.toml", 7, std::nullopt};
  after.places["new>a"] = {"new/Cargo.toml", 3, "a = { path = \"../a\" }"};
  // The graph holds the id "a" here. The view gives that id as `code_of_id` and the module's name
  // at this end, "renamed", as `code_of`.
  after.code_of["new"] = "a";
  View seen = view::view(before, after, {});
  // No path was touched; the new name alone makes the module changed, and the view shows the name
  // of the after end.
  EXPECT_EQ(module_in(seen, "a").change, Change::changed);
  EXPECT_EQ(module_in(seen, "a").name, "renamed");
  EXPECT_EQ(module_in(seen, "b").change, Change::same);
  EXPECT_EQ(module_in(seen, "new").change, Change::added);
  EXPECT_EQ(module_in(seen, "new").code_of, "renamed");
  EXPECT_EQ(module_in(seen, "new").code_of_id, "a");
  const ModuleView& gone = module_in(seen, "gone");
  EXPECT_EQ(gone.change, Change::removed);
  EXPECT_FALSE(gone.after);
  // The metrics of the before end: nothing depends on gone and it depends on b, so 0 in, 1 out and
  // 1 / 1 = 1.0.
  EXPECT_EQ(gone.before, (Metrics{0, 1, 1.0}));
  EXPECT_EQ(gone.level, 1u);  // above b in the union of both ends
  // new depends on a, and a on b, which makes two steps.
  EXPECT_EQ(module_in(seen, "new").level, 2u);
  EXPECT_EQ(edge_in(seen, "gone", "b").change, Change::removed);
  EXPECT_EQ(edge_in(seen, "gone", "b").at, (Place{"gone/Cargo.toml", 7, std::nullopt}));
  EXPECT_EQ(edge_in(seen, "new", "a").change, Change::added);
  EXPECT_EQ(edge_in(seen, "a", "b").change, Change::same);
  EXPECT_FALSE(edge_in(seen, "a", "b").at);
  const Summary& s = seen.summary;
  // Modules, edges and cycles. One module and one edge came and one of each went, so the totals
  // are equal and the counts below are what shows the change.
  EXPECT_EQ(s.before, (Counts{3, 2, 0}));
  EXPECT_EQ(s.after, (Counts{3, 2, 0}));
  EXPECT_EQ(std::vector<std::uint64_t>(
                {s.modules_added, s.modules_removed, s.modules_changed, s.edges_added, s.edges_removed}),
            (std::vector<std::uint64_t>{1, 1, 1, 1, 1}));
}

// Tests and examples are measured within the whole graph, apps and libraries
// without them; an edge to a test is drawn but never unstable nor in a cycle.
TEST(View, TestsAndExamplesStayOutOfTheMainGraph) {
  // Counting the test module, lib and tests would form a cycle through their two edges.
  Graph graph = graph_of({named_module("lib"), named_module("core"), named_module("tests", "", Kind::test), named_module("demo", "", Kind::example)},
                         {{"lib", "core"}, {"tests", "lib"}, {"lib", "tests"}, {"demo", "lib"}});
  View seen = view::view(graph, graph, {});
  // The edge to core is the one that counts here, 0 in and 1 out. With tests and demo counted, lib
  // would have 2 in and 2 out.
  EXPECT_EQ(module_in(seen, "lib").after, (Metrics{0, 1, 1.0}));
  // Measured in the whole graph: lib depends on tests and tests on lib, so 1 / (1 + 1) = 0.5.
  EXPECT_EQ(module_in(seen, "tests").after, (Metrics{1, 1, 0.5}));
  EXPECT_EQ(module_in(seen, "demo").after, (Metrics{0, 1, 1.0}));
  EXPECT_FALSE(edge_in(seen, "lib", "tests").cycle);
  EXPECT_FALSE(edge_in(seen, "lib", "tests").unstable);
  // Staying out of the metrics does not hide an edge: the four are still listed.
  EXPECT_EQ(seen.edges.size(), 4u);
  EXPECT_TRUE(seen.findings.empty());
  EXPECT_EQ(seen.summary.after.cycles, 0u);
}

TEST(View, DependenciesForTheTestsStandApart) {
  // Maven's test scope: yaml uses json in its tests only.
  Graph before = plain({"json", "yaml", "xml"}, {});
  // A pair of from and to, kept apart from the graph's edges, which are empty at both ends.
  before.also_declared.emplace("xml", "json");
  Graph after = plain({"json", "yaml", "xml"}, {});
  after.also_declared.emplace("yaml", "json");
  View seen = view::view(before, after, {});
  struct Case {
    const char* from;
    Change change;
  };
  // The pair is in the before end for xml and in the after end for yaml, so the change is worked
  // out as for other edges.
  for (const auto& c : {Case{"xml", Change::removed}, Case{"yaml", Change::added}}) {
    const auto& edge = edge_in(seen, c.from, "json");
    EXPECT_TRUE(edge.test) << c.from;
    EXPECT_EQ(edge.change, c.change) << c.from;
    EXPECT_FALSE(edge.cycle || edge.unstable) << c.from;
  }
  // An edge for the tests adds nothing to the coupling, nor to the summary's edge counts below.
  EXPECT_EQ(module_in(seen, "yaml").after, (Metrics{0, 0, 0.0}));
  EXPECT_EQ(seen.summary.edges_added, 0u);
  EXPECT_EQ(seen.summary.edges_removed, 0u);
  std::string text;
  view::write_edges_entry(text, "edges", seen.edges);
  // Searches for the one entry, as the list also holds the removed edge of xml. The "test" key
  // shows up here, while the edges in `TextForms` without the flag are written without it.
  EXPECT_NE(text.find(R"({"from":"yaml","to":"json","change":"added","cycle":false,"unstable":false,"test":true})"),
            std::string::npos)
      << text;
}

// The findings a view of two ends shows, as `findings_of` words them.
struct EndsCase {
  // The graphs are held by reference, so they must be named variables that live until
  // `expect_findings` returns.
  const char* name;
  const Graph& before;
  const Graph& after;
  std::vector<std::string> findings;
};

void expect_findings(std::span<const EndsCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(findings_of(view::view(c.before, c.after, {})), c.findings) << c.name;
}

TEST(View, ANameSeveralModulesCarryIsAFinding) {
  const Ambiguity linked{.from = "app", .name = "core", .modules = {"lib", "old"}, .at = {"app/CMakeLists.txt", 2, {}}};
  Graph none = plain({"app", "lib", "old"}, {});
  // The told graph is a copy that differs by the one record, so the finding can come from nothing
  // else.
  Graph told = none;
  told.ambiguous.push_back(linked);
  // A new or kept finding counts and names the modules that share the name. The resolved one says
  // "several" and lists none.
  const EndsCase cases[] = {
      {"a new link", none, told,
       {"ambiguous-name new: app links core, a name that 2 modules carry (lib and old): the dependency is left out"}},
      {"a link kept", told, told,
       {"ambiguous-name kept: app links core, a name that 2 modules carry (lib and old): the dependency is left out"}},
      {"a link gone", told, none, {"ambiguous-name resolved: app no longer links core, a name that several modules carried"}},
  };
  expect_findings(cases);
  const auto finding = view::view(none, told, {}).findings.at(0);
  // The module that links comes first, then those that carry the name.
  EXPECT_EQ(finding.modules, (std::vector<std::string>{"app", "lib", "old"}));
  EXPECT_EQ(finding.at, linked.at);
}

TEST(View, ABuildFileReadInPartIsSaid) {
  // The two records differ in their cause alone. The file lies in no module's folder, so the
  // modules named in the finding must come from the record.
  const PartRead work{.file = "aaa/CMakeLists.txt", .why = Cut::work, .modules = {"lib"}};
  const PartRead values{.file = "aaa/CMakeLists.txt", .why = Cut::values, .modules = {"lib"}};
  Graph none = plain({"app", "lib"}, {});
  Graph cut = none;
  cut.read_in_part.push_back(work);
  Graph capped = none;
  capped.read_in_part.push_back(values);
  const std::string by_work =
      "aaa/CMakeLists.txt was read only in part: its reading took more work than one build file may take; "
      "its modules may lack dependencies";
  const std::string by_values =
      "aaa/CMakeLists.txt was read only in part: a value it makes is larger than a reading keeps; "
      "its modules may lack dependencies";
  // A finding is matched across the ends by its file, not by its cause: cut by work before and by
  // a value after is kept, and the message gives the cause of the after end.
  const EndsCase cases[] = {
      {"cut by its work", none, cut, {"read-in-part new: " + by_work}},
      {"cut by a value", none, capped, {"read-in-part new: " + by_values}},
      {"still cut", cut, cut, {"read-in-part kept: " + by_work}},
      {"cut for another reason", cut, capped, {"read-in-part kept: " + by_values}},
      {"read in full", cut, none, {"read-in-part resolved: aaa/CMakeLists.txt is read in full"}},
  };
  expect_findings(cases);
  const auto finding = view::view(none, cut, {}).findings.at(0);
  EXPECT_EQ(finding.modules, (std::vector<std::string>{"lib"}));
  // The place is the file as a whole, so it has no line and no text.
  EXPECT_EQ(finding.at, (Place{.path = "aaa/CMakeLists.txt", .line = std::nullopt, .text = std::nullopt}));
}

TEST(View, ABlockPickingProjectsByAnUnreadConditionIsSaid) {
  Graph none = plain({"app", "lib"}, {});
  Graph picked = none;
  // The third cause, with a message of its own and, checked below, advice on how to write the
  // block so that it can be read.
  picked.read_in_part.push_back({.file = "build.gradle", .why = Cut::condition, .modules = {"app", "lib"}});
  const auto finding = view::view(none, picked, {}).findings.at(0);
  EXPECT_EQ(finding.message,
            "build.gradle was read only in part: a block of it picks the projects it configures by a condition that "
            "cannot be read; its modules may lack dependencies");
  EXPECT_EQ(finding.fix,
            "pick the projects by their names (==, !=, in [...], startsWith) or list them with project(...)");
  EXPECT_EQ(finding.modules, (std::vector<std::string>{"app", "lib"}));
}

// A graph in which f has afferent and efferent couplings (fa, fe), t has
// (ta, te), and f depends on t; the other couplings come from leaves.
Graph coupled(std::uint64_t fa, std::uint64_t fe, std::uint64_t ta, std::uint64_t te) {
  // The edge f -> t is already one of the outgoing edges of f and one of the incoming edges of t.
  // The loops for `fe` and `ta` therefore start at 1, and both numbers must be at least 1 for the
  // counts to come out as asked.
  std::vector<std::string> ids{"f", "t"};
  std::vector<Edge> edges{{"f", "t"}};
  // Adds the module and hands back its id, so an edge can be written in one go and no edge names a
  // module that is absent.
  auto leaf = [&](std::string id) {
    ids.push_back(id);
    return id;
  };
  for (std::uint64_t at = 0; at < fa; ++at) edges.push_back({leaf(fmt::format("fa{:02}", at)), "f"});
  for (std::uint64_t at = 1; at < fe; ++at) edges.push_back({"f", leaf(fmt::format("fe{:02}", at))});
  for (std::uint64_t at = 1; at < ta; ++at) edges.push_back({leaf(fmt::format("ta{:02}", at)), "t"});
  for (std::uint64_t at = 0; at < te; ++at) edges.push_back({"t", leaf(fmt::format("te{:02}", at))});
  return plain(ids, edges);
}

TEST(View, UnstableDependencyWithinItsTolerance) {
  struct Case {
    const char* name;
    Graph graph;
    bool unstable;
    std::string message;
  };
  // Instability is outgoing / (incoming + outgoing). In the first case f has 2 / (3 + 2) = 0.40
  // and t has 1 / (1 + 1) = 0.50, and that gap of 0.1 is reported. In the second t has 13 / (9 +
  // 13), about 0.59, and a gap of 0.09 is still tolerated. Equal values, or leaning on something
  // more stable, give nothing.
  const std::vector<Case> cases{
      {"0.4 on 0.5", coupled(3, 2, 1, 1), true,
       "f (I 0.40) depends on t (I 0.50), which is less stable: it changes for more reasons"},
      {"0.5 on 0.59", coupled(1, 1, 9, 13), false, ""},
      {"0.5 on 0.67", coupled(1, 1, 1, 2), true,
       "f (I 0.50) depends on t (I 0.67), which is less stable: it changes for more reasons"},
      {"0.5 on 0.5", coupled(1, 1, 1, 1), false, ""},
      {"1.0 on 0.0", coupled(0, 1, 1, 0), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    View seen = view::view(c.graph, c.graph, {});
    EXPECT_EQ(edge_in(seen, "f", "t").unstable, c.unstable);
    std::vector<std::string> messages;
    // Looks at the edge between f and t alone; the leaves are there to set the numbers.
    for (const auto& f : seen.findings)
      if (f.kind == FindingKind::unstable_dependency && f.modules == std::vector<std::string>{"f", "t"})
        messages.push_back(f.message);
    // A stable case expects an empty list, so the flag on the edge and the finding must agree both
    // ways.
    EXPECT_EQ(messages, c.unstable ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
}

TEST(View, StatusesAcrossTheEnds) {
  // The cycle grows from {a, b} to {a, b, c}. Cycles are matched by their whole set of members, so
  // this is one new and one resolved cycle, not a kept one. The new one is listed first.
  Graph before = graph_of({named_module("a", "A"), named_module("b", "B"), named_module("c", "C")}, {{"a", "b"}, {"b", "a"}});
  Graph after = graph_of({named_module("a", "A"), named_module("b", "B"), named_module("c", "C")}, {{"a", "b"}, {"b", "c"}, {"c", "a"}});
  View seen = view::view(before, after, {});
  EXPECT_EQ(findings_of(seen), (std::vector<std::string>{"cycle new: A, B and C depend on each other",
                                                         "cycle resolved: A and B no longer depend on each other"}));
  EXPECT_EQ(seen.findings[0].modules, (std::vector<std::string>{"a", "b", "c"}));
  // The resolved cycle does not count.
  EXPECT_EQ(seen.summary.new_findings, 1u);
  EXPECT_EQ(seen.summary.before.cycles, 1u);
  EXPECT_TRUE(edge_in(seen, "b", "a").cycle);  // removed, but in a cycle before
  // The edge is new, and its cycle exists in the after end alone; the flag is set if either end
  // has the edge in a cycle.
  EXPECT_TRUE(edge_in(seen, "c", "a").cycle);

  // The same unstable edge is kept when the before end had it unstable too,
  // new when the edge, or its lean towards the less stable, is new.
  Graph was_stable = plain({"f", "t", "x"}, {{"f", "t"}, {"x", "f"}});
  // The edge f -> t is the same as before, but y and z raise t to 2 / 3. The finding is new though
  // the edge is not.
  Graph now_unstable = plain({"f", "t", "x", "y", "z"}, {{"f", "t"}, {"x", "f"}, {"t", "y"}, {"t", "z"}});
  View leaned = view::view(was_stable, now_unstable, {});
  ASSERT_EQ(leaned.findings.size(), 1u);
  EXPECT_EQ(leaned.findings[0].status, Status::new_);
  View kept = view::view(now_unstable, now_unstable, {});
  ASSERT_EQ(kept.findings.size(), 1u);
  EXPECT_EQ(kept.findings[0].status, Status::kept);
  // An unstable dependency that goes away leaves no resolved finding.
  EXPECT_TRUE(view::view(now_unstable, was_stable, {}).findings.empty());
}

TEST(View, TextForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Works for each type that has a `view::write` overload; the writers append to the string they
  // are given.
  auto text = [](const auto& value) {
    std::string out;
    view::write(out, value);
    return out;
  };
  // The quotes in the message have to come out escaped. Without nodes, place and fix, a finding is
  // written without those keys, not with empty ones.
  Finding bare{.kind = FindingKind::cycle, .status = Status::resolved, .modules = {"a", "b"}, .message = "a \"q\""};
  Finding full{.kind = FindingKind::unused_dependency,
               .status = Status::new_,
               .modules = {"a"},
               .message = "m",
               .nodes = {"type:x#T"},
               .at = Place{"a/Cargo.toml", 4, std::nullopt},
               .fix = "f"};
  // A removed module has no metrics at the after end, which is written as "after":null and not
  // left out.
  ModuleView module{.id = "cargo:a",
                    .name = "a",
                    .dir = "a",
                    .kind = Kind::app,
                    .ecosystem = Ecosystem::cargo,
                    .change = Change::removed,
                    .level = 2,
                    .before = Metrics{1, 1, 0.5}};
  // Keeps "removed" while the metrics move to the after end. No real view is needed for this: the
  // writer puts down the fields as they stand and does not check that they fit together.
  ModuleView coded = module;
  coded.before.reset();
  coded.after = Metrics{0, 0, 0.0};
  // What is not set here is still written, from the defaults: "abstract":false,
  // "visibility":"public" and "outside":false.
  coded.code = code::inside::NodeCode{.word = "struct",
                                      .file = "a/x.rs",
                                      .line = 9,
                                      .members = {{.name = "go",
                                                   .kind = code::MemberKind::function,
                                                   .visibility = code::Visibility::private_,
                                                   .change = Change::added}}};
  coded.code_of = "b";
  coded.code_of_id = "cargo:b";
  EdgeView edge{.from = "a", .to = "b", .change = Change::added, .cycle = true};
  EdgeView placed = edge;
  // Path and text without a line, so the "line" key has to be missing.
  placed.at = Place{"a/Cargo.toml", std::nullopt, "b"};
  placed.kind = code::resolve::EdgeKind::implements;
  // The texts are compared whole, so the order of the keys counts, as does the decimal in 0.0. In
  // the name that is not UTF-8, the byte \xff becomes U+FFFD, the three bytes ef bf bd, which
  // keeps the output valid JSON.
  const std::vector<Case> cases{
      {"a finding without nodes, place or fix", text(bare),
       R"({"kind":"cycle","status":"resolved","modules":["a","b"],"message":"a \"q\""})"},
      {"a finding with all", text(full),
       R"({"kind":"unused-dependency","status":"new","modules":["a"],"message":"m","nodes":["type:x#T"],)"
       R"("at":{"path":"a/Cargo.toml","line":4},"fix":"f"})"},
      {"a removed module", text(module),
       R"({"id":"cargo:a","name":"a","kind":"app","ecosystem":"cargo","dir":"a","change":"removed","level":2,)"
       R"("before":{"ca":1,"ce":1,"instability":0.5},"after":null})"},
      {"a module with its code", text(coded),
       R"({"id":"cargo:a","name":"a","kind":"app","ecosystem":"cargo","dir":"a","change":"removed","level":2,)"
       R"("before":null,"after":{"ca":0,"ce":0,"instability":0.0},)"
       R"("code":{"word":"struct","abstract":false,"visibility":"public","file":"a/x.rs","line":9,"members":[)"
       R"({"name":"go","kind":"function","visibility":"private","abstract":false,"change":"added"}],"outside":false},)"
       R"("codeOf":"b","codeOfId":"cargo:b"})"},
      {"an edge", text(edge), R"({"from":"a","to":"b","change":"added","cycle":true,"unstable":false})"},
      {"an edge with place and kind", text(placed),
       R"({"from":"a","to":"b","change":"added","cycle":true,"unstable":false,"at":{"path":"a/Cargo.toml","text":"b"},)"
       R"("kind":"implements"})"},
      {"a name that is not UTF-8", text(Place{"a/\xff.rs", std::nullopt, std::nullopt}),
       "{\"path\":\"a/\xef\xbf\xbd.rs\"}"},
      {"control characters", text(Place{"a\tb\n", std::nullopt, std::nullopt}), R"({"path":"a\tb\n"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;

  // Two modules in a cycle, of which only a is left. Both edges go and both modules keep level 0,
  // as the level comes from the two ends together. The metrics of a fall from 0.5 to 0.0, yet its
  // change stays "same": coupling alone does not make a module changed.
  View seen = view::view(plain({"a", "b"}, {{"a", "b"}, {"b", "a"}}), plain({"a"}, {}), {});
  // Set by hand, as the call above is given two graphs and no repositories. They come last in the
  // text.
  seen.repositories = {"", "sub"};
  EXPECT_EQ(
      view::to_text(seen),
      R"({"modules":[)"
      R"({"id":"a","name":"a","kind":"library","ecosystem":"cargo","dir":"a","change":"same","level":0,)"
      R"("before":{"ca":1,"ce":1,"instability":0.5},"after":{"ca":0,"ce":0,"instability":0.0}},)"
      R"({"id":"b","name":"b","kind":"library","ecosystem":"cargo","dir":"b","change":"removed","level":0,)"
      R"("before":{"ca":1,"ce":1,"instability":0.5},"after":null}],)"
      R"("edges":[{"from":"a","to":"b","change":"removed","cycle":true,"unstable":false},)"
      R"({"from":"b","to":"a","change":"removed","cycle":true,"unstable":false}],)"
      R"("findings":[{"kind":"cycle","status":"resolved","modules":["a","b"],)"
      R"("message":"a and b no longer depend on each other"}],)"
      R"("summary":{"before":{"modules":2,"edges":2,"cycles":1},"after":{"modules":1,"edges":0,"cycles":0},)"
      R"("modulesAdded":0,"modulesRemoved":1,"modulesChanged":0,"edgesAdded":0,"edgesRemoved":2,"newFindings":0},)"
      R"("repositories":["","sub"]})");

  // Each of these writers appends a key and its value without a comma, so the caller separates
  // them. An absent place or metrics becomes null here, unlike the place of a finding, whose key
  // is dropped.
  std::string entries;
  view::write_optional_metrics_entry(entries, "m", std::nullopt);
  entries += ',';
  view::write_kind_entry(entries, "k", FindingKind::changes_together);
  entries += ',';
  view::write_optional_place_entry(entries, "p", std::nullopt);
  entries += ',';
  view::write_counts_entry(entries, "c", Counts{1, 2, 3});
  entries += ',';
  // A type local to this test, which shows that the writer takes any type with these four fields.
  // Renaming one of them breaks the build here.
  struct Hot {
    std::string path;
    std::uint32_t churn;
    std::uint32_t complexity;
    std::uint64_t score;
  };
  view::write_hotspots_entry(entries, "hotspots", std::vector<Hot>{{"a.rs", 2, 3, 6}, {"b.rs", 1, 1, 1}});
  EXPECT_EQ(
      entries,
      R"("m":null,"k":"changes-together","p":null,"c":{"modules":1,"edges":2,"cycles":3},)"
      R"("hotspots":[{"path":"a.rs","churn":2,"complexity":3,"score":6},{"path":"b.rs","churn":1,"complexity":1,"score":1}])");
}

// Values are mostly compared as parsed JSON, where the order of the keys does not count; the text
// forms above pin the order.
TEST(View, ValueForms) {
  Finding bare{.kind = FindingKind::against_layers, .status = Status::kept, .modules = {"a"}, .message = "m"};
  EXPECT_EQ(view::to_value(bare),
            nlohmann::json::parse(R"({"kind":"against-layers","status":"kept","modules":["a"],"message":"m"})"));
  // Starts from the bare finding, so the three keys checked below come from the three fields set
  // here.
  Finding full = bare;
  full.nodes = {"n"};
  full.at = Place{"p", 1, "t"};
  full.fix = "f";
  EXPECT_EQ(view::to_value(full)["at"], nlohmann::json::parse(R"({"path":"p","line":1,"text":"t"})"));
  EXPECT_EQ(view::to_value(full)["nodes"], nlohmann::json::parse(R"(["n"])"));
  EXPECT_EQ(view::to_value(full)["fix"], "f");
  // The fields not named start at zero, and zeros are written too: a reader finds each counter in
  // every summary.
  Summary summary{.before = {1, 2, 3}, .modules_added = 4, .new_findings = 5};
  EXPECT_EQ(
      view::to_value(summary),
      nlohmann::json::parse(R"({"before":{"modules":1,"edges":2,"cycles":3},"after":{"modules":0,"edges":0,"cycles":0},
              "modulesAdded":4,"modulesRemoved":0,"modulesChanged":0,"edgesAdded":0,"edgesRemoved":0,"newFindings":5})"));
  EXPECT_EQ(view::to_value(Metrics{1, 3, 0.75}).dump(), R"({"ca":1,"ce":3,"instability":0.75})");
  EXPECT_EQ(view::to_value(Change::same), "same");
  // The enumerator ends in an underscore because `new` is a C++ keyword; the written word has
  // none.
  EXPECT_EQ(view::to_value(Status::new_), "new");
  EXPECT_EQ(view::to_value(Kind::example), "example");
}

}  // namespace
}  // namespace qv_arch::graph
