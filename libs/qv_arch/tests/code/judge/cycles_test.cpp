/*
 * Checks which dependency cycles exist only because code uses modules that the build files do not
 * declare, and how such cycles are reported between two ends. Graphs and uses are written as short
 * "a>b" strings, and cycles_through_code turns them into cycles that the first test compares as
 * text. The second test feeds the cycles of two ends to cycle_findings and checks status, order
 * and wording.
 */
#include "qv_arch/code/judge/cycles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace qv_arch::code::judge {
namespace {

using namespace testing;

using Texts = std::vector<std::string>;

// Undeclared uses written "b>a" (one use each, unless repeated).
PairMap<UndeclaredUse> undeclared(std::initializer_list<std::string_view> uses) {
  PairMap<UndeclaredUse> map;
  for (auto use : uses) {
    auto cut = use.find('>');
    // Repeating a pair raises its count instead of adding an entry: "b>c" given twice is one pair
    // with 2 uses.
    ++map[ModulePair{id(use.substr(0, cut)), id(use.substr(cut + 1))}].uses;
  }
  return map;
}

// "a,b: b>a 1; ..." per cycle.
Texts texts(const std::vector<CodeCycle>& cycles) {
  Texts result;
  for (const auto& cycle : cycles) {
    std::string text;
    // Six characters is the length of "cargo:", so "cargo:a" is shown as "a". Ids with another
    // prefix would be cut wrongly.
    for (const auto& member : cycle.members) text += (text.empty() ? "" : ",") + member.substr(6);
    text += ":";
    for (const auto& use : cycle.uses)
      text += " " + use.from.substr(6) + ">" + use.to.substr(6) + " " + std::to_string(use.count);
    result.push_back(text);
  }
  return result;
}

TEST(CyclesThroughCode, OnlyWhatTheCodeCloses) {
  struct Case {
    const char* name;
    graph::Graph graph;
    PairMap<UndeclaredUse> uses;
    Texts cycles;
  };
  // In the widened case, b>c joins c to the declared cycle of a and b. The use a>b is listed
  // although it is declared too, while d>a is left out because nothing leads back to d.
  const std::vector<Case> cases{
      {"an undeclared use back along a declared one",
       modules({"a", "b"}, {"a>b"}),
       undeclared({"b>a"}),
       {"a,b: b>a 1"}},
      {"a declared cycle with the same members", modules({"a", "b"}, {"a>b", "b>a"}), undeclared({"b>a"}), {}},
      {"a declared cycle widened by the code lists every use inside",
       modules({"a", "b", "c", "d"}, {"a>b", "b>a", "c>a"}),
       undeclared({"a>b", "b>c", "b>c", "d>a"}),
       {"a,b,c: a>b 1 b>c 2"}},
      {"no undeclared uses", modules({"a", "b"}, {"a>b"}), {}, {}},
      {"a use from a test module closes nothing",
       modules({module("a"), module("t", graph::Kind::test)}, {"a>t"}),
       undeclared({"t>a"}),
       {}},
      {"a folder-layout module can be a member",
       modules({module("a"), module("f", graph::Kind::library, graph::Ecosystem::folders)}, {"a>f"}),
       undeclared({"f>a"}),
       {"a,f: f>a 1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(cycles_through_code(c.graph, c.uses)), c.cycles) << c.name;
}

TEST(CyclesThroughCode, FindingsAcrossTheEnds) {
  const auto graph = modules({"a", "b", "c"}, {"a>b", "b>c"});
  const auto before = cycles_through_code(graph, undeclared({"b>a"}));
  const auto after = cycles_through_code(graph, undeclared({"b>a", "b>a", "c>a"}));
  ASSERT_EQ(texts(after), (Texts{"a,b,c: b>a 2 c>a 1"}));

  // Cycles are matched by their members. Growing from a, b to a, b, c therefore gives one new and
  // one resolved finding, not one that is kept.
  const auto findings = cycle_findings(before, after, graph, graph);
  ASSERT_EQ(findings.size(), 2U);
  EXPECT_EQ(findings[0].status, Status::new_);
  EXPECT_EQ(findings[0].modules, (Texts{id("a"), id("b"), id("c")}));
  EXPECT_EQ(findings[0].message,
            "a, b, c depend on each other through code their build files do not declare: b uses a (2 uses); c uses a "
            "(1 use)");
  EXPECT_EQ(findings[1].status, Status::resolved);
  EXPECT_EQ(findings[1].message, "a, b no longer depend on each other through their code");
  for (const auto& finding : findings) {
    EXPECT_EQ(finding.kind, FindingKind::cycle_through_code);
    EXPECT_TRUE(finding.nodes.empty());
    EXPECT_FALSE(finding.at);
    EXPECT_TRUE(finding.fix->starts_with("the code makes the cycle its build files leave out: break it"));
  }
  // With equal members at both ends the cycle is kept, even though it is still there to be broken.
  const auto same = cycle_findings(after, after, graph, graph);
  ASSERT_EQ(same.size(), 1U);
  EXPECT_EQ(same[0].status, Status::kept);
}

}  // namespace
}  // namespace qv_arch::code::judge
