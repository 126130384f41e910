// The history of a commit: churn and joint changes read from the log, hot spots
// scored from churn and complexity, and the modules whose files change
// together without depending on each other.

#include "qv_arch/graph/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qv_arch::graph {
namespace {

using code::resolve::CodeGraph;
using code::resolve::OwnedFunction;
using history::changes_together;
using history::changes_together_across;
using history::hotspots;
using history::write_hotspots;

using Commit = std::vector<std::string>;

// The log as git writes it with "%x1e" and --name-only, newest commit first.
std::string log_of(const std::vector<Commit>& commits) {
  std::string log;
  // The separator opens a commit instead of closing it, so an empty list gives an empty log and a
  // reader can ignore what stands before the first one.
  for (const auto& commit : commits) {
    log += "\x1e\n\n";
    for (const auto& path : commit) log += path + "\n";
  }
  return log;
}

// `joint` commits of both files, then the rest of each file's churn alone.
std::vector<Commit> changed(const std::string& a, const std::string& b, int joint, int churn_a, int churn_b) {
  // Neither churn may be below joint, or the file would still change joint times. With joint 4 and
  // churns 9 and 6 this makes 4 shared commits, 5 of a alone and 2 of b alone, 11 in all.
  std::vector<Commit> commits(joint, Commit{a, b});
  for (int i = joint; i < churn_a; ++i) commits.push_back({a});
  for (int i = joint; i < churn_b; ++i) commits.push_back({b});
  return commits;
}

std::uint32_t joint(const History& history, const std::string& a, const std::string& b) {
  auto position = [&](const std::string& path) {
    // A path the history does not know gets the position one past the end, which no stored pair
    // uses, so the lookup then gives 0.
    return static_cast<std::uint32_t>(std::ranges::find(history.files, path) - history.files.begin());
  };
  // Pairs are stored with the smaller position first, so the two paths may be passed in either
  // order.
  auto found = history.pairs.find(FilePair{std::min(position(a), position(b)), std::max(position(a), position(b))});
  return found == history.pairs.end() ? 0 : found->second;
}

// Modules "lib:x" named "x" in folder x, of the given kinds.
Graph modules(const std::vector<std::pair<std::string, Kind>>& kinds, std::vector<Edge> edges = {}) {
  std::vector<Module> list;
  for (const auto& [name, kind] : kinds) {
    // The id and the folder both come from the name, which is what lets code_of derive a file's
    // module from its path. Edges passed in must use the full ids, such as "lib:a".
    list.push_back({.id = "lib:" + name, .name = name, .dir = name, .build_file = name + "/BUILD", .kind = kind});
  }
  return Graph::new_(std::move(list), std::move(edges));
}

// Every file of folder x owned by "lib:x"; each file given one function per complexity, a line each.
CodeGraph code_of(const std::vector<std::string>& paths) {
  CodeGraph code;
  // The module is named by the path's first part: "lib/a.rs" belongs to "lib:lib". Nothing checks
  // that the graph has such a module.
  for (const auto& path : paths) code.modules[path] = "lib:" + path.substr(0, path.find('/'));
  return code;
}

void give_functions(CodeGraph& code, const std::string& path,
                    std::vector<std::pair<std::uint64_t, std::uint64_t>> lines,
                    std::vector<std::uint32_t> complexities) {
  // Looking up the list creates it, so even a call without lines would leave an entry for the
  // file. The two vectors run in parallel, and complexities must be at least as long as lines.
  auto& list = code.functions[path];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    list.push_back(OwnedFunction{.function = {.name = "f" + std::to_string(i),
                                              .start = lines[i].first,
                                              .end = lines[i].second,
                                              .complexity = complexities[i]}});
  }
}

