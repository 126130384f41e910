/*
 * Checks which functions a limit marks as over, and how function scores are summed up per node and
 * per module. The limit cases feed plain numbers to over(), through first_over() where only the
 * first flagged position matters. The score cases build a small code graph with graph_of() and
 * owned(), attach line coverage by file path, and follow the same functions through
 * scored_functions(), scores() and to_json(). Expected scores are literal numbers, so a change to
 * the formula or the weights shows up here.
 */
#include "qv_arch/crap/crap.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qv_arch::crap {
namespace {

// Where in `scores` a function first is over, counting positions from 1 in
// the order of the scores, which the cases give highest first.
std::optional<std::size_t> first_over(const Limit& limit, const std::vector<double>& scores) {
  const auto flags = over(limit, scores);
  for (std::size_t at = 0; at < flags.size(); ++at) {
    // An allowance of n functions shows up as position n + 1.
    if (flags[at]) return at + 1;
  }
  return std::nullopt;
}

TEST(CrapLimit, TheCurveAllowsFewerFunctionsTheHigherTheyScore) {
  struct Case {
    std::string name;
    std::size_t count;
    double score;  // every function scores this
    std::optional<std::size_t> first_over;
  };
  // The cases fit count * erfc((score - threshold) / (sigma * sqrt(2))), rounded down. For 100
  // functions at 12 that is 100 * 0.0455 = 4.55, so four are free and the fifth is over; at 13.2
  // it is 0.93, so none is free.
  const Curve curve{.threshold = 8, .sigma = 2};
  const std::vector<Case> cases{
      {"100 at the threshold", 100, 8, std::nullopt},
      {"100 at 12: an allowance of 4", 100, 12, 5},
      {"100 at 13.2: no allowance", 100, 13.2, 1},
      {"10 at 10: an allowance of 3", 10, 10, 4},
      {"10 at 12: no allowance", 10, 12, 1},
      {"one at 8.5", 1, 8.5, 1},
      {"one at 8", 1, 8, std::nullopt},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(first_over(curve, std::vector<double>(one.count, one.score)), one.first_over) << one.name;
  }
  EXPECT_EQ(first_over(Curve{.threshold = 8, .sigma = 0}, {9}), 1u) << "no deviation, no allowance";
  // The comparison is strict: a score equal to the limit is not over.
  EXPECT_EQ(first_over(Flat{30}, {30, 30.000001}), 2u);
  // NaN counts as not over, under a flat limit and under the curve.
  EXPECT_EQ(over(Flat{30}, {std::nan("")}), std::vector<bool>{false});
  EXPECT_EQ(over(curve, {std::nan("")}), std::vector<bool>{false});
  EXPECT_NEAR(erfcc(0), 1, 2e-7);
  // The negative argument is checked through the identity erfc(-x) = 2 - erfc(x).
  EXPECT_NEAR(erfcc(-1), 2 - std::erfc(1), 2e-7);
  EXPECT_NEAR(erfcc(1.5), std::erfc(1.5), 1e-7);
}

TEST(CrapLimit, EqualScoresAtABoundaryOverTheLaterOfThem) {
  // Ten functions at 10 have an allowance of 3: the third is free, the fourth over.
  std::vector<double> scores{10, 10, 1, 10, 10, 2, 2, 2, 2, 2};
  // Flags come back in the order of the input, not by rank. The 10s sit at indexes 0, 1, 3 and 4,
  // so the fourth of them is index 4.
  const auto flags = over(Curve{}, scores);
  EXPECT_EQ(flags, (std::vector<bool>{false, false, false, false, true, false, false, false, false, false}));
}

code::resolve::CodeGraph graph_of(
    std::vector<std::tuple<std::string, std::string, std::vector<code::resolve::OwnedFunction>>> files) {
  code::resolve::CodeGraph graph;
  for (auto& [path, module, functions] : files) {
    // A file given an empty module name keeps its functions but belongs to no module, as loose.py
    // does below.
    if (!module.empty()) graph.modules[path] = module;
    graph.functions[path] = std::move(functions);
  }
  return graph;
}

code::resolve::OwnedFunction owned(std::string name, std::uint64_t start, std::uint64_t end,
                                   std::uint32_t complexity, std::optional<std::string> owner) {
  return {.function = {.name = std::move(name), .start = start, .end = end, .complexity = complexity},
          .owner = std::move(owner)};
}

TEST(CrapScores, FunctionsArePlacedByFileAndSummedUpPerNodeAndModule) {
  auto graph = graph_of({
      {"b.py", "m1", {owned("B.run", 1, 4, 3, "type:B"), owned("(anonymous)", 5, 5, 1, "file:b.py")}},
      {"a.py", "m1", {owned("A.run", 1, 4, 3, "type:A"), owned("f", 8, 6, 1, std::nullopt)}},
      {"c.py", "m2", {owned("g", 1, 2, 2, "file:c.py")}},
      {"t.py", "m1", {owned("test_x", 1, 9, 9, "file:t.py")}},
      {"loose.py", "", {owned("h", 1, 2, 2, "file:loose.py")}},
  });
  graph.tests.insert("t.py");
  coverage::Coverage coverage;
  // An empty line map still counts as having coverage, with the functions at 0, whereas c.py gets
  // no entry at all. Only the four functions of a.py and b.py get placed: t.py is a test and
  // loose.py has no module.
  for (const auto* path : {"a.py", "b.py", "t.py", "loose.py"}) coverage.lines[path] = {};
  const auto placed = scored_functions(graph, coverage, {"b.py"}, Flat{10});
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[0].file, "a.py") << "files in path order";
  EXPECT_EQ(placed[2].name, "B.run");
  EXPECT_TRUE(placed[2].stale);
  // Complexity 3 without coverage gives 3^2 * (1 - 0)^3 + 3 = 12, above the limit of 10.
  EXPECT_DOUBLE_EQ(placed[0].crap, 12);
  EXPECT_TRUE(placed[0].over);
  EXPECT_EQ(placed[1].node, std::nullopt);

