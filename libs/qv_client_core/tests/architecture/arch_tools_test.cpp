/*
 * Checks the helpers shared by the architecture tools, then the answer to whether one module may
 * depend on another. Small builders turn short names into module graphs, view modules and code
 * graphs; they derive ids from those names in one way, so a node, an edge and an expected value
 * written apart still meet. Code graphs with edges pass through finished before a helper reads
 * them, because they need their final order and the index by target. Most tests run a table of
 * cases against one graph and print the failing input. The would_report tests share a fixture
 * holding a before and an after graph, the view made from both, and the ends that refer to them.
 */
#include "qv_client_core/architecture/arch_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/graph/view.hpp"

namespace qv_client_core::architecture::tools {
namespace {

using qv_arch::code::resolve::CodeEdge;
using qv_arch::code::resolve::EdgeKind;
using qv_arch::code::resolve::FileNode;
using qv_arch::code::resolve::TypeNode;
using qv_arch::graph::Kind;

// Module "x" has the id "cargo:x", the name "x" and the folder "x".
std::string id(std::string_view name) { return "cargo:" + std::string(name); }

qv_arch::Module module(const std::string& name, Kind kind = Kind::library) {
  return {.id = id(name), .name = name, .dir = name, .build_file = name + "/Cargo.toml", .kind = kind};
}

// Edges written "a>b".
Graph modules(std::vector<qv_arch::Module> all, std::initializer_list<std::string_view> edges) {
  // An edge text must hold a '>'. Without one, cut is npos and cut + 1 wraps to 0, so both halves
  // would be the whole text and the module would depend on itself.
  std::vector<qv_arch::Edge> declared;
  for (auto edge : edges) {
    auto cut = edge.find('>');
    declared.push_back({id(edge.substr(0, cut)), id(edge.substr(cut + 1))});
  }
  return Graph::new_(std::move(all), std::move(declared));
}

// An empty dir stands for the name, so a module lies in a folder of its own name unless a case
// says otherwise.
ModuleView kind_module_view(const std::string& name, Kind kind = Kind::library, std::string dir = "") {
  return {.id = id(name), .name = name, .dir = dir.empty() ? name : dir, .kind = kind};
}

// The id follows the folder and not the module's id: in "m" and name "Inner" give
// "type:m/src/lib.rs#Inner". An empty folder gives "type:/src/lib.rs#Loose", which type() below
// builds in the same way.
std::string type_of(std::string_view in, std::string_view name) {
  return "type:" + std::string(in) + "/src/lib.rs#" + std::string(name);
}

// An empty folder makes a type that no module owns. The module id is not checked against a view,
// so a case can also name a module the view lacks. The qualified name starts equal to the plain
// one; a case that needs them to differ sets it afterwards.
TypeNode type(std::string_view in, const std::string& name, bool test = false) {
  TypeNode node;
  node.id = type_of(in, name);
  node.name = name;
  node.qualified = name;
  node.module = in.empty() ? "" : id(in);
  node.file = std::string(in) + "/src/lib.rs";
  node.word = "struct";
  node.line = 1;
  node.test = test;
  return node;
}

// The path is given whole and is not derived from the module, so a file can lie at "loose.c" and
// belong to no module.
FileNode module_file(std::string_view in, const std::string& path, bool test = false) {
  return {.id = "file:" + path, .path = path, .module = in.empty() ? "" : id(in), .digest = 1, .test = test};
}

CodeEdge code_use(std::string from, std::string to, EdgeKind kind = EdgeKind::uses) {
  return {.place = {.path = "p", .line = 1, .text = std::nullopt}, .from = std::move(from), .to = std::move(to),
          .kind = kind};
}

// Sorts the nodes and edges and indexes the edges by target, as the resolver leaves a graph.
CodeGraph finished(CodeGraph code) {
  std::ranges::sort(code.types, {}, &TypeNode::id);
  std::ranges::sort(code.files, {}, &FileNode::id);
  // A stable sort by source and target: two edges between the same pair keep the order in which
  // the test wrote them.
  std::ranges::stable_sort(
      code.edges, [](const CodeEdge& a, const CodeEdge& b) { return std::tie(a.from, a.to) < std::tie(b.from, b.to); });
  // Comes after the sorts, since the index is made from the edges as they then stand; sorting or
  // adding edges later would leave it out of step with them.
  code.by_target = qv_arch::code::resolve::target_index(code.edges);
  return code;
}

// An unexpected answer becomes the text "answered" and its JSON, so a case that wanted an error
// fails with the answer in view instead of reading an error that is not there.
std::string error_of(const Answer& answer) { return answer ? std::string("answered ") + answer->dump() : answer.error(); }

TEST(ArchTools, EndsAtReadsTheEndArgument) {
  const Graph before = modules({module("old")}, {});
  const Graph after = modules({module("new")}, {});
  const CodeGraph code;
  // Both ends share one empty code graph; they are told apart below by their name and by the
  // address of their module graph.
  const Ends ends{before, code, after, code, {}};
  struct Case {
    Json args;
    std::string expected;  // the end's name, or the error
  };
  // A missing end, null arguments and an end that is no string fall back to after. A string has to
  // match exactly: a capital letter or a trailing space is refused, and the error repeats it
  // unchanged.
  const std::vector<Case> cases = {
      {Json::object(), "after"},
      {nullptr, "after"},
      {{{"end", 3}}, "after"},
      {{{"end", "after"}}, "after"},
      {{{"end", "before"}}, "before"},
      {{{"end", "After"}}, "no end After; there are after and before"},
      {{{"end", "before "}}, "no end before ; there are after and before"},
  };
  for (const auto& c : cases) {
    auto end = ends.at(c.args);
    if (!end) {
      EXPECT_EQ(end.error(), c.expected) << c.args.dump();
      continue;
    }
    EXPECT_EQ(end->name, c.expected) << c.args.dump();
    // Compares addresses, not contents: the end has to refer to the caller's graph and not to a
    // copy of it.
    EXPECT_EQ(&end->graph, end->name == "before" ? &before : &after);
  }
}

// Gives 0 up to count - 1, so an item's value is also its position and a cut list shows at once
// which items were kept.
Json numbers(std::size_t count) {
  Json items = Json::array();
  for (std::size_t at = 0; at < count; ++at) items.push_back(at);
  return items;
}

// A list as long as the limit stays a plain array; one item more and it becomes an object with the
// first items and the full count. With limit 3, [0,1,2] is unchanged and [0,1,2,3] becomes first
// [0,1,2], total 4. An empty list is not longer than a limit of 0, and a value that is no array
// passes through.
TEST(ArchTools, ListedCutsOnlyLongerLists) {
  EXPECT_EQ(listed(numbers(3), 3), numbers(3));
  EXPECT_EQ(listed(numbers(4), 3), Json({{"first", numbers(3)}, {"total", 4}}));
  EXPECT_EQ(listed(Json::array(), 0), Json::array());
  EXPECT_EQ(listed("text", 0), Json("text"));
  EXPECT_EQ(listed(numbers(4), 3).dump(), R"({"first":[0,1,2],"total":4})");
}

TEST(ArchTools, PageKeepsTheRowsFromTheOffset) {
  struct Case {
    Json value;
    std::size_t offset;
    std::size_t limit;
    Json expected;
  };
  // Eleven rows, 50 to 60 with both ends included: what is left of 61 rows from offset 50, fewer
  // than the limit of 50.
  Json rows_50_to_60 = Json::array();
  for (int at = 50; at < 61; ++at) rows_50_to_60.push_back(at);
  // The plain array survives only when it is empty or when the offset is 0 and all rows fit.
  // Otherwise the answer is an object with offset, shown and total, so a reader can tell that rows
  // are missing. An offset past the end, 7 of 3, shows nothing but still gives the total. A value
  // that is no array is left alone.
  const std::vector<Case> cases = {
      {Json::array(), 0, 10, Json::array()},
      {Json::array(), 5, 0, Json::array()},
      {numbers(3), 0, 3, numbers(3)},
      {numbers(3), 0, 50, numbers(3)},
      {numbers(61), 0, 50, {{"offset", 0}, {"shown", numbers(50)}, {"total", 61}}},
      {numbers(61), 50, 50, {{"offset", 50}, {"shown", rows_50_to_60}, {"total", 61}}},
      {numbers(3), 7, 50, {{"offset", 7}, {"shown", Json::array()}, {"total", 3}}},
      {numbers(3), 0, 0, {{"offset", 0}, {"shown", Json::array()}, {"total", 3}}},
      {Json({{"a", 1}}), 1, 0, Json({{"a", 1}})},
  };
  for (const auto& c : cases) {
    // page changes its argument in place, so each case works on a copy and the original stays for
    // the failure message.
    Json value = c.value;
    page(value, c.offset, c.limit);
    EXPECT_EQ(value, c.expected) << c.value.dump() << " at " << c.offset << " by " << c.limit;
  }
}

TEST(ArchTools, ModuleNamedTakesTheFirstStepThatDecides) {
  View view;
  view.modules = {kind_module_view("Core", Kind::test), kind_module_view("core")};
  // Nine similar names, one more than the eight that the "did you mean" text lists, so the cut
  // shows.
  for (int at = 1; at <= 9; ++at) view.modules.push_back(kind_module_view("part" + std::to_string(at)));
  // This module's name equals another module's id. Asking for "cargo:core" has to give the module
  // with that id, which proves that ids are tried before names.
  view.modules.push_back({.id = "npm:web", .name = "cargo:core", .dir = "web", .kind = Kind::app});
  // The same modules, except that Core now ships as a library. With both of one kind, the kind can
  // no longer decide between Core and core.
  View both_ship = view;
  both_ship.modules[0].kind = Kind::library;

  struct Case {
    const View* view;
    std::string text;
    std::string expected;  // the module's id, or the error
  };
  // The order is id, exact name, then name in any case. "Core" finds the test module because an
  // exact name wins whatever the kind; "CORE" matches two names and takes the one that is no test.
  // When neither is a test, the answer is an error listing both ids and folders. With no match,
  // names sharing text with the question are offered, in both directions: "par" lies in "part1",
  // and "core" lies in "corelib".
  const std::vector<Case> cases = {
      {&view, "cargo:core", "cargo:core"},
      {&view, "npm:web", "npm:web"},
      {&view, "core", "cargo:core"},
      {&view, "Core", "cargo:Core"},
      {&view, "CORE", "cargo:core"},
      {&view, "PART3", "cargo:part3"},
      {&both_ship, "core", "cargo:core"},
      {&both_ship, "CORE",
       "2 modules are called CORE; give one's id (and for a place in it, the id, /, the folder or file): "
       "cargo:Core in Core, cargo:core in core"},
      {&view, "par",
       "no module par; did you mean: part1 (cargo:part1), part2 (cargo:part2), part3 (cargo:part3), part4 "
       "(cargo:part4), part5 (cargo:part5), part6 (cargo:part6), part7 (cargo:part7), part8 (cargo:part8)"},
      {&view, "corelib", "no module corelib; did you mean: Core (cargo:Core), core (cargo:core)"},
      {&view, "zzz", "no module zzz; architecture_find finds modules, folders, files and types by name"},
      {&view, std::string(10000, 'z'),
       "no module " + std::string(10000, 'z') + "; architecture_find finds modules, folders, files and types by name"},
  };
  for (const auto& c : cases) {
    auto found = module_named(*c.view, c.text);
    // The 20-character cut keeps the case with 10,000 letters from flooding the failure message;
    // the comparison itself uses the full text.
    EXPECT_EQ(found ? (*found)->id : found.error(), c.expected) << c.text.substr(0, 20);
  }
}

TEST(ArchTools, ModuleUsesCountsEdgesBetweenModules) {
  CodeGraph code;
  code.types = {type("a", "A"), type("a", "A2"), type("b", "B"), type("", "Loose")};
  // The file is marked as test code, and its edge to A still counts below: module_uses does not
  // leave tests out.
  code.files = {module_file("b", "b/src/main.rs", true)};
  code.edges = {code_use(type_of("a", "A"), type_of("b", "B")),
                code_use(type_of("a", "A2"), type_of("b", "B"), EdgeKind::inherits),
                code_use(type_of("a", "A"), type_of("a", "A2")),
                code_use("file:b/src/main.rs", type_of("a", "A")),
                code_use(type_of("", "Loose"), type_of("a", "A")),
                code_use(type_of("a", "A"), "type:nowhere#X")};
  code = finished(std::move(code));
  // a to b counts 2, one plain use and one inheritance; b to a counts 1, from the file. The edge
  // inside a, the one from a type without a module and the one to an unknown type add nothing.
  const ModuleUses expected = {{{id("a"), id("b")}, 2}, {{id("b"), id("a")}, 1}};
  EXPECT_EQ(module_uses(code), expected);
}

TEST(ArchTools, LayersOfNamesAndPairs) {
  const qv_arch::graph::Texts names = {"a", "b", "c", "d", "x"};
  // Holds the awkward inputs together: a cycle between b and c, a target that is no listed name, a
  // pair from a to itself, and a repeated pair.
  const Pairs pairs = {{"a", "b"}, {"b", "c"}, {"c", "b"}, {"d", "zz"}, {"a", "a"}, {"a", "b"}};
  // A layer is the longest way down. b and c form a cycle and share layer 0, so a stands at 1. The
  // unknown target zz leaves d at 0, and the pair a to a and the duplicate do not lift a any
  // higher. x has no pairs and still gets a layer.
  const qv_arch::graph::TextMap<std::uint64_t> expected = {{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0}, {"x", 0}};
  EXPECT_EQ(layers_of(names, pairs), expected);
  const qv_arch::graph::TextMap<std::uint64_t> chain = {{"a", 2}, {"b", 1}, {"c", 0}};
  EXPECT_EQ(layers_of({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}}), chain);
}

TEST(ArchTools, WayBackIsAShortestWayMetFirst) {
  using Way = std::vector<std::string>;
  struct Case {
    Pairs dependencies;
    std::string start;
    std::string goal;
    Way expected;
  };
  // Among ways of equal length, the order of the pairs decides: with s to p written first the way
  // goes through p, with s to q first through q. A direct pair wins even when it is written last.
  // An empty way means either that the goal cannot be reached or that start and goal are the same,
  // so a caller that cares must tell these apart itself.
  const std::vector<Case> cases = {
      {{{"a", "b"}, {"b", "a"}}, "b", "a", {"b", "a"}},
      {{{"a", "b"}, {"b", "a"}}, "a", "a", {}},
      {{{"s", "p"}, {"s", "q"}, {"p", "g"}, {"q", "g"}}, "s", "g", {"s", "p", "g"}},
      {{{"s", "q"}, {"s", "p"}, {"p", "g"}, {"q", "g"}}, "s", "g", {"s", "q", "g"}},
      {{{"s", "a"}, {"a", "b"}, {"b", "g"}, {"s", "g"}}, "s", "g", {"s", "g"}},
      {{{"a", "b"}}, "b", "a", {}},
      {{}, "a", "b", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(way_back(c.dependencies, c.start, c.goal), c.expected) << c.start;

  View view;
  view.modules = {kind_module_view("a")};
  // An id that the view does not know stays as it is, so a way never loses a step.
  EXPECT_EQ(way_names(view, {id("a"), "npm:b"}), (Way{"a", "npm:b"}));
}

TEST(ArchTools, TypeLinesNameTypesAndFiles) {
  View view;
  view.modules = {kind_module_view("m")};
  CodeGraph code;
  TypeNode nested = type("m", "Inner");
  // Makes the qualified name differ from the plain one; the expected line shows "Outer.Inner", so
  // the report uses the qualified name.
  nested.qualified = "Outer.Inner";
  code.types = {nested, type("gone", "G")};
  code.files = {module_file("m", "m/src/main.rs"), module_file("", "loose.c")};
  code = finished(std::move(code));
  struct Case {
    std::string id;
    Json expected;
  };
  // A module missing from the view is shown by its id, as with "cargo:gone". A file has no id or
  // what in its line, and null stands for no module. An id found neither among types nor files
  // gives a line with both values null, not an error.
  const std::vector<Case> cases = {
      {type_of("m", "Inner"), {{"id", type_of("m", "Inner")}, {"module", "m"}, {"name", "Outer.Inner"}, {"what", "struct"}}},
      {type_of("gone", "G"), {{"id", type_of("gone", "G")}, {"module", "cargo:gone"}, {"name", "G"}, {"what", "struct"}}},
      {"file:m/src/main.rs", {{"file", "m/src/main.rs"}, {"module", "m"}}},
      {"file:loose.c", {{"file", "loose.c"}, {"module", nullptr}}},
      {"ghost", {{"file", nullptr}, {"module", nullptr}}},
  };
  for (const auto& c : cases) EXPECT_EQ(type_lines(code, view, c.id), c.expected) << c.id;
}

TEST(ArchTools, ReachWalksLevelsUpToTheLimit) {
  // T1 uses T0, T2 uses T1, ... T13 uses T12.
  CodeGraph chain;
  // Adding 100 keeps the numbers at three digits, so the order of the ids as text is also the
  // order of the chain. With T9 and T10 it would not be.
  for (int at = 0; at <= 13; ++at) chain.types.push_back(type("m", "T" + std::to_string(100 + at)));
  for (int at = 1; at <= 13; ++at)
    chain.edges.push_back(code_use(type_of("m", "T" + std::to_string(100 + at)), type_of("m", "T" + std::to_string(99 + at))));
  chain = finished(std::move(chain));
  const std::string start = type_of("m", "T100");
  struct Case {
    std::uint64_t depth;
    std::size_t reached;
  };
  // The depth is held between 1 and 12: 0 walks one level and 40 walks twelve. The chain has 13
  // users, so stopping at 12 comes from the limit and not from the end of the chain.
  for (const auto& c : std::vector<Case>{{0, 1}, {1, 1}, {3, 3}, {12, 12}, {40, 12}}) {
    const Reach reached = reach(chain, start, c.depth, false, false);
    ASSERT_EQ(reached.size(), c.reached) << c.depth;
    EXPECT_EQ(reached.front(), std::pair(type_of("m", "T101"), std::uint64_t{1}));
    // Each level adds exactly one type, so the depth of the last entry equals the number of
    // entries.
    EXPECT_EQ(reached.back().second, c.reached);
  }
}

TEST(ArchTools, ReachStopsAfterTheLevelThatPassesFiveThousand) {
  // 5,001 direct users of S, each used by one more type.
  CodeGraph code;
  code.types.push_back(type("m", "S"));
  for (int at = 0; at < 5001; ++at) {
    const std::string user = "U" + std::to_string(at);
    code.types.push_back(type("m", user));
    code.types.push_back(type("m", "V" + std::to_string(at)));
    code.edges.push_back(code_use(type_of("m", user), type_of("m", "S")));
    code.edges.push_back(code_use(type_of("m", "V" + std::to_string(at)), type_of("m", user)));
  }
  code = finished(std::move(code));
  const Reach reached = reach(code, type_of("m", "S"), 12, false, false);
  // The first level alone passes 5,000 and is kept whole; the second level, another 5,001 types,
  // is never entered although the depth would allow it. The result is therefore cut between levels
  // and not inside one.
  EXPECT_EQ(reached.size(), 5001u);
  EXPECT_TRUE(std::ranges::all_of(reached, [](const auto& entry) { return entry.second == 1; }));
}

TEST(ArchTools, ReachLeavesOutTestsTheStartAndUsesWhenAsked) {
  // S implements B, U uses B, a test type and a test file use B; B uses S back.
  CodeGraph code;
  code.types = {type("m", "B"), type("m", "S"), type("n", "U"), type("n", "X", true)};
  code.files = {module_file("n", "n/tests/t.rs", true)};
  code.edges = {code_use(type_of("m", "S"), type_of("m", "B"), EdgeKind::implements),
                code_use(type_of("n", "U"), type_of("m", "B")),
                code_use(type_of("n", "X"), type_of("m", "B")),
                code_use("file:n/tests/t.rs", type_of("m", "B")),
                code_use(type_of("m", "B"), type_of("m", "S")),
                code_use(type_of("n", "U"), type_of("m", "S"))};
  code = finished(std::move(code));
  const std::string start = type_of("m", "B");
  struct Case {
    bool tests;
    bool subtypes_only;
    Reach expected;
  };
  // B uses S, which uses B, so the walk comes back to its start, and B is still not listed. U uses
  // both B and S and appears once, at its nearest depth 1. Asking for subtypes only follows the
  // implements edge and drops U.
  const std::vector<Case> cases = {
      {false, false, {{type_of("m", "S"), 1}, {type_of("n", "U"), 1}}},
      {true, false, {{"file:n/tests/t.rs", 1}, {type_of("m", "S"), 1}, {type_of("n", "U"), 1}, {type_of("n", "X"), 1}}},
      {false, true, {{type_of("m", "S"), 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(reach(code, start, 12, c.tests, c.subtypes_only), c.expected) << c.tests;
}

TEST(ArchTools, ReachSummaryCountsByModuleAndShowsTheNearestFirst) {
  View view;
  view.modules = {kind_module_view("m"), kind_module_view("n")};
  CodeGraph code;
  code.types = {type("m", "K")};
  Reach reached;
  reached.emplace_back("file:loose.c", 1);
  code.files = {module_file("", "loose.c")};
  // An id that is neither a type nor a file of the graph; the summary counts it with the files and
  // under the module "?".
  reached.emplace_back("ghost", 3);
  for (int at = 10; at < 40; ++at) {
    code.types.push_back(type("m", "M" + std::to_string(at)));
    reached.emplace_back(type_of("m", "M" + std::to_string(at)), 2);
  }
  for (int at = 10; at < 23; ++at) {
    code.types.push_back(type("n", "N" + std::to_string(at)));
    reached.emplace_back(type_of("n", "N" + std::to_string(at)), 1);
  }
  code = finished(std::move(code));
  // Puts the entries in id order, where the M types at depth 2 come before the N types at depth 1.
  // The nearest-first order expected below has to come from the summary itself.
  std::ranges::sort(reached);

  const Json summary = reach_summary(code, view, type_of("m", "K"), reached);
  // loose.c and ghost have no module and share "?". otherModules is 1, for n alone: m is the
  // start's own module and "?" is not counted as one.
  EXPECT_EQ(summary["byModule"], Json({{"?", 2}, {"m", 30}, {"n", 13}}));
  EXPECT_EQ(summary["count"], 45);
  EXPECT_EQ(summary["types"], 43);
  EXPECT_EQ(summary["files"], 2);
  EXPECT_EQ(summary["otherModules"], 1);
  ASSERT_EQ(summary["first"].size(), 40u);
  EXPECT_EQ(summary["first"][0], Json({{"depth", 1}, {"module", nullptr}, {"name", "loose.c"}}));
  EXPECT_EQ(summary["first"][1], Json({{"depth", 1}, {"module", "n"}, {"name", "N10"}}));
  // Depth 1 fills places 0 to 13 with loose.c and 13 N types, so M10 stands at 14. The list is cut
  // at 40, which leaves out M36 to M39 and ghost at depth 3.
  EXPECT_EQ(summary["first"][14], Json({{"depth", 2}, {"module", "m"}, {"name", "M10"}}));
  EXPECT_EQ(summary["first"][39]["depth"], 2);

  // A start without a module counts every owned entry as another module's.
  const Json loose = reach_summary(code, view, "ghost", reached);
  EXPECT_EQ(loose["otherModules"], 2);
  // Here an unknown id is shown by the id itself, while type_lines gives it a null file.
  EXPECT_EQ(reach_summary(code, view, "ghost", {{"ghost", 1}})["first"][0]["name"], "ghost");
}

// app depends on core, core on util, fresh (only after) on util; util's code
// uses core undeclared, and extra's code uses core.
struct ArchToolsWould : ::testing::Test {
  Graph before = modules({module("app", Kind::app), module("core"), module("util"), module("extra"),
                          module("tests", Kind::test)},
                         {"app>core", "core>util"});
  Graph after = modules({module("app", Kind::app), module("core"), module("util"), module("extra"),
                         module("fresh"), module("tests", Kind::test)},
                        {"app>core", "core>util", "fresh>util"});
  // Stays empty, so a question about the before end sees declared dependencies only and no type
  // uses.
  CodeGraph before_code;
  CodeGraph after_code = finished({
      .types = {type("util", "U"), type("core", "C"), type("extra", "E")},
      .edges = {code_use(type_of("util", "U"), type_of("core", "C")), code_use(type_of("core", "C"), type_of("util", "U")),
                code_use(type_of("extra", "E"), type_of("core", "C"))},
  });
  View view = qv_arch::graph::view::view(before, after, {});
  // Must stay below the graphs and code graphs: members are built in the order they are declared,
  // and the ends refer to those above.
  Ends ends{before, before_code, after, after_code, {}};
};

TEST_F(ArchToolsWould, AnswersWithTheProblemsInTheirOrder) {
  struct Case {
    Json args;
    std::vector<std::string> problems;
    bool declared;
    std::uint64_t type_uses;
    bool declare;
  };
  // Problems come in the order cycle, stability, layer, as util to app shows. A cycle counts as
  // closed already when the dependency is in use. It can also run through code alone: extra
  // declares nothing, but its type uses core's. A declare text is expected only for util to core,
  // the one pair used by code and not declared.
  const std::vector<Case> cases = {
      {{{"from", "app"}, {"to", "core"}}, {}, true, 0, false},
      {{{"from", "util"}, {"to", "core"}},
       {"it is in a cycle already: core reaches util back",
        "core is less stable than util: a dependency on a less stable module"},
       false, 1, true},
      {{{"from", "util"}, {"to", "app"}},
       {"it would close a cycle: app reaches util back",
        "app is less stable than util: a dependency on a less stable module",
        "app is in a layer above or beside util: the dependency would point up"},
       false, 0, false},
      {{{"from", "core"}, {"to", "extra"}}, {"it would close a cycle: extra's code reaches core back"}, false, 0, false},
      {{{"from", "core"}, {"to", "tests"}}, {"tests is a test or an example"}, false, 0, false},
      {{{"from", "app"}, {"to", "fresh"}, {"end", "before"}}, {}, false, 0, false},
  };
  for (const auto& c : cases) {
    auto answer = would_report(view, ends, c.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["problems"], Json(c.problems)) << c.args.dump();
    EXPECT_EQ((*answer)["ok"], c.problems.empty()) << c.args.dump();
    EXPECT_EQ((*answer)["already"], Json({{"declared", c.declared}, {"typeUses", c.type_uses}})) << c.args.dump();
    EXPECT_EQ((*answer)["declare"].is_string(), c.declare) << c.args.dump();
  }
}

TEST_F(ArchToolsWould, WritesTheWholeAnswer) {
  auto undeclared = would_report(view, ends, {{"from", "util"}, {"to", "core"}});
  ASSERT_TRUE(undeclared) << undeclared.error();
  // The way back starts at the module to depend on and ends at the one that would depend on it:
  // core reaches util.
  EXPECT_EQ((*undeclared)["cycleItWouldClose"], Json({"core", "util"}));
  EXPECT_EQ((*undeclared)["cycleThroughCodeUses"], Json::array());
  EXPECT_EQ((*undeclared)["declare"],
            "util's code uses core already, without its build files saying so: it builds only by what else brings "
            "core in; declare it there");
  // Instability is the share of outgoing dependencies among all of a module's dependencies. util
  // has none going out, so 0.0; core has one in, from app, and one out, to util, so 1 / 2 = 0.5.
  EXPECT_EQ((*undeclared)["instability"], Json({{"from", 0.0}, {"to", 0.5}}));
  EXPECT_EQ((*undeclared)["layers"], Json({{"from", 0}, {"to", 1}}));
  EXPECT_EQ((*undeclared)["end"], "after");

  auto through_code = would_report(view, ends, {{"from", "core"}, {"to", "extra"}});
  ASSERT_TRUE(through_code);
  // Declared edges alone give no way from extra to core, so the cycle appears only in the list
  // that follows code uses as well.
  EXPECT_EQ((*through_code)["cycleItWouldClose"], Json::array());
  EXPECT_EQ((*through_code)["cycleThroughCodeUses"], Json({"extra", "core"}));

  // fresh does not exist at the before end: no metrics, so no stability problem.
  auto missing = would_report(view, ends, {{"from", "app"}, {"to", "fresh"}, {"end", "before"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["instability"], Json({{"from", 1.0}, {"to", nullptr}}));
  EXPECT_EQ((*missing)["end"], "before");

  auto fine = would_report(view, ends, {{"from", "app"}, {"to", "core"}});
  ASSERT_TRUE(fine);
  // Compares the written text, which also fixes the order of the keys and that 1.0 is written as a
  // fraction. The long note is checked only at its start and end.
  const std::string text = fine->dump();
  EXPECT_TRUE(text.starts_with(R"({"already":{"declared":true,"typeUses":0},"cycleItWouldClose":[],)"
                               R"("cycleThroughCodeUses":[],"declare":null,"end":"after","from":"app",)"
                               R"("instability":{"from":1.0,"to":0.5},"layers":{"from":2,"to":1},"note":"A dependency )"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(module below both.","ok":true,"problems":[],"to":"core"})")) << text;
}

TEST_F(ArchToolsWould, CountsAPairDeclaredBesidesTheEdgesAsDeclared) {
  // The ends were built before this change and the report still sees it, because they refer to the
  // fixture's graph. The pair is not added to the edges, only to the set beside them.
  after.also_declared.insert({id("util"), id("core")});
  auto answer = would_report(view, ends, {{"from", "util"}, {"to", "core"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["already"], Json({{"declared", true}, {"typeUses", 1}}));
  // With the pair declared there is nothing left to advise, although the type use is still
  // counted.
  EXPECT_EQ((*answer)["declare"], nullptr);
}

TEST_F(ArchToolsWould, RefusesWhatItCannotAnswer) {
  struct Case {
    Json args;
    std::string error;
  };
  // The end is checked first: an unknown end is reported even when from and to are missing too. A
  // value that is no string counts as missing. from and to are compared after both are resolved,
  // so "app" and "cargo:app" are one module.
  const std::vector<Case> cases = {
      {Json::object(), "give from: the module that would depend"},
      {{{"from", 5}, {"to", "core"}}, "give from: the module that would depend"},
      {{{"from", "app"}}, "give to: the module it would depend on"},
      {{{"from", "app"}, {"to", nullptr}}, "give to: the module it would depend on"},
      {{{"from", "app"}, {"to", "cargo:app"}}, "a module depends on itself already"},
      {{{"from", "nope"}, {"to", "core"}},
       "no module nope; architecture_find finds modules, folders, files and types by name"},
      {{{"from", "app"}, {"to", "cor"}}, "no module cor; did you mean: core (cargo:core)"},
      {{{"from", "app"}, {"to", "core"}, {"end", "After"}}, "no end After; there are after and before"},
      {{{"end", "now"}}, "no end now; there are after and before"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(would_report(view, ends, c.args)), c.error) << c.args.dump();
}

}  // namespace
}  // namespace qv_client_core::architecture::tools
