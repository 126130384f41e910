/*
 * Runs the architecture reports on real git repositories that each test builds for itself, from
 * the policy text of a commit up to the views of a range and of the head. Harbour supplies a main
 * branch and a change on top of it, and the helpers reduce a view to an edge or to lines of text
 * that can be compared whole. Commit ids tie the steps together: they are taken right after the
 * commits they name and then passed to the readers. The later tests ask the same range again to
 * see when a judgement may be reused.
 */
#include "qv_client_core/architecture/change.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_arch/graph/history.hpp"
#include "qv_client_core/architecture/heads.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/harbour_workspace.hpp"

namespace qv_client_core::architecture {
namespace {

using qv_arch::graph::Layer;
using qv_testing::git;
using qv_testing::write_file;

// The policy text comes from any branch: whatever the policy reader refuses gives no layers.
TEST(PolicyLayers, AreWhatThePolicyReaderAccepts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Layer> layers;
  };
  // The answer is all or nothing: one bad layer empties the list, as with two layers of one name,
  // where the first alone would pass. A module may stand in two layers, and a module that exists
  // nowhere is accepted, since the text is read without a graph.
  const std::vector<Case> cases{
      {"sections",
       "[review]\napprovals = 2\n[[architecture.layers]]\nname = \"apps\"\nmodules = [\"apps/*\", \"cli\"]\n"
       "[[architecture.layers]]\nname = \"domain\"\nmodules = [\"harbour\"]\n",
       {{"apps", {"apps/*", "cli"}}, {"domain", {"harbour"}}}},
      {"inline",
       "[architecture]\nlayers = [{ name = \"a\", modules = [\"x\"] }, { name = \"b\", modules = [\"x\"] }]\n",
       {{"a", {"x"}}, {"b", {"x"}}}},
      {"modules no graph has", "[[architecture.layers]]\nname = \"a\"\nmodules = [\"ghost\"]\n", {{"a", {"ghost"}}}},
      {"a name with quotes and brackets",
       "[[architecture.layers]]\nname = \"dom\\\"ain [x]\"\nmodules = [\"[x]\", \"a'b\"]\n",
       {{"dom\"ain [x]", {"[x]", "a'b"}}}},
      {"no architecture table", "[review]\napprovals = 1\n", {}},
      {"an empty list of layers", "[architecture]\nlayers = []\n", {}},
      {"empty", "", {}},
      {"not TOML", "[[architecture.layers]\nname = ", {}},
      {"a layer without a name", "[[architecture.layers]]\nmodules = [\"x\"]\n", {}},
      {"a blank name", "[[architecture.layers]]\nname = \" \"\nmodules = [\"x\"]\n", {}},
      {"a name that is no text", "[[architecture.layers]]\nname = 3\nmodules = [\"x\"]\n", {}},
      {"two layers of one name",
       "[[architecture.layers]]\nname = \"a\"\nmodules = [\"x\"]\n[[architecture.layers]]\nname = \"a\"\nmodules = "
       "[\"y\"]\n",
       {}},
      {"a layer without modules", "[[architecture.layers]]\nname = \"a\"\n", {}},
      {"a layer of no modules", "[[architecture.layers]]\nname = \"a\"\nmodules = []\n", {}},
      {"modules that are no texts", "[[architecture.layers]]\nname = \"a\"\nmodules = [1]\n", {}},
      {"layers that are no list", "[architecture]\nlayers = \"apps\"\n", {}},
      {"architecture that is no table", "architecture = 1\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_layers(c.text), c.layers) << c.name;
}

TEST(PolicyLayers, AreReadAtAnObjectIdOnly) {
  qv_testing::GitWorld world;
  write_file(world.repo / ".quorvell/policy.toml", "[[architecture.layers]]\nname = \"a\"\nmodules = [\"x\"]\n");
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "policy"});
  const std::string head = git(world.repo, {"rev-parse", "HEAD"});
  auto repo = *qv_git::Repo::open(world.repo);
  EXPECT_EQ(layers_at(repo, head), (std::vector<Layer>{{"a", {"x"}}}));
  // HEAD and main both lead to the commit that holds the policy, yet must give nothing: names can
  // move and only an id is fixed. A text that looks like an option must not act as one, and the
  // last entry has the shape of an id but names no commit here.
  for (const char* commit : {"HEAD", "main", "--output=/tmp/x", "", "0000000000000000000000000000000000000000"}) {
    EXPECT_TRUE(layers_at(repo, commit).empty()) << commit;
  }
}

namespace harbour = qv_testing::harbour_workspace;

// Returns the id of the new commit. At least one file has to differ from the last commit, because
// git refuses to commit when nothing has changed.
std::string commit_files(const std::filesystem::path& repo, const std::map<std::string, std::string>& files,
                         const std::string& message) {
  for (const auto& [path, text] : files) write_file(repo / path, text);
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", message});
  return git(repo, {"rev-parse", "HEAD"});
}

// The workspace with a short history on main, and the planted change committed step by step on a branch.
struct Harbour {
  qv_testing::GitWorld world;
  std::string main_head;
  std::string branch_head;
  Harbour() {
    harbour::history(world.repo, "main", 120);
    harbour::nest(world.repo, world.home.path() / "nested");
    // Read before the branch is made, so the range covers the planted steps and nothing of main's
    // own history.
    main_head = git(world.repo, {"rev-parse", "HEAD"});
    git(world.repo, {"checkout", "-q", "-b", "change"});
    int step = 0;
    // Each turn overwrites branch_head, which ends as the id of the last step.
    for (const auto& files : harbour::steps()) branch_head = commit_files(world.repo, files, "step " + std::to_string(++step));
  }
  // Built from commit ids, not branch names, so a range asked for twice is the same range.
  qv_client_core::history::diff::DiffRange range() const { return qv_client_core::history::diff::DiffRange::between(world.repo.string(), main_head, branch_head); }
};

// Points into the view's own edge list, so the view must outlive the result. Null when no such
// edge exists.
const qv_arch::graph::EdgeView* edge_in(const qv_arch::graph::View& view, std::string_view from, std::string_view to) {
  for (const auto& one : view.edges) {
    if (one.from == from && one.to == to) return &one;
  }
  return nullptr;
}

// Puts the status before each message, as in "new: ..." or "kept: ...", so one comparison covers
// the kind, the status, the wording and the order of the findings.
std::vector<std::string> messages(const std::vector<qv_arch::graph::Finding>& findings, qv_arch::graph::FindingKind kind) {
  std::vector<std::string> out;
  for (const auto& finding : findings) {
    if (finding.kind == kind) out.push_back(std::string(qv_arch::graph::name(finding.status)) + ": " + finding.message);
  }
  return out;
}

TEST(ArchitectureOfAChange, TheModuleViewHasTheNewCycleTheLayersAndTheRepositories) {
  Harbour harbour;
  auto view = architecture::compute(harbour.range());
  ASSERT_TRUE(view) << view.error().text();
  const auto* added = edge_in(*view, "cargo:domain/harbour", "cargo:apps/cli");
  // Stops the test here if the edge is missing, since the next lines read through the pointer.
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->change, qv_arch::graph::Change::added);
  EXPECT_TRUE(added->cycle);
  using qv_arch::graph::FindingKind;
  // The new edge runs from harbour to cli and closes a loop with cli's dependency on harbour. The
  // same edge also breaks the layers below, so one change gives two findings.
  EXPECT_EQ(messages(view->findings, FindingKind::cycle), std::vector<std::string>{"new: cli and harbour depend on each other"});
  EXPECT_EQ(messages(view->findings, FindingKind::against_layers),
            std::vector<std::string>{"new: harbour (domain) depends on cli (apps), a layer above it"});
  // Repositories nested three deep are each listed by their full path, the outer one first.
  EXPECT_EQ(view->repositories,
            (std::vector<std::string>{"extern/outer", "extern/outer/middle", "extern/outer/middle/inner"}));
}

