/*
 * Checks the view that joins the separate judgements: counts of types and abstractions per module,
 * what changed between two ends, the list of findings and the text form of it all. The tests give
 * code_view a module graph and a finished code graph for each end, before and after. Project
 * supplies a small scene with known findings, which the tests compare with itself, with an
 * enlarged copy or with empty code.
 */
#include "qv_arch/code/judge/judge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace qv_arch::code::judge {
namespace {

using namespace testing;

// Sets what type leaves at fixed values, so a test can state digest, kind and abstractness in one
// expression.
TypeNode with(TypeNode node, std::uint64_t digest, TypeKind kind = TypeKind::struct_, bool abstract_ = false) {
  node.digest = digest;
  node.kind = kind;
  node.abstract_ = abstract_;
  return node;
}

// For module a, the struct and the interface count as types, the interface as abstract, and the
// enum just towards the total: 2, 1 and 3. Module t holds nothing but a test type and gets no
// entry at all.
TEST(CodeView, AbstractnessCountsTypesOtherThanTests) {
  const auto counts =
      abstractness({with(type("a", "A"), 0), with(type("a", "I"), 0, TypeKind::interface, true),
                    with(type("a", "E"), 0, TypeKind::enum_), with(type("e", "E"), 0, TypeKind::enum_), [] {
                      auto node = type("t", "T");
                      node.test = true;
                      return node;
                    }()});
  ASSERT_EQ(counts.size(), 2U);
  EXPECT_EQ(counts.at(id("a")), (Abstractness{.types = 2, .abstracts = 1, .all = 3}));
  EXPECT_EQ(counts.at(id("e")), (Abstractness{.types = 0, .abstracts = 0, .all = 1}));  // enums only: A is 0
}

// A type is matched between the ends by id and module, and its digest tells whether it was edited.
// Module a loses Gone and Moves and has Edited changed from 2 to 5; module b gains New and Moves.
TEST(CodeView, TypesChangedByModuleAndDigest) {
  CodeGraph before;
  before.types = {with(type("a", "Same"), 1), with(type("a", "Edited"), 2), with(type("a", "Gone"), 3),
                  with(type("a", "Moves"), 4)};
  before.files = {file("b", "main.rs")};
  CodeGraph after;
  auto moved = with(type("a", "Moves"), 4);
  moved.module = id("b");  // the same node, now owned by b
  after.types = {with(type("a", "Same"), 1), with(type("a", "Edited"), 5), with(type("b", "New"), 6), moved};
  after.files = {file("b", "main.rs")};
  // The fixture gives files digest 1, so 7 marks the code of main.rs as changed. This is the one
  // change counted for b.
  after.files[0].digest = 7;
  auto test_only = type("t", "T");
  test_only.test = true;
  after.types.push_back(test_only);

  const auto view =
      code_view(modules({"a", "b", "t"}, {}), modules({"a", "b", "t"}, {}), finish(before), finish(after));
  ASSERT_EQ(view.modules.size(), 2U);  // t has only test types
  EXPECT_EQ(view.modules[0].id, id("a"));
  EXPECT_EQ(view.modules[0].changed, (TypesChanged{.added = 0, .removed = 2, .changed = 1}));
  EXPECT_EQ(view.modules[1].id, id("b"));
  // At the earlier end b has a file but no types, so there is no abstractness to show.
  EXPECT_FALSE(view.modules[1].before);
  EXPECT_EQ(view.modules[1].after, (Abstractness{.types = 2, .abstracts = 0, .all = 2}));
  EXPECT_EQ(view.modules[1].changed,
            (TypesChanged{.added = 2, .removed = 0, .changed = 1}));  // its file's code changed
  EXPECT_EQ(view.types_before, 4U);
  // Five types are listed at the later end, but the test type T is not counted.
  EXPECT_EQ(view.types_after, 4U);
}

// Module a declares b; b's code uses a undeclared (a cycle through code), a's
// code uses c undeclared, and a declares d without using it.
struct Project {
  graph::Graph graph = modules({"a", "b", "c", "d"}, {"a>b", "a>d"});
  CodeGraph code;

