/*
 * Builds two module graphs and two code graphs in memory, with no repository or source file behind
 * them. The small builders derive ids and places from names and paths. world() puts the parts
 * together, passes each code graph through finish(), and World::ends() hands both ends over in the
 * order the reports take them. Edges, bindings and calls refer to types and files by id text
 * alone, so the id constants have to match what type_in and file_in produce, letter for letter.
 */
#pragma once
// A small project at both ends of a change, built by hand for the type and
// find reports: the library core (crates/core) with the shapes Chart and
// Shape, the app (apps/app) whose Window and Frame use Chart, and the test
// module tests (crates/core/tests) whose ChartTest does too. Before the
// change Chart's code differed, Window did not exist and Legacy did.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv_testing/code_graph.hpp"
#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/view.hpp"
#include "qv_client_core/architecture/arch_tools.hpp"

namespace qv_client_core::architecture::tools::testing {

using qv_arch::code::Member;
using qv_arch::code::MemberKind;
using qv_arch::code::UseKind;
using qv_arch::code::Visibility;
using qv_arch::code::resolve::CodeEdge;
using qv_arch::code::resolve::CodeGraph;
using qv_arch::code::resolve::EdgeKind;
using qv_arch::code::resolve::FileNode;
using qv_arch::code::resolve::TypeNode;
using qv_arch::graph::Kind;

inline std::string module_id(std::string_view name) { return "cargo:" + std::string(name); }

// The id is written first because designated initialisers run in order: module_id reads the name
// before the next initialiser moves it away.
inline ModuleView module_view(std::string name, std::string dir, Kind kind = Kind::library) {
  return {.id = module_id(name), .name = std::move(name), .dir = std::move(dir), .kind = kind};
}

// Only modules are passed on and the second argument stays empty, so the links between types come
// from the code graphs alone.
inline Graph graph_of(const std::vector<ModuleView>& modules) {
  std::vector<qv_arch::graph::Module> all;
  for (const auto& module : modules) {
    all.push_back({.id = module.id,
                   .name = module.name,
                   .dir = module.dir,
                   .build_file = module.dir + "/Cargo.toml",
                   .kind = module.kind,
                   .ecosystem = qv_arch::graph::Ecosystem::cargo});
  }
  return Graph::new_(std::move(all), {});
}

// A type declared in `file` of the module named `module`.
inline TypeNode type_in(std::string_view module, std::string file, std::string name, std::string_view word = "struct",
                        std::uint64_t line = 1) {
  TypeNode node;
  // The id needs the file, so it is built before the file is moved into the node. lib.rs and Chart
  // give "type:crates/core/src/lib.rs#Chart", the value of the constant chart.
  node.id = "type:" + file + "#" + name;
  node.name = name;
  // Plain and qualified name are equal unless the caller overwrites the latter, as world() does
  // for Chart and for core's Node.
  node.qualified = name;
  node.module = module_id(module);
  node.file = std::move(file);
  node.word = word;
  node.line = line;
  // Every type starts with the same digest, so a type counts as changed only where world() sets
  // another one.
  node.digest = 1;
  return node;
}

inline FileNode file_in(std::string_view module, std::string path, bool test = false) {
  return {.id = "file:" + path, .path = path, .module = module_id(module), .digest = 1, .test = test};
}

inline CodeEdge edge(std::string from, std::string to, std::uint64_t line, EdgeKind kind = EdgeKind::uses,
                     std::set<UseKind> ways = {UseKind::code}) {
  // Both prefixes, "type:" and "file:", are five characters long. A type id is cut at its '#' as
  // well: in "type:crates/core/src/plot.rs#Plot" it stands at 28, so 23 characters remain,
  // "crates/core/src/plot.rs". This must happen before from is moved into the edge.
  std::string path = from.starts_with("file:") ? from.substr(5) : from.substr(5, from.find('#') - 5);
  return {.place = {.path = std::move(path), .line = line, .text = std::nullopt},
          .from = std::move(from),
          .to = std::move(to),
          .uses = kind == EdgeKind::uses ? std::move(ways) : std::set<UseKind>{},
          .kind = kind};
}

// Sorted and indexed as the resolver leaves a graph.
inline CodeGraph finish(CodeGraph code) { return qv_testing::sealed(std::move(code)); }

// Ids of the nodes that world() links or that a test may ask for. When a file or type is renamed
// there, its constant has to follow, or the edges point at nothing.
inline const std::string chart = "type:crates/core/src/lib.rs#Chart";
inline const std::string shape = "type:crates/core/src/lib.rs#Shape";
inline const std::string plot = "type:crates/core/src/plot.rs#Plot";
inline const std::string window = "type:apps/app/src/window.rs#Window";
inline const std::string frame = "type:apps/app/src/frame.rs#Frame";
inline const std::string chart_test = "type:crates/core/tests/chart.rs#ChartTest";
inline const std::string legacy = "type:crates/core/src/old.rs#Legacy";
inline const std::string main_file = "file:apps/app/src/main.rs";
inline const std::string helpers = "file:crates/core/tests/helpers.rs";

struct World {
  View view;
  Graph before;
  Graph after;
  CodeGraph before_code;
  CodeGraph after_code;