  const auto scored = scores(graph, coverage, {"b.py"}, Flat{10});
  EXPECT_EQ(scored.functions, 4u);
  EXPECT_EQ(scored.over, 2u);
  EXPECT_FALSE(scored.modules.contains("m2")) << "a module without coverage has no entry";
  EXPECT_FALSE(scored.nodes.contains("file:c.py"));
  const auto& m1 = scored.modules.at("m1");
  EXPECT_EQ(m1.worst_name, "B.run") << "the later of equal worst scores";
  EXPECT_EQ(m1.worst_file, "b.py");
  // Members go by the part of the name after the dot, so A.run and B.run share one entry, and the
  // anonymous function gets none.
  EXPECT_EQ(m1.members, (std::map<std::string, double>{{"f", 2}, {"run", 12}}));
  EXPECT_EQ(m1.high, 2u);
  EXPECT_TRUE(m1.stale);
  EXPECT_DOUBLE_EQ(m1.coverage, 0) << "a function ending before it starts weighs 1";
  const auto& anonymous = scored.nodes.at("file:b.py");
  EXPECT_TRUE(anonymous.members.empty());
  EXPECT_EQ(anonymous.worst_name, "(anonymous)");

  const auto json = to_json(scored).dump();
  EXPECT_TRUE(json.starts_with(R"j({"nodes":{"file:b.py":{"worst":2.0,"worstName":"(anonymous)","worstFile":"b.py",)j"))
      << json;
  EXPECT_TRUE(json.ends_with(R"("functions":4,"over":2})")) << json;
  EXPECT_EQ(to_json(std::optional<Scores>()).dump(), "null");
  // JSON has no NaN, so such a score has to come out as null.
  NodeCrap odd{.worst = std::nan("")};
  EXPECT_TRUE(to_json(odd).dump().starts_with(R"({"worst":null,)"));
}

TEST(CrapScores, EachMemberCarriesTheCoverageOfItsOwnFunctionNotItsFiles) {
  // "full" runs all of its 4 lines, "part" 1 of its 4, "twice" once fully and once not at all.
  auto graph = graph_of({{"a.py", "m",
                          {owned("full", 1, 4, 1, "file:a.py"), owned("part", 5, 8, 1, "file:a.py"),
                           owned("A.twice", 9, 10, 2, "file:a.py"), owned("B.twice", 11, 12, 2, "file:a.py")}}});
  coverage::Coverage coverage;
  coverage.lines["a.py"] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 0}, {7, 0}, {8, 0},
                            {9, 1}, {10, 1}, {11, 0}, {12, 0}};
  const auto scored = scores(graph, coverage, {}, Flat{30});
  const auto& file = scored.nodes.at("file:a.py");
  // Each function weighs as much as it has lines: 4 * 1 + 4 * 0.25 + 2 * 1 + 2 * 0 = 7 of 12.
  EXPECT_DOUBLE_EQ(file.coverage, 7.0 / 12.0);
  // B.twice without coverage scores 2^2 + 2 = 6 against 2 for A.twice, so its 0.0 is the value
  // shown.
  EXPECT_EQ(file.member_coverage, (std::map<std::string, double>{{"full", 1.0}, {"part", 0.25}, {"twice", 0.0}}))
      << "a name shared by two functions shows the coverage of the one with the worse score";
  EXPECT_EQ(to_json(file)["memberCoverage"].dump(), R"({"full":1.0,"part":0.25,"twice":0.0})");
}

}  // namespace
}  // namespace qv_arch::crap