TEST(FromLog, CountsChurnAndJointChangesOfTheCommitsItCounts) {
  // Forty files is the largest commit whose churn counts here; one more file makes it a commit
  // that adds to the commit count and to nothing else.
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back("big/f" + std::to_string(i));
  std::vector<std::string> forty_one = forty;
  forty_one.push_back("big/f40");

  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> files;
    // Runs parallel to files: the number at a position is the churn of the file at the same
    // position.
    std::vector<std::uint32_t> changes;
    std::size_t pairs;
    std::uint32_t commits;
  };
  // In the white space case the literals are split before "a/x.rs" because the "a" would otherwise
  // be read as a further digit of the hex escape. Both lines trim to one path in one commit, hence
  // a churn of 1.
  const std::vector<Case> cases{
      {"no separator at all", "a/x.rs\nb/y.rs\n", {}, {}, 0, 0},
      {"text before the first separator is dropped", "a/x.rs\n" + log_of({{"b/y.rs"}}), {"b/y.rs"}, {1}, 0, 1},
      {"a path listed twice counts once", log_of({{"a/x.rs", "a/x.rs", "b/y.rs"}}), {"a/x.rs", "b/y.rs"}, {1, 1}, 1, 1},
      {"a commit of blank lines is not a commit", log_of({{"  ", "\t"}, {"a/x.rs"}}), {"a/x.rs"}, {1}, 0, 1},
      {"white space of any kind is trimmed",
       "\x1e\n \xc2\xa0"
       "a/x.rs\t\r\n\xe3\x80\x80"
       "a/x.rs\n",
       {"a/x.rs"},
       {1},
       0,
       1},
      {"files in the order first met, newest commit first",
       log_of({{"b/y.rs"}, {"a/x.rs", "b/y.rs"}}),
       {"b/y.rs", "a/x.rs"},
       {2, 1},
       1,
       2},
      {"41 files are a commit but change no churn", log_of({forty_one}), {}, {}, 0, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const History history = History::from_log(test.log);
    EXPECT_EQ(history.files, test.files);
    EXPECT_EQ(history.changes, test.changes);
    EXPECT_EQ(history.pairs.size(), test.pairs);
    EXPECT_EQ(history.commits, test.commits);
  }

  // The first commit already makes all 40 * 39 / 2 = 780 pairs, and the later two add only to
  // their counts. f0 and f1 share three commits, f38 and f39 two. f0 is met first, so its churn is
  // at position 0.
  const History big = History::from_log(log_of({forty, forty, {"big/f0", "big/f1"}}));
  EXPECT_EQ(big.pairs.size(), 780u) << "every two of forty files";
  EXPECT_EQ(joint(big, "big/f0", "big/f1"), 3u);
  EXPECT_EQ(joint(big, "big/f38", "big/f39"), 2u);
  EXPECT_EQ(big.changes[0], 3u);
}

// The score is the churn of 3 times the summed complexity, so 4 + 6 gives 30. Files of test and
// example modules, test code, and files without a module or functions give no hot spot, and
// neither does a score of 0.
TEST(Hotspots, ScoreChurnTimesComplexityOfShippedCodeOnly) {
  const Graph graph =
      modules({{"app", Kind::app}, {"lib", Kind::library}, {"tests", Kind::test}, {"demo", Kind::example}});
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lines;
    std::vector<std::uint32_t> complexities;
    std::string path = "lib/a.rs";
    bool test_code = false;
    std::uint64_t score;  // 0: no hot spot
  };
  // Each file changed 3 times.
  const std::vector<Case> cases{
      {"complexity summed over the functions", {{1, 10}, {12, 20}}, {4, 6}, "lib/a.rs", false, 30},
      {"in an app", {{1, 10}}, {5}, "app/a.rs", false, 15},
      {"120 points over 20 lines is packed code", {{1, 20}}, {120}, "lib/a.rs", false, 0},
      {"overlapping functions count their lines once", {{1, 20}, {1, 20}}, {60, 60}, "lib/a.rs", false, 0},
      {"120 points over 30 lines is not", {{1, 20}, {21, 30}}, {60, 60}, "lib/a.rs", false, 360},
      {"99 points on one line is under the packed mark", {{7, 7}}, {99}, "lib/a.rs", false, 297},
      {"a test module's file", {{1, 10}}, {5}, "tests/a.rs", false, 0},
      {"an example's file", {{1, 10}}, {5}, "demo/a.rs", false, 0},
      {"test code in a library", {{1, 10}}, {5}, "lib/a.rs", true, 0},
      {"a file without functions", {}, {}, "lib/a.rs", false, 0},
      {"a file of no module", {{1, 10}}, {5}, "loose/a.rs", false, 0},
      {"complexity 0", {{1, 10}}, {0}, "lib/a.rs", false, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    CodeGraph code = code_of({test.path});
    // code_of has just given the file the id "lib:loose"; clearing the map leaves it with no
    // module at all.
    if (test.path.starts_with("loose/")) code.modules.clear();
    // Skipped without lines so that the file has no entry in code.functions, rather than an empty
    // list.
    if (!test.lines.empty()) give_functions(code, test.path, test.lines, test.complexities);
    if (test.test_code) code.tests.insert(test.path);
    const History history = History::from_log(log_of({{test.path}, {test.path}, {test.path}}));
    const auto found = hotspots(history, graph, code);
    if (test.score == 0) {
      EXPECT_TRUE(found.empty());
    } else {
      // Asserts instead of expecting, because the lines below read found[0].
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].churn, 3u);
      EXPECT_EQ(found[0].score, test.score);
      // Widened before multiplying, so the product is worked out in 64 bits like the score.
      EXPECT_EQ(found[0].score, std::uint64_t{found[0].churn} * found[0].complexity);
    }
  }
}