TEST(ArchitectureOfAChange, TheCodeViewJudgesTheUsesAgainstTheDeclaredDependencies) {
  Harbour harbour;
  auto code_view = code(harbour.range());
  ASSERT_TRUE(code_view) << code_view.error().text();
  using qv_arch::graph::FindingKind;
  // Both dependencies are declared but never named in code. The second message adds that dropping
  // the declaration would not cut harbour off from store, which it still reaches through cli.
  EXPECT_EQ(messages(code_view->findings, FindingKind::unused_dependency),
            (std::vector<std::string>{
                "new: harbour declares cli, and its code names nothing of it",
                "new: harbour declares store, and its code names nothing of it; it reaches store through cli anyway"}));
  EXPECT_EQ(messages(code_view->findings, FindingKind::cycle_through_code),
            std::vector<std::string>{"new: ledger, store depend on each other through code their build files do not "
                                     "declare: store uses ledger (1 use)"});
  std::vector<std::string> undeclared;
  for (const auto& use : code_view->undeclared) {
    // A use without a line would show as 0, which no real line has.
    undeclared.push_back(use.from + " > " + use.to + " at " + use.at.path + ":" + std::to_string(use.at.line.value_or(0)));
  }
  EXPECT_EQ(undeclared, (std::vector<std::string>{"cargo:domain/ledger > cargo:infra/beacon at domain/ledger/src/lib.rs:17",
                                                  "cargo:infra/store > cargo:domain/ledger at infra/store/src/lib.rs:16"}));
  // The history's hot spots, most changed and most complex first, and the two
  // crates whose files change together though neither depends on the other.
  ASSERT_FALSE(code_view->hotspots.empty());
  EXPECT_EQ(code_view->hotspots.front().path, "domain/ledger/src/lib.rs");
  EXPECT_EQ(messages(code_view->findings, FindingKind::changes_together),
            std::vector<std::string>{"kept: infra/beacon/src/lib.rs and infra/store/src/lib.rs changed together in 5 of "
                                     "5 commits, though beacon and store do not depend on each other"});
  // The two unused dependencies and the cycle through code. The pair that changes together is
  // kept, not new, and the two undeclared uses are not counted as findings.
  EXPECT_EQ(code_view->new_findings, 3u);
}

