/*
 * Sorts uses between modules by what the module graph allows: a use with no declared way gives an
 * undeclared entry, one reached through a declared module gives an indirect entry, and a direct
 * one gives none. Most tests pair a graph from modules() with code from a_uses(), run
 * undeclared_at on the two and compare the entries as short texts. Results for the two ends of a
 * change are then merged by undeclared_list and indirect_list, which mark what was added, removed
 * or stayed. The last test fixes the written JSON and its field order.
 */
#include "qv_arch/code/judge/undeclared.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace qv_arch::code::judge {
namespace {

using namespace testing;

using Texts = std::vector<std::string>;

// "a>b 3 @a/src/lib.rs:4" per undeclared entry, "a>c 1 via b" per indirect entry.
Texts undeclared_texts(const UsesAt& uses) {
  Texts texts;
  for (const auto& [pair, use] : uses.undeclared) {
    texts.push_back(pair.first.substr(6) + ">" + pair.second.substr(6) + " " + std::to_string(use.uses) + " @" +
                    use.at.path + ":" + std::to_string(use.at.line.value_or(0)));
  }
  return texts;
}

Texts indirect_texts(const UsesAt& uses) {
  Texts texts;
  for (const auto& [pair, use] : uses.indirect) {
    texts.push_back(pair.first.substr(6) + ">" + pair.second.substr(6) + " " + std::to_string(use.uses) + " via " +
                    use.via.substr(6));
  }
  return texts;
}

// Module a's type A uses module b's or c's types.
CodeGraph a_uses(std::initializer_list<std::string_view> used) {
  CodeGraph code;
  // A must stay the first type, because FromTestCodeCountsNeitherWay reaches it as types[0].
  code.types.push_back(type("a", "A"));
  std::uint64_t line = 1;
  for (auto in : used) {
    code.types.push_back(type(in, "T" + std::to_string(line)));
    code.edges.push_back(use(type_of("a", "A"), code.types.back().id, line++));
  }
  return finish(std::move(code));
}

TEST(Undeclared, SortsEachUseByWhatTheBuildFilesSay) {
  struct Case {
    const char* name;
    std::function<std::pair<graph::Graph, CodeGraph>()> make;
    Texts undeclared;
    Texts indirect;
  };
  const std::vector<Case> cases{
      {"three edges with no declared way: one entry at the first",
       [] {
         return std::pair(modules({"a", "b"}, {}), a_uses({"b", "b", "b"}));
       },
       {"a>b 3 @a/src/lib.rs:1"},
       {}},
      {"a declared use is recorded nowhere",
       [] {
         return std::pair(modules({"a", "b"}, {"a>b"}), a_uses({"b"}));
       },
       {},
       {}},
      {"a use within one module is never recorded",
       [] { return std::pair(modules({"a"}, {}), a_uses({"a"})); },
       {},
       {}},
      {"reached through a declared module: indirect, via it",
       [] {
         return std::pair(modules({"a", "b", "c"}, {"a>b", "b>c"}), a_uses({"c"}));
       },
       {},
       {"a>c 1 via b"}},
      {"of two ways, via the one first bytewise among declared and also-declared",
       [] {
         // Both b and d lead from a to c. The entry names b because "b" sorts before "d", although
         // a's pair with b is only also-declared.
         auto graph = modules({"a", "b", "c", "d"}, {"a>d", "b>c", "d>c"});
         graph.also_declared = {{id("a"), id("b")}};
         return std::pair(std::move(graph), a_uses({"c"}));
       },
       {},
       {"a>c 1 via b"}},
      {"an also-declared pair makes its use direct and what it declares indirect",
       [] {
         auto graph = modules({"a", "b", "c"}, {"b>c"});
         graph.also_declared = {{id("a"), id("b")}};
         return std::pair(std::move(graph), a_uses({"b", "c"}));
       },
       {},
       {"a>c 1 via b"}},
      {"an also-declared pair counts only for the module it starts from",
       [] {
         auto graph = modules({"a", "b", "c"}, {"a>b"});
         // The pair (b, c) does not widen what a reaches through a>b, so a's use of c is
         // undeclared and not indirect via b.
         graph.also_declared = {{id("b"), id("c")}};
         return std::pair(std::move(graph), a_uses({"c"}));
       },
       {"a>c 1 @a/src/lib.rs:1"},
       {}},
      {"test code on either side counts neither way",
       [] {
         CodeGraph code = a_uses({"b", "c"});
         for (auto& node : code.types) {
           if (node.module == id("b")) node.test = true;
         }
         return std::pair(modules({"a", "b", "c"}, {}), code);
       },
       {"a>c 1 @a/src/lib.rs:2"},
       {}},
      {"a module left unjudged, or of the folder layout, is never recorded",
       [] {
         auto graph =
             modules({module("a"), module("b"), module("c", graph::Kind::library, graph::Ecosystem::folders)}, {});
         // The unjudged module is the using one, so neither of a's two uses is recorded, whichever
         // module it reaches.
         graph.unjudged = {id("a")};
         return std::pair(std::move(graph), a_uses({"b", "c"}));
       },
       {},
       {}},
      {"a module that lists the used file makes the use direct",
       [] {
         auto graph = modules({"a", "b"}, {});
         // The key is the path of the used type's file. Listing a under it is enough to make the
         // use direct, with no a>b edge in the graph.
         graph.listed_by = {{"b/src/lib.rs", {id("a")}}};
         return std::pair(std::move(graph), a_uses({"b"}));
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    auto [graph, code] = c.make();
    auto uses = undeclared_at(graph, code);
    // Both lists are compared in every case, so a use that lands in the wrong one is caught even
    // where the other is expected empty.
    EXPECT_EQ(undeclared_texts(uses), c.undeclared) << c.name;
    EXPECT_EQ(indirect_texts(uses), c.indirect) << c.name;
  }
}

TEST(Undeclared, FromTestCodeCountsNeitherWay) {
  CodeGraph code = a_uses({"b"});
  // Marks the using side, where the case in the table above marks the used side.
  code.types[0].test = true;  // A
  EXPECT_TRUE(undeclared_at(modules({"a", "b"}, {}), code).undeclared.empty());
}

// A header that two modules list is judged only when it lies in the folder of
// one of them, or one of them has no folder.
TEST(Undeclared, HeaderListedByTwoModules) {
  struct Case {
    const char* name;
    std::string header;
    std::string c_dir;
    bool judged;
  };
  const std::vector<Case> cases{
      {"in neither folder", "include/shared.h", "c", false},
      {"in one lister's folder", "b/shared.h", "c", true},
      {"a lister without a folder", "include/shared.h", "", true},
      {"not a header", "include/shared.c", "c", true},
  };
  for (const auto& c : cases) {
    auto lister = module("c");
    // Only c's folder changes from case to case; b keeps the one module() gives it, which
    // "b/shared.h" relies on.
    lister.dir = c.c_dir;
    auto graph = modules({module("a"), module("b"), lister}, {});
    graph.listed_by = {{c.header, {id("b"), id("c")}}};
    CodeGraph code;
    code.types = {type("a", "A")};
    // The file belongs to b alone, so a judged use gives a single entry although two modules list
    // the header. Its id has to equal the target of the edge below.
    code.files = {{.id = "file:" + c.header, .path = c.header, .module = id("b"), .digest = 1, .test = false}};
    code.edges = {use(type_of("a", "A"), "file:" + c.header)};
    code = finish(std::move(code));
    EXPECT_EQ(undeclared_at(graph, code).undeclared.size(), c.judged ? 1U : 0U) << c.name;
  }
}

TEST(Undeclared, BothEndsMergeAfterFirstThenRemoved) {
  const auto graph_before = modules({"a", "b", "c"}, {});
  const auto before = undeclared_at(graph_before, a_uses({"c", "c", "b"}));
  const auto changed = a_uses({"b", "c"});
  // Here a declares b and reaches c through it, so nothing is undeclared and a>c becomes an
  // indirect entry.
  const auto after = undeclared_at(modules({"a", "b", "c"}, {"b>c", "a>b"}), changed);

  const auto undeclared = undeclared_list(before.undeclared, after.undeclared);
  ASSERT_EQ(undeclared.size(), 2U);
  EXPECT_EQ(undeclared[0].to, id("b"));
  EXPECT_EQ(undeclared[0].change, Change::removed);
  EXPECT_EQ(undeclared[1].to, id("c"));
  EXPECT_EQ(undeclared[1].change, Change::removed);
  const auto indirect = indirect_list(before.indirect, after.indirect);
  // The same pair a>c is removed from one list and added to the other, since the before end had no
  // indirect entry at all.
  ASSERT_EQ(indirect.size(), 1U);
  EXPECT_EQ(indirect[0].to, id("c"));
  EXPECT_EQ(indirect[0].change, Change::added);
  EXPECT_EQ(indirect[0].via, id("b"));

  const auto kept = undeclared_list(before.undeclared, undeclared_at(graph_before, changed).undeclared);
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_EQ(kept[1].change, Change::same);
  EXPECT_EQ(kept[1].uses, 1U);  // the after end's count and place
  EXPECT_EQ(kept[1].at.line, 2U);
}

TEST(Undeclared, TextFormInFieldOrder) {
  std::string out;
  write(out, Indirect{.from = "cargo:a",
                      .to = "cargo:c",
                      .uses = 2,
                      .change = Change::added,
                      .at = {.path = "a/src/lib.rs", .line = 3, .text = std::nullopt},
                      .via = "cargo:b"});
  EXPECT_EQ(
      out,
      R"({"from":"cargo:a","to":"cargo:c","uses":2,"change":"added","at":{"path":"a/src/lib.rs","line":3},"via":"cargo:b"})");
  out.clear();
  // A place with only a path writes only that: a missing line or text is left out of the JSON, not
  // written as null.
  write(out, Undeclared{.from = "cargo:a", .to = "cargo:b", .uses = 1, .change = Change::same, .at = {.path = "x"}});
  EXPECT_EQ(out, R"({"from":"cargo:a","to":"cargo:b","uses":1,"change":"same","at":{"path":"x"}})");
}

}  // namespace
}  // namespace qv_arch::code::judge