TEST(Hotspots, BestFirstEqualScoresByPathAndTwentyAtMost) {
  const Graph graph = modules({{"lib", Kind::library}});
  std::vector<std::string> paths;
  for (int i = 0; i < 22; ++i) {
    char name[16];
    // Two digits with a leading zero make the order by path the same as the order by number, which
    // the tie and the cut at twenty depend on.
    std::snprintf(name, sizeof name, "lib/f%02d.rs", i);
    paths.emplace_back(name);
  }
  // Each file changed once, lib/f00 of complexity 100 and each next one a point
  // less, down to 81 for the last three; lib/f21 changed twice at 50 ties with lib/f00.
  CodeGraph code = code_of(paths);
  std::vector<Commit> commits;
  for (int i = 0; i < 22; ++i) {
    // Stops falling at i = 19, so f19 and f20 both have 81, while f21 gets 50 and reaches 100
    // through its second change.
    const auto complexity = static_cast<std::uint32_t>(i == 21 ? 50 : 100 - std::min(i, 19));
    // A hundred lines keep the density at one point a line or less, so that no file is left out as
    // packed code.
    give_functions(code, paths[i], {{1, 100}}, {complexity});
    commits.push_back({paths[i]});
  }
  commits.push_back({paths[21]});
  const auto found = hotspots(History::from_log(log_of(commits)), graph, code);
  // 22 files score and 20 come back. After the two at 100, f01 to f18 follow with 99 down to 82,
  // which puts f18 at position 19.
  ASSERT_EQ(found.size(), 20u);
  EXPECT_EQ(found[0], (Hotspot{.path = "lib/f00.rs", .churn = 1, .complexity = 100, .score = 100}));
  EXPECT_EQ(found[1], (Hotspot{.path = "lib/f21.rs", .churn = 2, .complexity = 50, .score = 100}));
  EXPECT_EQ(found[2].path, "lib/f01.rs");
  EXPECT_EQ(found[19].path, "lib/f18.rs") << "lib/f19.rs and lib/f20.rs, at 81, come 21st and 22nd";

  EXPECT_EQ(write_hotspots({found[1]}).dump(), R"([{"churn":2,"complexity":50,"path":"lib/f21.rs","score":100}])");
}