// Two ranges over the same two trees at different commits (a revert and its
// repeat) have histories of their own: they never share a judgement.
TEST(ArchitectureOfAChange, RangesOverTheSameTreesShareAJudgementOnlyAtTheSameCommits) {
  qv_testing::GitWorld world;
  harbour::history(world.repo, "main", 40);
  const std::string first = git(world.repo, {"rev-parse", "HEAD"});
  // Saved before any change, so that the file can be put back exactly later on.
  const std::string cli = qv_testing::read_file(world.repo / "apps/cli/src/main.rs");
  const std::string second = commit_files(world.repo, harbour::steps()[2], "drop the shelf");
  git(world.repo, {"revert", "--no-edit", "HEAD"});
  // The number makes each text differ from the one before, without which git would have nothing to
  // commit. Each turn starts from the saved text, so the lines do not pile up.
  for (int n = 0; n < 30; ++n) commit_files(world.repo, {{"apps/cli/src/main.rs", cli + "// again " + std::to_string(n) + "\n"}}, "again");
  // Restores the saved text, which brings the tree back to that of the first commit while the
  // history has grown by the commits in between.
  commit_files(world.repo, {{"apps/cli/src/main.rs", cli}}, "as it was");
  const std::string third = git(world.repo, {"rev-parse", "HEAD"});
  const std::string fourth = commit_files(world.repo, harbour::steps()[2], "drop the shelf again");
  // git names a tree by its content, so equal tree ids prove that two commits hold the same files.
  auto tree = [&](const std::string& commit) { return git(world.repo, {"rev-parse", commit + "^{tree}"}); };
  ASSERT_EQ(tree(first), tree(third));
  ASSERT_EQ(tree(second), tree(fourth));
  const auto root = world.repo.string();
  // The first two readings cover one range, the third the same trees at later commits.
  auto one = Both::read(qv_client_core::history::diff::DiffRange::between(root, first, second));
  auto again = Both::read(qv_client_core::history::diff::DiffRange::between(root, first, second));
  auto other = Both::read(qv_client_core::history::diff::DiffRange::between(root, third, fourth));
  ASSERT_TRUE(one && again && other);
  // Code depends on the tree alone, so here the two ranges must agree; only what draws on history
  // may differ.
  EXPECT_EQ(one->after_code, other->after_code) << "the same tree read twice";
  auto judged = Both::view(*one);
  EXPECT_EQ(Both::view(*again), judged);
  auto judged_other = Both::view(*other);
  EXPECT_NE(judged_other, judged);
  // The extra commits all touch cli's main file, which shifts the change counts behind the hot
  // spots. A judgement looked up by trees alone would return the first range's list here.
  EXPECT_NE(judged_other->hotspots, judged->hotspots);
}

