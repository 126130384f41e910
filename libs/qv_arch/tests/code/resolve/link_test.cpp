// Linking files' facts into edges, file dependencies and the merged tables:
// no self edges, the strongest kind with its place, supertypes whose kind the
// reader could not tell, uses without an owner, through edges along
// re-exports, structural implementations, and the merges' own rules.

#include "qv_arch/code/resolve/link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/resolve/code_graph_dump.hpp"
#include "code/resolve/source_tree.hpp"
#include "code/worker_stack.hpp"

namespace qv_arch::code::resolve {
namespace {

using graph::Ecosystem;
using testing::module_in;
using testing::SourceTree;

TypeFact declared(std::string name, TypeKind kind = TypeKind::class_, std::vector<Super> supers = {}) {
  TypeFact made;
  made.name = std::move(name);
  made.kind = kind;
  made.abstract_ = kind == TypeKind::interface;
  made.word = kind == TypeKind::interface ? "interface" : "class";
  made.span = {1, 1, 0, 0};
  made.supers = std::move(supers);
  return made;
}

Facts with(std::vector<TypeFact> types, std::vector<Use> uses = {}) {
  Facts made;
  made.types = std::move(types);
  made.uses = std::move(uses);
  return made;
}

// A null `by` stays null instead of going through shared_text: it marks a use at file level, which
// is a different case from a use inside a named function or type.
Use use(std::string name, const char* by, std::uint64_t line, UseKind how) {
  return {std::move(name), by == nullptr ? nullptr : shared_text(by), line, how};
}

struct Expected {
  std::string from;
  std::string to;
  EdgeKind kind;
  std::set<UseKind> uses;
  const char* path;
  std::uint64_t line;
};

// Edges are compared by position, so a test must list them in the graph's own order, which in
// these cases runs by `from` and then by `to`. The size check comes first because ASSERT leaves
// this helper on a mismatch, before graph.edges could be indexed past its end; the calling test
// still goes on.
void expect_edges(const CodeGraph& graph, const std::vector<Expected>& expected) {
  ASSERT_EQ(graph.edges.size(), expected.size()) << testing::dump(graph);
  for (std::size_t at = 0; at < expected.size(); ++at) {
    SCOPED_TRACE(expected[at].from + " -> " + expected[at].to);
    const CodeEdge& edge = graph.edges[at];
    EXPECT_EQ(edge.from, expected[at].from);
    EXPECT_EQ(edge.to, expected[at].to);
    EXPECT_EQ(edge.kind, expected[at].kind);
    EXPECT_EQ(edge.uses, expected[at].uses);
    EXPECT_EQ(edge.place, (graph::Place{expected[at].path, expected[at].line, std::nullopt}));
  }
}

TEST(Link, SupertypesAndUsesOfTypes) {
  SourceTree tree;
  tree.modules = {module_in("folders:m", "m", Ecosystem::folders)};
  // A type naming itself as its base and using itself in its body.
  tree.made("m/Self.java",
            with({declared("Self", TypeKind::class_, {{"Self", 2, false}})}, {use("Self", "Self", 3, UseKind::field)}));
  // Implemented and used as a field: one edge, of the stronger kind, at the supertype's place.
  tree.made("m/I.java", with({declared("I", TypeKind::interface)}));
  tree.made("m/C.java", with({declared("C", TypeKind::class_, {{"I", 2, true}})}, {use("I", "C", 5, UseKind::field)}));
  // First seen as a use (m/A.java links first), later as a base: inherits, with the base's place.
  tree.made("m/B.java", with({declared("B")}));
  tree.made("m/A.java", with({declared("D")}, {use("B", "D", 3, UseKind::code)}));
  tree.made("m/D.java", with({declared("D", TypeKind::class_, {{"B", 7, false}})}));
  // The reader could not tell: an interface extends, a class implements.
  tree.made("m/J.java", with({declared("J", TypeKind::interface, {{"I", 4, std::nullopt}})}));
  tree.made("m/K.java", with({declared("K", TypeKind::class_, {{"I", 6, std::nullopt}})}));
  const CodeGraph graph = tree.resolved();
  expect_edges(graph,
               {
                   {"type:folders:m#C", "type:folders:m#I", EdgeKind::implements, {UseKind::field}, "m/C.java", 2},
                   {"type:folders:m#D", "type:folders:m#B", EdgeKind::inherits, {UseKind::code}, "m/D.java", 7},
                   {"type:folders:m#J", "type:folders:m#I", EdgeKind::inherits, {}, "m/J.java", 4},
                   {"type:folders:m#K", "type:folders:m#I", EdgeKind::implements, {}, "m/K.java", 6},
               });
  // The merged edge from D to B has its place in m/D.java, but file dependencies are kept per
  // file, so the use in m/A.java must still show here.
  EXPECT_TRUE(graph.file_edges.contains(std::pair<std::string, std::string>("m/A.java", "m/B.java")));
  // A file that uses its own type depends on nothing for it.
  EXPECT_FALSE(graph.file_edges.contains(std::pair<std::string, std::string>("m/Self.java", "m/Self.java")));
}

// An edge that starts at a file node takes both loose code in the file and a use with a null
// owner. web/a.ts has the first without the second and web/c.ts the second without the first, so
// each yields a file dependency and no edge.
TEST(Link, UsesWithoutAnOwnerGiveOnlyFileDependencies) {
  SourceTree tree;
  tree.modules = {module_in("npm:web", "web", Ecosystem::npm)};
  tree.made("web/b.ts", with({declared("B")}));
  // Inside a function that is no type of the module.
  Facts in_function = with({}, {use("B", "helper", 4, UseKind::code)});
  in_function.imports = {Import::of("./b", 1, {{"B", "B"}})};
  in_function.loose = true;
  tree.made("web/a.ts", std::move(in_function));
  // At file level, in a file with no loose code of its own.
  Facts at_top = with({}, {use("B", nullptr, 2, UseKind::code)});
  at_top.imports = {Import::of("./b", 1, {{"B", "B"}})};
  tree.made("web/c.ts", std::move(at_top));
  // Imports of nothing in the tree.
  Facts lone = with({}, {use("React", nullptr, 2, UseKind::code)});
  lone.imports = {Import::of("react", 1, {{"React", "React"}})};
  // This file meets both conditions, loose code and a null owner, so the absence of an edge comes
  // from the import alone: `react` leads to no file in the tree and is listed as unresolved under
  // the module's id.
  lone.loose = true;
  tree.made("web/lone.ts", std::move(lone));
  const CodeGraph graph = tree.resolved();
  EXPECT_TRUE(graph.edges.empty()) << testing::dump(graph);
  EXPECT_EQ(graph.file_edges, (graph::TextPairs{{"web/a.ts", "web/b.ts"}, {"web/c.ts", "web/b.ts"}}));
  EXPECT_EQ(graph.unresolved.at("npm:web"), (graph::Texts{"react"}));
}

TEST(Link, AFreeFunctionThroughTwoReExportingFiles) {
  SourceTree tree;
  tree.modules = {module_in("npm:web", "web", Ecosystem::npm)};
  Facts caller;
  caller.loose = true;
  caller.imports = {Import::of("./index", 1, {{"helper", "helper"}})};
  // The 9 is the line of the call and comes back as the place of the expected edge.
  caller.through = {{nullptr, 0, "helper", 9}};
  Facts index;
  index.imports = {Import::of("./mid", 1, {{"*", "*"}})};
  // `exported` is set through imports.back(), so it has to follow the push of its own import
  // directly; after another push it would mark the wrong one.
  index.imports.back().exported = true;
  Facts mid;
  mid.imports = {Import::of("./impl", 1, {{"helper", "helper"}})};
  mid.imports.back().exported = true;
  Facts impl;
  impl.loose = true;
  // The search for `helper` goes from index.ts by "*" to mid.ts, by name to impl.ts, and stops
  // here because the name is among the loose ones. The edge joins main.ts and impl.ts directly;
  // the files in between get none.
  impl.loose_names = {"helper"};
  // A cycle of re-exports ends.
  Facts back;
  back.imports = {Import::of("./index", 1, {{"*", "*"}})};
  back.imports.back().exported = true;
  index.imports.push_back(Import::of("./back", 2, {{"*", "*"}}));
  index.imports.back().exported = true;
  tree.made("web/main.ts", std::move(caller))
      .made("web/index.ts", std::move(index))
      .made("web/mid.ts", std::move(mid))
      .made("web/impl.ts", std::move(impl))
      .made("web/back.ts", std::move(back));
  const CodeGraph graph = tree.resolved();
  expect_edges(graph, {{"file:web/main.ts", "file:web/impl.ts", EdgeKind::uses, {UseKind::code}, "web/main.ts", 9}});
}

TEST(Link, ALongChainOfReExportsFitsAWorkersStack) {
  constexpr int LENGTH = 20'000;
  SourceTree tree;
  tree.modules = {module_in("npm:web", "web", Ecosystem::npm)};
  Facts caller;
  caller.loose = true;
  caller.imports = {Import::of("./f0", 1, {{"helper", "helper"}})};
  caller.through = {{nullptr, 0, "helper", 3}};
  caller.uses = {use("Made", nullptr, 4, UseKind::construct)};
  caller.imports.push_back(Import::of("./f0", 2, {{"Made", "Made"}}));
  tree.made("web/main.ts", std::move(caller));
  // f0 passes everything on to f1 and so on up to f19999, whose import names f20000. That file is
  // added after the loop and is the one that declares something.
  for (int at = 0; at < LENGTH; ++at) {
    Facts passing;
    passing.imports = {Import::of(fmt::format("./f{}", at + 1), 1, {{"*", "*"}})};
    passing.imports.back().exported = true;
    tree.made(fmt::format("web/f{}.ts", at), std::move(passing));
  }
  Facts last = with({declared("Made")});
  last.loose = true;
  last.loose_names = {"helper"};
  tree.made(fmt::format("web/f{}.ts", LENGTH), std::move(last));
  // Resolving runs on the worker stack because that is the limit under test: a walk that recursed
  // once per re-export would need about 20,000 nested frames to reach the last file.
  on_worker_stack([&] {
    const std::string end = fmt::format("web/f{}.ts", LENGTH);
    const CodeGraph graph = tree.resolved(2);
    // Both names travel the same chain but end at different nodes: `helper` is loose code and
    // leads to the file, `Made` is a type and leads to the type's own node.
    expect_edges(
        graph, {{"file:web/main.ts", "file:" + end, EdgeKind::uses, {UseKind::code}, "web/main.ts", 3},
                {"file:web/main.ts", "type:" + end + "#Made", EdgeKind::uses, {UseKind::construct}, "web/main.ts", 4}});
  });
}

TEST(Link, StructuralImplementations) {
  SourceTree tree;
  tree.modules = {module_in("npm:web", "web", Ecosystem::npm)};
  const auto method = [](std::string name, bool abstract) {
    Member made;
    made.name = std::move(name);
    made.abstract_ = abstract;
    return made;
  };
  TypeFact shape = declared("Shape", TypeKind::interface);
  shape.members = {method("area", true)};
  // An interface without members would be met by any class, so it must yield no structural edge at
  // all.
  TypeFact empty = declared("Empty", TypeKind::interface);
  TypeFact three = declared("Three", TypeKind::interface);
  three.members = {method("area", true)};
  TypeFact square = declared("Square");
  square.members = {method("area", false)};
  TypeFact extended = declared("Extended", TypeKind::class_, {{"Shape", 3, false}});
  extended.members = {method("area", false)};
  Facts facts = with({shape, empty, three, square, extended});
  // A shape that does not fit: Three's area takes one parameter.
  facts.arities = {
      {"Three", "area", 1, std::nullopt}, {"Square", "area", 0, std::nullopt}, {"Shape", "area", 0, std::nullopt}};
  tree.made("web/shapes.ts", std::move(facts));
  const CodeGraph graph = tree.resolved();
  expect_edges(
      graph,
      {
          {"type:web/shapes.ts#Extended", "type:web/shapes.ts#Shape", EdgeKind::inherits, {}, "web/shapes.ts", 3},
          {"type:web/shapes.ts#Square", "type:web/shapes.ts#Shape", EdgeKind::implements, {}, "web/shapes.ts", 1},
      });
}

TEST(Link, EdgesMerge) {
  std::vector<TypeNode> types(2);
  types[0].id = "type:a#A";
  types[1].id = "type:a#B";
  EdgeMap edges;
  // The source id equals the id of types[0], so this call must add nothing. The size check below
  // proves it: the remaining four calls share one pair of ids and merge into one entry.
  add_edge(edges, types, 0, "type:a#A", "a.java", EdgeKind::implements, UseKind::field, 1);
  add_edge(edges, types, 1, "type:a#A", "a.java", EdgeKind::uses, UseKind::code, 2);
  add_edge(edges, types, 1, "type:a#A", "b.java", EdgeKind::uses, UseKind::field, 3);
  add_edge(edges, types, 1, "type:a#A", "c.java", EdgeKind::inherits, std::nullopt, 4);
  add_edge(edges, types, 1, "type:a#A", "d.java", EdgeKind::implements, UseKind::test, 5);
  ASSERT_EQ(edges.size(), 1u);
  const EdgeValue& value = edges.at({"type:a#A", "type:a#B"});
  EXPECT_EQ(value.kind, EdgeKind::inherits);
  EXPECT_EQ(value.place, (graph::Place{"c.java", 4, std::nullopt}));
  EXPECT_EQ(value.uses, (std::set<UseKind>{UseKind::field, UseKind::code, UseKind::test}));
}

TEST(Link, ShapesMerge) {
  Linked linked;
  linked.shapes = {{"type:a#A", "run", {1, std::nullopt}},
                   {"type:a#A", "run", {2, "int,int"}},
                   {"type:a#A", "stop", {3, std::nullopt}}};
  graph::TextMap<graph::TextMap<Shape>> shapes;
  // An entry that is in the table before the merge wins: `stop` keeps its 0 against the linked 3.
  // `run` is new, appears twice in the linked list, and ends as the second entry, the one with two
  // parameters and their types.
  shapes["type:a#A"]["stop"] = {0, std::nullopt};
  merge_shapes(shapes, linked);
  EXPECT_EQ(shapes.at("type:a#A").at("run"), (Shape{2, "int,int"}));
  EXPECT_EQ(shapes.at("type:a#A").at("stop"), (Shape{0, std::nullopt}));
}

}  // namespace
}  // namespace qv_arch::code::resolve
