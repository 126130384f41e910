/*
 * Builds one small, fully filled graph by hand and checks the lookups, the target index and the
 * text dump against it. The lookup tests compare each answer with literal ids, edges and
 * positions, so they depend on the exact order in which the fixture lists its entries. The edges
 * come first and the target index is computed from them, because the index holds positions in the
 * edge list. The dump tests change one thing at a time in a fresh copy and require the text to
 * change with it, which is why the fixture leaves no table empty.
 */
#include "qv_arch/code/resolve/code_graph.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "code_graph_dump.hpp"

namespace qv_arch::code::resolve {
namespace {

using Ids = std::vector<std::string>;

// The scope key is either a module id, as in "npm:lib", or a file path, as in "src/circle.ts", and
// it becomes the middle part of the node's id. The digest, language, visibility and flags keep
// their defaults, so a dump case can change them to something else.
TypeNode type_node(std::string scope_key, std::string qualified, std::string module, TypeKind kind) {
  TypeNode node;
  node.id = type_id(scope_key, qualified);
  // The simple name is what follows the last dot: "Shape.Corner" has its dot at 5, so the cut
  // starts at 6 and leaves "Corner". Without a dot, as in "Shape", the cut starts at 0 and keeps
  // the whole text. The test for npos is needed to make that case explicit.
  node.name = qualified.substr(qualified.rfind('.') == std::string::npos ? 0 : qualified.rfind('.') + 1);
  node.qualified = qualified;
  node.module = std::move(module);
  // A scope key under "src/" is itself the file that declares the type. For a module id the file
  // can't be read from the key, so a fixed path stands in.
  node.file = scope_key.starts_with("src/") ? scope_key : "lib/shape.ts";
  node.word = kind == TypeKind::interface ? "interface" : "class";
  node.label = "JavaScript and TypeScript";
  node.line = 3;
  node.kind = kind;
  return node;
}

// Only an edge of kind uses carries use kinds, here the single kind field; for implements and
// inherits the set stays empty. The place is the same for every edge, so edges from this helper
// differ only in their ends, their kind and that set.
CodeEdge edge(std::string from, std::string to, EdgeKind kind = EdgeKind::uses) {
  return {.place = {.path = "lib/shape.ts", .line = 7, .text = std::nullopt},
          .from = std::move(from),
          .to = std::move(to),
          .uses = kind == EdgeKind::uses ? std::set<UseKind>{UseKind::field} : std::set<UseKind>{},
          .kind = kind};
}

// An interface with a nested type whose id extends the outer one's, a class of
// a file-scoped language, and one file node; every table holds an entry.
CodeGraph fixture() {
  // Types and edges are listed in ascending byte order, types by id and edges by source and then
  // target. Keep that order when adding an entry, and recount the positions that the lookup cases
  // expect.
  CodeGraph graph;
  graph.types = {type_node("npm:lib", "Shape", "npm:lib", TypeKind::interface),
                 type_node("npm:lib", "Shape.Corner", "npm:lib", TypeKind::class_),
                 type_node("src/circle.ts", "Circle", "npm:app", TypeKind::class_)};
  graph.types[0].members = {{.name = "area", .kind = MemberKind::method, .line = 4, .abstract_ = true}};
  graph.files = {{.id = file_id("src/main.ts"), .path = "src/main.ts", .module = "npm:app", .digest = 9}};
  // The list has two edges out of Circle and a pair running both ways between Shape and its nested
  // type. A lookup that took "type:npm:lib#Shape" as a prefix would therefore pick up edges of the
  // nested type and fail.
  graph.edges = {edge("file:src/main.ts", "type:npm:lib#Shape"),
                 edge("type:npm:lib#Shape", "type:npm:lib#Shape.Corner"),
                 edge("type:npm:lib#Shape.Corner", "type:npm:lib#Shape"),
                 edge("type:src/circle.ts#Circle", "type:npm:lib#Shape", EdgeKind::implements),
                 edge("type:src/circle.ts#Circle", "type:npm:lib#Shape.Corner")};
  // This must follow the assignment of the edges, since the index stores positions in that list.
  // Shape is the target of edges 0, 2 and 3 and Shape.Corner of edges 1 and 4, so the index is 0,
  // 2, 3, 1, 4.
  graph.by_target = target_index(graph.edges);
  graph.file_edges = {{"src/circle.ts", "lib/shape.ts"}, {"src/main.ts", "lib/shape.ts"}};
  graph.reached = {{"type:npm:lib#Shape", {"area"}}};
  graph.bindings = {{"file:src/main.ts",
                     {{.place = {.path = "src/main.ts", .line = 2, .text = std::nullopt},
                       .type_id = "type:npm:lib#Shape",
                       .name = "shape",
                       .how = UseKind::code}}}};
  graph.calls = {{"file:src/main.ts", {{"Shape", "area"}}}};
  graph.shapes = {{"type:npm:lib#Shape", {{"area", {.params = 0, .types = "()"}}}}};
  graph.modules = {{"lib/shape.ts", "npm:lib"}, {"src/circle.ts", "npm:app"}, {"src/main.ts", "npm:app"}};
  graph.functions = {{"src/main.ts",
                      {{.function = {.name = "main", .start = 1, .end = 5, .complexity = 2, .digest = 11},
                        .owner = "file:src/main.ts"}}}};
  graph.tests = {"src/main.test.ts"};
  graph.headers = {{"src/a.c", "src/a.h"}};
  // The second module has a key but no texts. An entry like that must still show in the dump, and
  // the case that erases it checks this.
  graph.unresolved = {{"npm:app", {"./missing"}}, {"npm:lib", {}}};
  return graph;
}

// Writes each edge as "from>to", so that a failed comparison prints readable ids instead of whole
// edges. This overload takes the edges in one contiguous run, as edges_from gives them.
Ids froms(std::span<const CodeEdge> run) {
  Ids result;
  for (const CodeEdge& e : run) result.push_back(e.from + ">" + e.to);
  return result;
}

// The edges to one target lie scattered over the edge list and are reached through the index, so
// they come as a range type of their own and need a second overload with the same result.
Ids froms(const CodeGraph::EdgesTo& run) {
  Ids result;
  for (const CodeEdge& e : run) result.push_back(e.from + ">" + e.to);
  return result;
}

TEST(CodeGraph, LookupsOfTheEmptyGraphAnswerNothing) {
  const CodeGraph graph;
  // The ids cover both ends of the byte order, with "~" sorting after every id that starts with
  // "file:" or "type:", and two well-formed ids between them. A search has to cope with empty
  // tables for all of them.
  for (std::string_view id : {"", "type:npm:lib#Shape", "file:src/main.ts", "~"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(graph.node(id), nullptr);
    EXPECT_EQ(graph.file(id), nullptr);
    EXPECT_EQ(graph.module_of(id), std::nullopt);
    EXPECT_TRUE(graph.edges_from(id).empty());
    EXPECT_TRUE(graph.edges_to(id).empty());
    // With no entries in the index, the only possible position is 0, which is also its size.
    EXPECT_EQ(graph.target_start(id), 0u);
  }
}

TEST(CodeGraph, LookupsFindExactIdsOnly) {
  struct Case {
    std::string id;
    bool type;
    bool file;
    std::optional<std::string> module;
    Ids from;  // edges_from, as "from>to"
    Ids to;    // edges_to, in the order given
    // The position in the target index where the edges to this id begin, or where they would be
    // inserted if there are none. "type:npm:lib#Shape." sorts after the three entries for Shape
    // and before those for Shape.Corner, which gives 3.
    std::size_t target_start;
  };
  const Case cases[] = {
      // A prefix of the nested type's id: only its own edges, in both directions.
      {"type:npm:lib#Shape",
       true,
       false,
       "npm:lib",
       {"type:npm:lib#Shape>type:npm:lib#Shape.Corner"},
       {"file:src/main.ts>type:npm:lib#Shape", "type:npm:lib#Shape.Corner>type:npm:lib#Shape",
        "type:src/circle.ts#Circle>type:npm:lib#Shape"},
       0},
      {"type:npm:lib#Shape.Corner",
       true,
       false,
       "npm:lib",
       {"type:npm:lib#Shape.Corner>type:npm:lib#Shape"},
       {"type:npm:lib#Shape>type:npm:lib#Shape.Corner", "type:src/circle.ts#Circle>type:npm:lib#Shape.Corner"},
       3},
      {"type:src/circle.ts#Circle",
       true,
       false,
       "npm:app",
       {"type:src/circle.ts#Circle>type:npm:lib#Shape", "type:src/circle.ts#Circle>type:npm:lib#Shape.Corner"},
       {},
       5},
      {"file:src/main.ts", false, true, "npm:app", {"file:src/main.ts>type:npm:lib#Shape"}, {}, 0},
      // A file of the tree without loose code has no node, so no module here.
      {"file:src/circle.ts", false, false, std::nullopt, {}, {}, 0},
      // Shorter than every id it prefixes, and between two ids.
      {"type:npm:lib#Sha", false, false, std::nullopt, {}, {}, 0},
      {"type:npm:lib#Shape.", false, false, std::nullopt, {}, {}, 3},
      // Beyond every id: the count of the index.
      {"type:zz", false, false, std::nullopt, {}, {}, 5},
      {"", false, false, std::nullopt, {}, {}, 0},
  };
  const CodeGraph graph = fixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const TypeNode* type = graph.node(c.id);
    EXPECT_EQ(type != nullptr, c.type);
    // Several cases expect no node, and a failed EXPECT doesn't stop the test, so the pointer is
    // checked before it is read. Comparing the id then shows that the node found is the one asked
    // for and not a neighbour.
    if (type) {
      EXPECT_EQ(type->id, c.id);
    }
    const FileNode* file = graph.file(c.id);
    EXPECT_EQ(file != nullptr, c.file);
    if (file) {
      EXPECT_EQ(file->id, c.id);
    }
    // One lookup serves both kinds of node: a type's id and a file's id each lead to the module
    // stored in that node.
    EXPECT_EQ(graph.module_of(c.id), c.module);
    EXPECT_EQ(froms(graph.edges_from(c.id)), c.from);
    EXPECT_EQ(froms(graph.edges_to(c.id)), c.to);
    // The count of the range is checked apart from walking it, so that its size and its iteration
    // can't drift apart.
    EXPECT_EQ(graph.edges_to(c.id).size(), c.to.size());
    EXPECT_EQ(graph.target_start(c.id), c.target_start);
  }
}

// The index is a permutation of the edge positions. For targets z, y and x in positions 0, 1 and 2
// the result is 2, 1, 0, because x sorts first and stands last in the list.
TEST(CodeGraph, TargetIndexOrdersByTargetThenSourceBytewise) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> edges;  // (from, to), in the graph's order
    std::vector<std::uint32_t> expected;
  };
  // Bytes must compare as unsigned values: "t" is followed by "t.b" (0x2e), "tb" (0x62) and then
  // the text with 0xc3. With signed characters the last one would sort ahead of the other two. In
  // the case about sources the target decides first, so position 0 leads, and then "s" at 2 comes
  // before "sa" at 1.
  const Case cases[] = {
      {"none", {}, {}},
      {"one target, sources in order", {{"a", "t"}, {"b", "t"}, {"c", "t"}}, {0, 1, 2}},
      {"targets against the source order", {{"a", "z"}, {"b", "y"}, {"c", "x"}}, {2, 1, 0}},
      // A prefix first, then "." before letters, and bytes above 0x7f last.
      {"byte order of targets", {{"a", "t\xc3\xa9"}, {"b", "tb"}, {"c", "t.b"}, {"d", "t"}}, {3, 2, 1, 0}},
      {"byte order of sources", {{"s\xc3\xa9", "t"}, {"sa", "u"}, {"s", "u"}}, {0, 2, 1}},
      // Only a hand-made list repeats a pair; its positions keep their order.
      {"repeated pair", {{"a", "t"}, {"a", "t"}, {"a", "s"}}, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CodeEdge> edges;
    for (const auto& [from, to] : c.edges) edges.push_back(edge(from, to));
    EXPECT_EQ(target_index(edges), c.expected);
  }
}

TEST(CodeGraph, EdgesToWalksOneTargetInSourceOrder) {
  // Sources given against the target order: the run of one target comes by source.
  CodeGraph graph;
  // Targets alternate between T and S, so neither run is contiguous in the list. The index becomes
  // 1, 3, 0, 2, 4: first the two edges to S, then the three to T, which is why T starts at 2.
  graph.edges = {edge("type:a#A", "type:a#T"), edge("type:b#B", "type:a#S"), edge("type:c#C", "type:a#T"),
                 edge("type:d#D", "type:a#S"), edge("type:e#E", "type:a#T")};
  graph.by_target = target_index(graph.edges);
  EXPECT_EQ(froms(graph.edges_to("type:a#T")),
            (Ids{"type:a#A>type:a#T", "type:c#C>type:a#T", "type:e#E>type:a#T"}));
  EXPECT_EQ(froms(graph.edges_to("type:a#S")), (Ids{"type:b#B>type:a#S", "type:d#D>type:a#S"}));
  EXPECT_EQ(graph.target_start("type:a#T"), 2u);
}

TEST(CodeGraph, EdgeKindsAreOrderedAndWrittenAsText) {
  struct Case {
    EdgeKind kind;
    std::string text;
  };
  const Case cases[] = {{EdgeKind::uses, "uses"}, {EdgeKind::implements, "implements"},
                        {EdgeKind::inherits, "inherits"}};
  for (const Case& c : cases) {
    EXPECT_EQ(name(c.kind), c.text);
    EXPECT_EQ(nlohmann::json(c.kind), c.text);
    // The ordered JSON type is a separate instantiation of the library's template, so the
    // conversion of the kind has to work for it as well as for the plain one.
    nlohmann::ordered_json object;
    object["kind"] = c.kind;
    EXPECT_EQ(object.dump(), "{\"kind\":\"" + c.text + "\"}");
  }
  // Comparisons follow this order of the kinds, so reordering the enumerators fails here even
  // though their texts would stay right.
  EXPECT_LT(EdgeKind::uses, EdgeKind::implements);
  EXPECT_LT(EdgeKind::implements, EdgeKind::inherits);
}

TEST(CodeGraph, NodeIdsJoinScopeKeyAndQualifiedName) {
  // The scope key may itself contain ":" and "/" and is taken over unchanged; "#" separates it
  // from the qualified name, whose dots are kept too.
  EXPECT_EQ(type_id("cargo:crates/core", "Outer.Inner"), "type:cargo:crates/core#Outer.Inner");
  EXPECT_EQ(type_id("src/lib.rs", "Point"), "type:src/lib.rs#Point");
  EXPECT_EQ(file_id("src/main.ts"), "file:src/main.ts");
}

TEST(CodeGraphDump, EveryFieldShowsInTheDump) {
  struct Case {
    std::string name;
    // Edits the graph in place. Cases that go through begin() or index 0 need the fixture to have
    // at least one entry in that table.
    std::function<void(CodeGraph&)> change;
  };
  // Each case leaves the rest of the graph as it was, so the result may no longer fit together:
  // after the first change, edges still name the old id of Circle. That does no harm here, because
  // the changed graph is only compared and dumped, never searched. A new field in the graph needs
  // a case of its own here, and an entry in the fixture if its table would be empty.
  const Case cases[] = {
      {"type id", [](CodeGraph& g) { g.types[2].id = "type:src/circle.ts#Round"; }},
      {"type name", [](CodeGraph& g) { g.types[0].name = "Form"; }},
      {"type qualified", [](CodeGraph& g) { g.types[0].qualified = "x.Shape"; }},
      {"type module", [](CodeGraph& g) { g.types[0].module = "npm:app"; }},
      {"type file", [](CodeGraph& g) { g.types[0].file = "lib/form.ts"; }},
      {"member name", [](CodeGraph& g) { g.types[0].members[0].name = "perimeter"; }},
      {"member kind", [](CodeGraph& g) { g.types[0].members[0].kind = MemberKind::field; }},
      {"member visibility", [](CodeGraph& g) { g.types[0].members[0].visibility = Visibility::private_; }},
      {"member line", [](CodeGraph& g) { g.types[0].members[0].line = 5; }},
      {"member abstract", [](CodeGraph& g) { g.types[0].members[0].abstract_ = false; }},
      {"member added", [](CodeGraph& g) { g.types[0].members.push_back({.name = "area"}); }},
      {"type word", [](CodeGraph& g) { g.types[1].word = "struct"; }},
      {"type label", [](CodeGraph& g) { g.types[1].label = "Rust"; }},
      {"type line", [](CodeGraph& g) { g.types[1].line = 4; }},
      {"type digest", [](CodeGraph& g) { g.types[1].digest = 1; }},
      {"type language", [](CodeGraph& g) { g.types[1].language = 4; }},
      {"type abstract", [](CodeGraph& g) { g.types[1].abstract_ = true; }},
      {"type in values", [](CodeGraph& g) { g.types[1].in_values = true; }},
      {"type test", [](CodeGraph& g) { g.types[1].test = true; }},
      {"type kind", [](CodeGraph& g) { g.types[1].kind = TypeKind::enum_; }},
      {"type visibility", [](CodeGraph& g) { g.types[1].visibility = Visibility::internal; }},
      {"file node removed", [](CodeGraph& g) { g.files.clear(); }},
      {"file node module", [](CodeGraph& g) { g.files[0].module = "npm:lib"; }},
      {"file node digest", [](CodeGraph& g) { g.files[0].digest = 10; }},
      {"file node test", [](CodeGraph& g) { g.files[0].test = true; }},
      {"file node path", [](CodeGraph& g) { g.files[0].path = "src/other.ts"; }},
      {"edge place path", [](CodeGraph& g) { g.edges[0].place.path = "src/main.ts"; }},
      {"edge place line", [](CodeGraph& g) { g.edges[0].place.line = std::nullopt; }},
      {"edge place text", [](CodeGraph& g) { g.edges[0].place.text = ""; }},
      {"edge kind", [](CodeGraph& g) { g.edges[0].kind = EdgeKind::inherits; }},
      {"edge use kinds", [](CodeGraph& g) { g.edges[0].uses.insert(UseKind::test); }},
      {"edge target", [](CodeGraph& g) { g.edges[0].to = "type:npm:lib#Shape.Corner"; }},
      {"file edge", [](CodeGraph& g) { g.file_edges.insert({"lib/shape.ts", "src/circle.ts"}); }},
      {"reached member", [](CodeGraph& g) { g.reached.begin()->second.insert("corners"); }},
      {"reached key without members", [](CodeGraph& g) { g.reached["type:npm:lib#Shape.Corner"]; }},
      {"binding name", [](CodeGraph& g) { g.bindings.begin()->second[0].name = "s"; }},
      {"binding type", [](CodeGraph& g) { g.bindings.begin()->second[0].type_id = "type:npm:lib#Shape.Corner"; }},
      {"binding how", [](CodeGraph& g) { g.bindings.begin()->second[0].how = UseKind::test; }},
      {"binding line", [](CodeGraph& g) { g.bindings.begin()->second[0].place.line = 3; }},
      {"binding repeated", [](CodeGraph& g) { g.bindings.begin()->second.push_back(g.bindings.begin()->second[0]); }},
      {"call", [](CodeGraph& g) { g.calls.begin()->second.insert({"Shape", "corners"}); }},
      {"shape params", [](CodeGraph& g) { g.shapes.begin()->second.begin()->second.params = 1; }},
      {"shape types absent", [](CodeGraph& g) { g.shapes.begin()->second.begin()->second.types = std::nullopt; }},
      {"module of a file", [](CodeGraph& g) { g.modules["src/main.ts"] = "npm:lib"; }},
      {"function name", [](CodeGraph& g) { g.functions.begin()->second[0].function.name = "run"; }},
      {"function start", [](CodeGraph& g) { g.functions.begin()->second[0].function.start = 2; }},
      {"function end", [](CodeGraph& g) { g.functions.begin()->second[0].function.end = 6; }},
      {"function complexity", [](CodeGraph& g) { g.functions.begin()->second[0].function.complexity = 1; }},
      {"function digest", [](CodeGraph& g) { g.functions.begin()->second[0].function.digest = 12; }},
      {"function without owner", [](CodeGraph& g) { g.functions.begin()->second[0].owner = std::nullopt; }},
      {"test file", [](CodeGraph& g) { g.tests.insert("src/circle.test.ts"); }},
      {"target index", [](CodeGraph& g) { std::swap(g.by_target[0], g.by_target[1]); }},
      {"header", [](CodeGraph& g) { g.headers["src/a.c"] = "src/a.hpp"; }},
      {"unresolved text", [](CodeGraph& g) { g.unresolved["npm:lib"].insert("./gone"); }},
      {"unresolved module dropped", [](CodeGraph& g) { g.unresolved.erase("npm:lib"); }},
  };
  const CodeGraph base = fixture();
  const std::string base_dump = testing::dump(base);
  // Two graphs built separately must give the same text. Otherwise something that varies between
  // runs or objects could make the dumps differ, and all the cases below would pass without
  // showing anything.
  EXPECT_EQ(testing::dump(fixture()), base_dump);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case keeps the changes apart, so a difference in the dump comes
    // from this case alone.
    CodeGraph changed = fixture();
    c.change(changed);
    // First shows that the change is a real one in the eyes of the graph's own equality. A case
    // that set a value the fixture already has would stop the test here, instead of being blamed
    // on the dump. It also catches a field that equality leaves out.
    ASSERT_NE(changed, base);
    EXPECT_NE(testing::dump(changed), base_dump);
  }
}