TEST(ArchitectureAtTheHead, ARepositoryWithoutCommitsIsEmptyAndAFolderThatIsNoneIsAnError) {
  qv_testing::GitWorld world;
  const auto fresh = world.home.path() / "fresh";
  std::filesystem::create_directories(fresh);
  // Until the first commit, the branch that HEAD names does not exist, so there is no commit to
  // read.
  git(fresh, {"init", "-q", "-b", "main"});
  auto view = at_head(fresh.string());
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_TRUE(view->modules.empty() && view->edges.empty() && view->findings.empty() && view->repositories.empty());
  auto code_view = code_at_head(fresh.string());
  ASSERT_TRUE(code_view);
  EXPECT_EQ(*code_view, CodeView{});
  // The hot spots, empty here, do not appear in the text, while the other empty lists are written
  // out as [].
  EXPECT_EQ(qv_arch::code::judge::to_text(*code_view),
            R"({"modules":[],"findings":[],"undeclared":[],"typesBefore":0,"typesAfter":0,"newFindings":0})");
  auto inside = inside_at_head(fresh.string(), "cargo:.");
  ASSERT_TRUE(inside);
  EXPECT_TRUE(inside->modules.empty());
  auto text = file_text_at_head(fresh.string(), "README.md");
  ASSERT_TRUE(text);
  // Two levels: the call succeeds, and the value inside it is empty because there is no such file.
  // A missing file is not an error.
  EXPECT_FALSE(*text);
  // A bare repository without commits reads as any repository without commits.
  const auto bare = world.home.path() / "bare.git";
  git(world.home.path(), {"init", "-q", "--bare", bare.string()});
  auto bare_view = at_head(bare.string());
  ASSERT_TRUE(bare_view) << bare_view.error().text();
  EXPECT_TRUE(bare_view->modules.empty() && bare_view->edges.empty() && bare_view->repositories.empty());

  // A folder in which git init never ran, unlike the two above.
  const auto plain = world.home.path() / "plain";
  std::filesystem::create_directories(plain);
  // Each value is has_value() of one call, so false means that the call gave an error.
  for (auto failed : {at_head(plain.string()).has_value(), code_at_head(plain.string()).has_value(),
                      inside_at_head(plain.string(), "x").has_value(),
                      file_text_at_head(plain.string(), "x").has_value()}) {
    EXPECT_FALSE(failed);
  }
  // The reason has to reach the caller as text, not just the fact that the call failed.
  EXPECT_NE(at_head(plain.string()).error().text().find("not a git repository"), std::string::npos)
      << at_head(plain.string()).error().text();
}

TEST(ArchitectureOfAChange, AModuleOfNoNameHasAnInsideLikeAnyOther) {
  Harbour harbour;
  auto named = inside(harbour.range(), "cargo:domain/harbour");
  ASSERT_TRUE(named) << named.error().text();
  EXPECT_FALSE(named->modules.empty());
  // Neither text names a module of the workspace. Both still give a value and not an error, and
  // asking twice gives the same one.
  for (const char* module : {"cargo:nowhere", ""}) {
    auto first = inside(harbour.range(), module);
    auto second = inside(harbour.range(), module);
    ASSERT_TRUE(first && second) << module;
    EXPECT_EQ(*first, *second) << module;
  }
}

}  // namespace
}  // namespace qv_client_core::architecture

namespace qv_client_core::architecture {
namespace {

using qv_testing::git_asked;
using qv_testing::git_runs;

// The window asks a range again while it shows it: the two commit ids fix the
// answer, which comes without git. Another range of the same repository is read.
TEST(ArchitectureOfAChange, APlainRangeAskedAgainIsJudgedWithoutGit) {
  Harbour harbour;
  // This first call does the reading and judging that the second one is expected to reuse.
  auto first = code(harbour.range());
  ASSERT_TRUE(first) << first.error().text();
  // The optional lets the result be declared out here and filled in by the lambda, so it can be
  // checked after the count is taken.
  std::optional<qv_git::Result<CodeView>> again;
  EXPECT_EQ(git_asked(harbour.world.home.path(), [&] { again = code(harbour.range()); }), 0u);
  // Checks that the lambda ran and that its call succeeded; the two stars below open these same
  // two layers.
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, *first);
  // From main's head to itself: a valid range with no change in it, and a pair of ids not asked
  // for before in this test.
  const auto other = qv_client_core::history::diff::DiffRange::between(harbour.world.repo.string(), harbour.main_head, harbour.main_head);
  // Its trees are read, through readers started anew: one left open would answer without a git start.
  EXPECT_GT(git_asked(harbour.world.home.path(), [&] { EXPECT_TRUE(code(other)); }), 0u);
}

}  // namespace
}  // namespace qv_client_core::architecture
