/*
 * Checks Repo's branch operations against real git repositories. Each test arranges branches and
 * commits by running git directly in root_, the repository under test, and in other_ or through
 * teammate_pushes for work that reaches the shared origin. It then opens a Repo on root_ and
 * checks either the value unwrapped by ok() or the failed command's arguments and error text. Work
 * pushed to origin shows in root_ only after a fetch, so the fetch has to come before the call
 * being tested.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_git/branches.hpp"
#include "transfer_fixture.hpp"

namespace qv_git::ops {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// BranchInfo. A missing upstream prints as "-".
void PrintTo(const BranchInfo& branch, std::ostream* out) {
  *out << "{" << branch.name << " upstream=" << branch.upstream.value_or("-") << (branch.current ? " current" : "")
       << (branch.remote ? " remote" : "") << "}";
}
}  // namespace qv_git::ops

namespace qv_git::testing {
namespace {

using ops::BranchInfo;
using Names = std::vector<std::string>;

class BranchesTest : public TransferFixture {};

TEST_F(BranchesTest, ListsLocalAndRemoteTrackingBranchesButNotTheRemotesHead) {
  git(root_, {"branch", "topic"});
  Repo repo = open();
  // The comparison covers order too: local branches come first, then the remote-tracking ones.
  const std::vector<BranchInfo> listed = {
      {.name = "main", .upstream = "origin/main", .current = true},
      {.name = "topic"},
      {.name = "origin/main", .remote = true},
  };
  EXPECT_EQ(ok(repo.branches()), listed);

  // With a detached HEAD no branch is checked out, so no entry may be marked current.
  git(root_, {"switch", "-q", "--detach"});
  for (const auto& branch : ok(repo.branches())) EXPECT_FALSE(branch.current) << branch.name;
}

TEST_F(BranchesTest, SwitchingToARemoteBranchTracksItOrTakesItsNamesake) {
  git(other_, {"push", "-q", "origin", "HEAD:refs/heads/feature"});
  git(root_, {"fetch", "-q"});
  Repo repo = open();
  // No local feature exists yet, so this switch has to create one named without the remote's
  // prefix and set its upstream.
  ok(repo.switch_("origin/feature", std::nullopt));
  EXPECT_EQ(ok(repo.branch()), "feature");
  EXPECT_EQ(git(root_, {"rev-parse", "--abbrev-ref", "@{upstream}"}), "origin/feature");

  // Without an upstream, the second switch to origin/feature can find the local branch only by its
  // name.
  git(root_, {"branch", "-q", "--unset-upstream"});
  ok(repo.switch_("origin/main", std::nullopt));
  EXPECT_EQ(ok(repo.branch()), "main") << "the local namesake";
  ok(repo.switch_("origin/feature", std::nullopt));
  EXPECT_EQ(ok(repo.branch()), "feature");

  auto unknown = repo.switch_("nothing", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().args(), "switch nothing") << "handed to git as it is";
}

TEST_F(BranchesTest, DeletesOnlyWhatIsMerged) {
  git(root_, {"branch", "merged"});
  git(root_, {"switch", "-q", "-c", "unmerged"});
  // This commit is reachable from unmerged alone, while merged still points at main's commit. That
  // difference is what git branch -d goes by.
  commit_in(root_, {{"u.txt", "u\n"}}, "unmerged work");
  git(root_, {"switch", "-q", "main"});
  Repo repo = open();

  EXPECT_TRUE(ok(repo.delete_branch("merged")).starts_with("Deleted branch merged (was "));
  auto kept = repo.delete_branch("unmerged");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().args(), "branch -d --end-of-options unmerged");
  EXPECT_TRUE(kept.error().stderr_text().starts_with("error: The branch 'unmerged' is not fully merged.")) << kept.error().text();
  // A name that looks like git's force option is only a name.
  for (const std::string name : {"-D", "--force"}) {
    // Exit status 1 with "not found" shows that git looked the name up as a branch; a rejected
    // option would end in a usage error instead.
    EXPECT_EQ(failure_text(repo.delete_branch(name)),
              "git branch -d --end-of-options " + name + " failed (Some(1)): error: branch '" + name + "' not found.");
  }
  // The two leading spaces are the column where git marks the current branch.
  EXPECT_EQ(git(root_, {"branch", "--list", "unmerged"}), "  unmerged");
}

TEST_F(BranchesTest, AheadBehindCountsEachSide) {
  commit_in(root_, {{"mine.txt", "1\n"}}, "mine 1");
  commit_in(root_, {{"mine.txt", "2\n"}}, "mine 2");
  teammate_pushes("theirs.txt", "t\n");
  // Without this fetch origin/main would still be the common commit, and the first case would
  // count {2, 0} instead of {2, 1}.
  git(root_, {"fetch", "-q"});
  Repo repo = open();
  struct Case {
    std::string left, right;
    std::pair<std::uint32_t, std::uint32_t> counts;
  };
  const std::vector<Case> cases = {
      {"main", "origin/main", {2, 1}},
      {"origin/main", "main", {1, 2}},
      {"main", "main", {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(repo.ahead_behind(c.left, c.right)), c.counts) << c.left << "..." << c.right;
  EXPECT_FALSE(repo.ahead_behind("--all", "main")) << "a revision, never an option";
}

TEST_F(BranchesTest, RenamedFromReadsTheReflog) {
  git(root_, {"branch", "old"});
  git(root_, {"branch", "-m", "old", "new"});
  Repo repo = open();
  struct Case {
    std::string branch, old;
    bool renamed;
  };
  // A branch that has no reflog, or none that tells of this rename, gives false and not an error.
  const std::vector<Case> cases = {
      {"new", "old", true},
      {"new", "other", false},
      {"old", "new", false},  // gone, and so without a reflog
      {"main", "old", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(repo.renamed_from(c.branch, c.old)), c.renamed) << c.branch << " " << c.old;
}

TEST_F(BranchesTest, BranchesHoldingACommit) {
  // Read before topic gets its commit, so both branches hold it, while the later HEAD is on topic
  // alone.
  const std::string base = rev(root_, "HEAD");
  git(root_, {"switch", "-q", "-c", "topic"});
  commit_in(root_, {{"t.txt", "t\n"}}, "topic");
  Repo repo = open();
  struct Case {
    std::string commit;
    Names holding;
  };
  // An unknown commit and a name shaped like an option both give an empty list, not a failure.
  const std::vector<Case> cases = {
      {base, {"main", "topic"}},
      {rev(root_, "HEAD"), {"topic"}},
      {"no-such-commit", {}},
      {"--merged", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(repo.branches_holding(c.commit)), c.holding) << c.commit;
}

TEST_F(BranchesTest, MergeFastForwardOnlyMovesForward) {
  const std::string theirs = teammate_pushes("theirs.txt", "t\n");
  git(root_, {"fetch", "-q"});
  Repo repo = open();
  ok(repo.merge_fast_forward("origin/main"));
  // HEAD equals the teammate's commit itself, so no merge commit was made.
  EXPECT_EQ(rev(root_, "HEAD"), theirs);

  teammate_pushes("more.txt", "m\n");
  // Now each side has a commit the other lacks, so no fast-forward is possible.
  commit_in(root_, {{"mine.txt", "m\n"}}, "mine");
  git(root_, {"fetch", "-q"});
  auto refused = repo.merge_fast_forward("origin/main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().args(), "merge --ff-only --end-of-options origin/main");
  EXPECT_EQ(refused.error().stderr_text(), "fatal: Not possible to fast-forward, aborting.");
}

}  // namespace
}  // namespace qv_git::testing