  // Each module graph is followed by its own code graph, the old end first. Swapping the ends
  // would still compile and would turn additions into removals.
  Ends ends() const { return Ends{before, before_code, after, after_code, {}}; }
};

inline World world() {
  World world;
  world.view.modules = {module_view("app", "apps/app", Kind::app), module_view("core", "crates/core"),
                        module_view("tests", "crates/core/tests", Kind::test)};
  // Both ends have the same modules, so all differences between them lie in the code graphs.
  world.before = graph_of(world.view.modules);
  world.after = graph_of(world.view.modules);

  auto chart_type = type_in("core", "crates/core/src/lib.rs", "Chart", "struct", 7);
  chart_type.qualified = "shapes.Chart";
  // One member of each sort: a concrete method, an abstract one and a private field. The calls
  // further down reach each of them once.
  chart_type.members = {{.name = "draw", .kind = MemberKind::method, .line = 9},
                        {.name = "plot", .kind = MemberKind::method, .line = 10, .abstract_ = true},
                        {.name = "size", .kind = MemberKind::field, .visibility = Visibility::private_, .line = 8}};
  auto shape_type = type_in("core", "crates/core/src/lib.rs", "Shape", "interface", 2);
  shape_type.abstract_ = true;
  // A second Node beside the app's, so the bare name fits two types and only the qualified name or
  // the id tells them apart.
  auto core_node = type_in("core", "crates/core/src/node.rs", "Node");
  core_node.qualified = "graph.Node";
  auto test_type = type_in("tests", "crates/core/tests/chart.rs", "ChartTest");
  test_type.test = true;

  CodeGraph after;
  // The app's class chart differs from core's Chart only in case and file, which shows whether a
  // lookup respects case.
  after.types = {chart_type,
                 shape_type,
                 type_in("core", "crates/core/src/plot.rs", "Plot"),
                 type_in("app", "apps/app/src/window.rs", "Window", "class"),
                 type_in("app", "apps/app/src/frame.rs", "Frame", "class"),
                 type_in("app", "apps/app/src/plotting.rs", "chart", "class"),
                 type_in("app", "apps/app/src/node.rs", "Node"),
                 core_node,
                 test_type};
  after.files = {file_in("app", "apps/app/src/main.rs"), file_in("tests", "crates/core/tests/helpers.rs", true)};
  // Chart and Plot point at each other, which makes a cycle inside core. Plot reaches Shape both
  // directly and through Chart. Frame and the helpers file have no edge to Chart: they reach it
  // only in two steps, through Window and ChartTest.
  after.edges = {edge(chart, shape, 7, EdgeKind::implements),
                 edge(plot, chart, 3, EdgeKind::inherits),
                 edge(plot, shape, 3, EdgeKind::implements),
                 edge(chart, plot, 12, EdgeKind::uses, {UseKind::field}),
                 edge(window, chart, 4, EdgeKind::uses, {UseKind::field, UseKind::construct}),
                 edge(frame, window, 5),
                 edge(main_file, chart, 2),
                 edge(chart_test, chart, 6),
                 edge(helpers, chart_test, 1)};
  // A binding gives a variable its type, and a call pairs a variable with a member. In Window,
  // c.draw finds a method of Chart, c.gone names no member it has, and d has no binding at all, so
  // d.size cannot be tied to Chart.
  after.bindings[window] = {{.type_id = chart, .name = "c"}};
  after.calls[window] = {{"c", "draw"}, {"c", "gone"}, {"d", "size"}};
  after.bindings[plot] = {{.type_id = chart, .name = "k"}};
  after.calls[plot] = {{"k", "size"}};
  after.bindings[chart_test] = {{.type_id = chart, .name = "t"}};
  after.calls[chart_test] = {{"t", "plot"}};
  world.after_code = finish(std::move(after));

  CodeGraph before;
  // A copy of the finished Chart with only the digest altered, so nothing but its code differs
  // between the ends.
  auto old_chart = chart_type;
  old_chart.digest = 2;
  // Types missing here, Plot and Frame as well as Window, are new at the later end. The old end
  // also has no files, edges or calls.
  before.types = {old_chart, shape_type, type_in("core", "crates/core/src/old.rs", "Legacy")};
  world.before_code = finish(std::move(before));
  return world;
}

}  // namespace qv_client_core::architecture::tools::testing