TEST(ChangesTogether, PairsOfUnrelatedModulesThatChangeTogetherOftenEnough) {
  struct Case {
    const char* name;
    int joint, churn_a, churn_b;
    std::vector<Edge> edges = {};
    bool found;
  };
  // Five times the joint count must reach three times the smaller churn: 4 * 5 = 20 passes against
  // 6 * 3 = 18 but not against 7 * 3 = 21. Taking the larger churn of 9 would need 27 and lose the
  // first row. A joint count of 3 is too few even when the files never change apart.
  const std::vector<Case> cases{
      {"joint 4 of churns 6 and 9: 20 >= 18", 4, 6, 9, {}, true},
      {"joint 4 of churns 7 and 9: 20 < 21", 4, 7, 9, {}, false},
      {"joint 3 never", 3, 3, 3, {}, false},
      {"a declared dependency one way", 5, 5, 5, {{"lib:b", "lib:a"}}, false},
      {"a declared dependency the other way", 5, 5, 5, {{"lib:a", "lib:b"}}, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Graph graph = modules({{"a", Kind::library}, {"b", Kind::app}}, test.edges);
    const CodeGraph code = code_of({"a/x.rs", "b/y.rs"});
    // b/y.rs goes in first, so it is met first in the log, and the churns are swapped to match.
    // The finding must still name a before b.
    const auto history = History::from_log(log_of(changed("b/y.rs", "a/x.rs", test.joint, test.churn_b, test.churn_a)));
    const auto found = changes_together(history, graph, code);
    EXPECT_EQ(found.size(), test.found ? 1u : 0u);
  }

  const Graph graph = modules({{"a", Kind::library}, {"b", Kind::app}});
  // The log holds 11 commits, yet the message says 4 of 6: it counts against the smaller churn,
  // that of a/x.rs.
  const auto history = History::from_log(log_of(changed("b/y.rs", "a/x.rs", 4, 9, 6)));
  const auto found = changes_together(history, graph, code_of({"a/x.rs", "b/y.rs"}));
  ASSERT_EQ(found.size(), 1u);
  const Finding& finding = found[0];
  EXPECT_EQ(finding.kind, FindingKind::changes_together);
  // A history read on its own has nothing to be compared with, so its findings start as kept;
  // changes_together_across sets the other statuses.
  EXPECT_EQ(finding.status, Status::kept);
  EXPECT_EQ(finding.modules, (std::vector<std::string>{"lib:a", "lib:b"}));
  EXPECT_EQ(finding.message,
            "a/x.rs and b/y.rs changed together in 4 of 6 commits, though a and b do not depend on each other");
  EXPECT_EQ(finding.fix,
            "keep what changes together in one module, or say in the build files the dependency between a "
            "and b that the changes follow");
  EXPECT_EQ(finding.at, Place{.path = "a/x.rs"});
  EXPECT_TRUE(finding.nodes.empty());
}

TEST(ChangesTogether, UsesInCodeTestsAndOneModuleGiveNoFinding) {
  const Graph graph = modules({{"a", Kind::library}, {"b", Kind::library}, {"t", Kind::test}});
  struct Case {
    const char* name;
    std::string other;  // the file that changes with a/x.rs
    // A plain function pointer is enough since the lambdas below capture nothing. Each one alters
    // a fresh code graph for its row.
    void (*change)(CodeGraph&);
  };
  // Dependencies count between modules and in either direction. The code edge runs from b to a,
  // and the file link goes to b/z.rs, which is not the file that changes, yet both clear the pair
  // a/x.rs and b/y.rs.
  const std::vector<Case> cases{
      {"a code edge from b to a", "b/y.rs",
       [](CodeGraph& code) {
         code.files = {{.id = "file:a/x.rs", .path = "a/x.rs", .module = "lib:a"},
                       {.id = "file:b/y.rs", .path = "b/y.rs", .module = "lib:b"}};
         code.edges = {{.from = "file:b/y.rs", .to = "file:a/x.rs"}};
       }},
      {"a file link from a to b", "b/y.rs", [](CodeGraph& code) { code.file_edges.emplace("a/x.rs", "b/z.rs"); }},
      {"test code inside a library", "b/y.rs", [](CodeGraph& code) { code.tests.insert("b/y.rs"); }},
      {"a test module's file", "t/y.rs", [](CodeGraph&) {}},
      {"two files of one module", "a/w.rs", [](CodeGraph&) {}},
      {"a file of no module", "b/y.rs", [](CodeGraph& code) { code.modules.erase("b/y.rs"); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    CodeGraph code = code_of({"a/x.rs", "a/w.rs", "b/y.rs", "b/z.rs", "t/y.rs"});
    test.change(code);
    // Five joint changes out of five would pass the threshold, so an empty result comes from the
    // exclusion in the row and not from too few commits.
    const auto history = History::from_log(log_of(changed("a/x.rs", test.other, 5, 5, 5)));
    EXPECT_TRUE(changes_together(history, graph, code).empty());
  }
}

TEST(ChangesTogether, OneFindingPerPairOfModulesNamingItsTopPair) {
  const Graph graph = modules({{"a", Kind::library}, {"b", Kind::library}, {"c", Kind::library}});
  const CodeGraph code = code_of({"a/1.rs", "a/2.rs", "a/3.rs", "b/1.rs", "b/2.rs", "b/3.rs", "b/4.rs", "b/5.rs",
                                  "c/1.rs", "c/2.rs", "c/3.rs", "c/4.rs"});
  std::vector<Commit> commits;
  // Adds the same commit the given number of times. No file below is in two different commits, so
  // its churn equals its joint count and the messages read "6 of 6" or "4 of 4".
  auto add = [&](int times, Commit commit) { commits.insert(commits.end(), times, commit); };
  // b and c: three pairs of files; of the two that changed together most, the first by path leads.
  add(6, {"b/3.rs", "c/3.rs"});
  // Ties with b/3.rs and c/3.rs at 6 but comes later in the log, so leading the finding shows that
  // the path decides and not the order of the log.
  add(6, {"b/2.rs", "c/1.rs"});
  add(5, {"b/1.rs", "c/2.rs"});
  add(5, {"a/3.rs", "c/4.rs"});
  // a and b: two pairs.
  add(4, {"a/1.rs", "b/4.rs"});
  add(4, {"a/2.rs", "b/5.rs"});
  const auto found = changes_together(History::from_log(log_of(commits)), graph, code);
  ASSERT_EQ(found.size(), 3u);
  // Findings are ordered by their modules, not by strength: a and b with 4 joint changes come
  // before b and c with 6.
  EXPECT_EQ(found[0].modules, (std::vector<std::string>{"lib:a", "lib:b"}));
  EXPECT_EQ(found[0].message,
            "a/1.rs and b/4.rs changed together in 4 of 4 commits, though a and b do not depend on each other, and "
            "another pair of their files does too");
  EXPECT_EQ(found[1].modules, (std::vector<std::string>{"lib:a", "lib:c"}));
  EXPECT_EQ(found[1].message,
            "a/3.rs and c/4.rs changed together in 5 of 5 commits, though a and c do not depend on each other");
  EXPECT_EQ(found[2].modules, (std::vector<std::string>{"lib:b", "lib:c"}));
  EXPECT_EQ(found[2].message,
            "b/2.rs and c/1.rs changed together in 6 of 6 commits, though b and c do not depend on each other, and 2 "
            "other pairs of their files do too");
  EXPECT_EQ(found[2].at, Place{.path = "b/2.rs"});
}

TEST(ChangesTogetherAcross, StatusesFromTheTwoEnds) {
  // Makes a finding whose message is its two ids joined, such as "ab", so that a row can tell
  // findings apart by message. All start as kept, so any other status in the result was set by the
  // call under test.
  auto finding = [](std::string a, std::string b) {
    Finding made;
    made.kind = FindingKind::changes_together;
    made.status = Status::kept;
    made.modules = {std::move(a), std::move(b)};
    made.message = made.modules[0] + made.modules[1];
    return made;
  };
  const std::vector<Finding> after{finding("a", "b"), finding("a", "c")};
  const std::vector<Finding> none;
  const std::vector<Finding> before{finding("a", "c"), finding("b", "c")};

  struct Case {
    const char* name;
    // No value means there is no earlier history to compare with, while an empty vector means
    // there was one and it had no findings. The first leaves everything kept, the second makes
    // everything new.
    std::optional<std::vector<Finding>> before;
    std::vector<std::pair<std::string, Status>> expected;  // messages with their statuses
  };
  // In the last row "ac" is at both ends and stays kept, "ab" is only in the later one and is new,
  // and "bc" is only in the earlier one, so it is added after the others as resolved.
  const std::vector<Case> cases{
      {"no earlier history: all kept", std::nullopt, {{"ab", Status::kept}, {"ac", Status::kept}}},
      {"an earlier history without findings: all new", none, {{"ab", Status::new_}, {"ac", Status::new_}}},
      {"kept, new, and the one gone resolved behind",
       before,
       {{"ab", Status::new_}, {"ac", Status::kept}, {"bc", Status::resolved}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::pair<std::string, Status>> got;
    for (const auto& joined : changes_together_across(test.before, after))
      got.emplace_back(joined.message, joined.status);
    // Compares the vectors in order, so the place of the resolved finding is checked along with
    // its status.
    EXPECT_EQ(got, test.expected);
  }
}

}  // namespace
}  // namespace qv_arch::graph