TEST(CodeGraphDump, TextsCannotPassForSeparators) {
  // Pairs of graphs whose texts, written bare, would print alike.
  struct Case {
    std::string name;
    std::function<void(CodeGraph&)> one;
    std::function<void(CodeGraph&)> other;
  };
  // In the first pair both graphs would read "a b c" if the texts were joined by blanks. In the
  // second, one text holds a quote, a line break, an indent and another quote, so with quotes but
  // no escaping it would look like two entries of the set. The third does the same across a key
  // and its value.
  const Case cases[] = {
      {"a blank inside a pair",
       [](CodeGraph& g) { g.calls = {{"o", {{"a b", "c"}}}}; },
       [](CodeGraph& g) { g.calls = {{"o", {{"a", "b c"}}}}; }},
      {"a line break inside a set",
       [](CodeGraph& g) { g.reached = {{"t", {"a\"\n    \"b"}}}; },
       [](CodeGraph& g) { g.reached = {{"t", {"a", "b"}}}; }},
      {"a quote inside a module id",
       [](CodeGraph& g) { g.modules = {{"a\" \"b", "c"}}; },
       [](CodeGraph& g) { g.modules = {{"a", "b\" \"c"}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both graphs start empty and get the same table filled, so nothing but the way the texts are
    // written can tell the two dumps apart.
    CodeGraph one;
    CodeGraph other;
    c.one(one);
    c.other(other);
    EXPECT_NE(testing::dump(one), testing::dump(other));
  }
}

}  // namespace
}  // namespace qv_arch::code::resolve