  Project() {
    code.types = {type("a", "A"), type("b", "B"), type("c", "C"), type("d", "D")};
    code.edges = {use(type_of("a", "A"), type_of("b", "B"), 2), use(type_of("a", "A"), type_of("c", "C"), 3),
                  use(type_of("b", "B"), type_of("a", "A"), 4)};
    // Finished here so that tests can judge it directly. A test that adds types or edges has to
    // call finish again.
    code = finish(std::move(code));
  }
};

// A finding present at both ends is kept and does not count as new. D is public and unused outside
// d here as well, yet it is not reported, because it already existed before.
TEST(CodeView, IdenticalEndsKeepEverything) {
  const Project project;
  const auto view = code_view(project.graph, project.graph, project.code, project.code);
  ASSERT_EQ(view.findings.size(), 2U);
  EXPECT_EQ(view.findings[0].kind, FindingKind::cycle_through_code);
  EXPECT_EQ(view.findings[1].kind, FindingKind::unused_dependency);
  for (const auto& finding : view.findings) EXPECT_EQ(finding.status, Status::kept);
  EXPECT_EQ(view.new_findings, 0U);
  // An unchanged module has no change counts at all, rather than counts of zero.
  for (const auto& module : view.modules) EXPECT_FALSE(module.changed) << module.id;
  ASSERT_EQ(view.undeclared.size(), 2U);
  EXPECT_EQ(view.undeclared[0].change, Change::same);
}

TEST(CodeView, FindingsComeInTheOrderOfTheJudgements) {
  const Project before;
  Project after;
  // Nothing outside d uses Fresh, and it is absent from the earlier end, which brings the
  // wider_than_used finding.
  after.code.types.push_back(type("d", "Fresh"));
  // Twenty new Go types of b in a ring: a part that could stand apart.
  for (int i = 0; i < 20; ++i) after.code.types.push_back(type("b", "Ring" + std::to_string(i), 9));
  // The remainder closes the ring, with Ring19 using Ring0. No edge joins these types to B, so
  // they form a group of their own within b.
  for (int i = 0; i < 20; ++i) {
    after.code.edges.push_back(
        use(type_of("b", "Ring" + std::to_string(i)), type_of("b", "Ring" + std::to_string((i + 1) % 20))));
  }
  // The project was already finished when it was built, so the added types and edges need another
  // pass.
  after.code = finish(std::move(after.code));
  const auto view = code_view(before.graph, after.graph, before.code, after.code);
  std::vector<std::pair<FindingKind, Status>> kinds;
  for (const auto& finding : view.findings) kinds.emplace_back(finding.kind, finding.status);
  EXPECT_EQ(kinds, (std::vector<std::pair<FindingKind, Status>>{{FindingKind::wider_than_used, Status::new_},
                                                                {FindingKind::separate_part, Status::new_},
                                                                {FindingKind::cycle_through_code, Status::kept},
                                                                {FindingKind::unused_dependency, Status::kept}}));
  // Of the four findings, the two kept ones are left out of this count.
  EXPECT_EQ(view.new_findings, 2U);
}

// The earlier end has no code and does not declare a>d, so all three findings are new. An absent
// before is written as null, whereas a finding without nodes or a place leaves those keys out. The
// indirect and hotspots lists are missing here because they are empty.
TEST(CodeView, TextFormKeysInOrderWithTheirOmissions) {
  const Project project;
  const auto view = code_view(modules({"a", "b", "c", "d"}, {"a>b"}), project.graph, CodeGraph{}, project.code);
  EXPECT_EQ(view.new_findings, 3U);
  EXPECT_EQ(
      to_text(view),
      R"j({"modules":[)j"
      R"j({"id":"cargo:a","before":null,"after":{"types":1,"abstracts":0,"all":1},"changed":{"added":1,"removed":0,"changed":0}},)j"
      R"j({"id":"cargo:b","before":null,"after":{"types":1,"abstracts":0,"all":1},"changed":{"added":1,"removed":0,"changed":0}},)j"
      R"j({"id":"cargo:c","before":null,"after":{"types":1,"abstracts":0,"all":1},"changed":{"added":1,"removed":0,"changed":0}},)j"
      R"j({"id":"cargo:d","before":null,"after":{"types":1,"abstracts":0,"all":1},"changed":{"added":1,"removed":0,"changed":0}}],)j"
      R"j("findings":[{"kind":"wider-than-used","status":"new","modules":["cargo:d"],)j"
      R"j("message":"D is public, and nothing outside d uses it","nodes":["type:d/src/lib.rs#D"],)j"
      R"j("at":{"path":"d/src/lib.rs","line":1},"fix":"keep D to d"},)j"
      R"j({"kind":"cycle-through-code","status":"new","modules":["cargo:a","cargo:b"],)j"
      R"j("message":"a, b depend on each other through code their build files do not declare: b uses a (1 use)",)j"
      R"j("fix":"the code makes the cycle its build files leave out: break it at one of the uses named, with an )j"
      R"j(interface the using module owns and the other implements, or by moving what both need into a module below )j"
      R"j(them; declare a use that stays"},)j"
      R"j({"kind":"unused-dependency","status":"new","modules":["cargo:a","cargo:d"],)j"
      R"j("message":"a declares d, and its code names nothing of it","fix":"drop d from what a's build file )j"
      R"j(declares, unless a needs it where its code does not say: plugin metadata, data files, a lookup by name at run time"}],)j"
      R"j("undeclared":[{"from":"cargo:a","to":"cargo:c","uses":1,"change":"added","at":{"path":"a/src/lib.rs","line":3}},)j"
      R"j({"from":"cargo:b","to":"cargo:a","uses":1,"change":"added","at":{"path":"b/src/lib.rs","line":4}}],)j"
      R"j("typesBefore":0,"typesAfter":4,"newFindings":3})j");

  // Filled by hand to reach the parts that the project does not produce. Empty findings and
  // undeclared lists are still written as [], an unset changed is left out while an unset after is
  // null, and a place without a line shows just its path.
  CodeView filled;
  filled.modules = {{.id = "m", .before = Abstractness{}, .after = std::nullopt, .changed = std::nullopt}};
  filled.indirect = {{.from = "a", .to = "c", .uses = 1, .change = Change::removed, .at = {.path = "p"}, .via = "b"}};
  filled.hotspots = {{.path = "a/src/lib.rs", .churn = 3, .complexity = 4, .score = 12}};
  EXPECT_EQ(
      to_text(filled),
      R"j({"modules":[{"id":"m","before":{"types":0,"abstracts":0,"all":0},"after":null}],"findings":[],"undeclared":[],)j"
      R"j("indirect":[{"from":"a","to":"c","uses":1,"change":"removed","at":{"path":"p"},"via":"b"}],)j"
      R"j("typesBefore":0,"typesAfter":0,"newFindings":0,)j"
      R"j("hotspots":[{"path":"a/src/lib.rs","churn":3,"complexity":4,"score":12}]})j");
}

}  // namespace
}  // namespace qv_arch::code::judge
