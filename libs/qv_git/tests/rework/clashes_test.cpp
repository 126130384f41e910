/*
 * Checks the predictions of clashes, the listing and filtering of commits, and the copying of a
 * commit to a branch, against histories built with real git commands. A test first shapes branches
 * through the fixture, then opens the repository and compares the answers with ids it noted on the
 * way. Where a call must change nothing, a picture of the repository from `untouched` is taken
 * before it and compared after it. The branch checked out when the call is made matters, since
 * several answers are relative to HEAD.
 */
#include <gtest/gtest.h>

#include "qv_git/rework.hpp"
#include "rework/rework_fixture.hpp"

namespace qv_git::testing {
namespace {

class ClashesTest : public ReworkFixture {};

// Each case makes a repository whose "other" branch is to be brought onto
// "main"; predictions read it without touching the index, the work tree or any ref.
TEST_F(ClashesTest, PredictionsOfRealRepositories) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> pick;   // clashes of the other branch's last commit picked onto HEAD
    std::vector<std::string> merge;  // clashes of merging it
  };
  auto fork = [&] { git(root_, {"switch", "-q", "-c", "other"}); };
  // The submodule's files stay at the other branch's commit after this switch, so the submodule
  // case has to move them back itself.
  auto back = [&] { git(root_, {"switch", "-q", "--no-recurse-submodules", "main"}); };
  // In the text clash the other branch has two commits. The pick takes only the last one, while
  // the merge brings in both; b.txt is not named because main never changed it.
  const std::vector<Case> cases = {
      {"no clash",
       [&] {
         commit_files({{"a.txt", "a\n"}, {"b.txt", "b\n"}}, "base");
         fork();
         commit_files({{"a.txt", "other\n"}}, "other");
         back();
         commit_files({{"b.txt", "main\n"}}, "main");
       },
       {}, {}},
      {"a text clash",
       [&] {
         commit_files({{"a.txt", "a\n"}, {"b.txt", "b\n"}}, "base");
         fork();
         commit_files({{"b.txt", "other first\n"}}, "first");
         commit_files({{"a.txt", "other\n"}}, "other");
         back();
         commit_files({{"a.txt", "main\n"}}, "main");
       },
       {"a.txt"}, {"a.txt"}},
      // The cherry-pick stops on the moved file, so the prediction names it.
      {"a file added in a folder that was renamed here",
       [&] {
         // The other branch adds dir/b.txt while main renames `dir` to `moved`. Git carries the
         // new file into the renamed folder and reports that as a conflict, so the expected name
         // is moved/b.txt, a path neither branch has committed.
         commit_files({{"dir/a.txt", "a\n"}, {"dir/c.txt", "c\n"}}, "base");
         fork();
         commit_files({{"dir/b.txt", "b\n"}}, "other");
         back();
         git(root_, {"mv", "dir", "moved"});
         git(root_, {"commit", "-q", "-m", "rename"});
       },
       {"moved/b.txt"}, {"moved/b.txt"}},
      {"a clash only inside a submodule",
       [&] {
         fs::path lib = make_origin("lib", {{"lib.txt", "lib\n"}});
         commit_files({{"a.txt", "a\n"}}, "base");
         add_submodule(root_, lib, "lib");
         // Both sides must commit on top of this one commit. If main's commit were built on the
         // other branch's, one would contain the other and there would be no clash.
         const std::string start = git(root_ / "lib", {"rev-parse", "HEAD"});
         fork();
         commit_in(root_ / "lib", {{"lib.txt", "other\n"}});
         git(root_, {"add", "lib"});
         git(root_, {"commit", "-q", "-m", "lib on other"});
         back();
         git(root_ / "lib", {"checkout", "-q", start});
         commit_in(root_ / "lib", {{"lib.txt", "main\n"}});
         git(root_, {"add", "lib"});
         git(root_, {"commit", "-q", "-m", "lib on main"});
       },
       {"lib"}, {"lib"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The submodule origins of an earlier row and its repository are cleared before the next
    // history is built.
    fs::remove_all(dir_.path() / "origins");
    fresh();
    c.make();
    Repo repo = open();
    auto before = untouched();
    // The pick gives a plain list. The merge gives a result, and `ok` turns its failure into a
    // failing test.
    EXPECT_EQ(rework::pick_clashes(repo, "other", "HEAD"), c.pick);
    EXPECT_EQ(ok(rework::merge_clashes(repo, "other", "HEAD")), c.merge);
    EXPECT_EQ(untouched(), before);
  }
}

TEST_F(ClashesTest, AFirstCommitPicksWithoutClashes) {
  commit_files({{"a.txt", "a\n"}}, "first");
  // A first commit has no parent to compare with; the answer is an empty list.
  EXPECT_EQ(rework::pick_clashes(open(), "HEAD", "HEAD"), std::vector<std::string>{});
}

TEST_F(ClashesTest, CommitsOnlyInABranchLeaveOutMergesAndPatchesHereAlready) {
  commit_files({{"a.txt", "a\n"}}, "base");
  const std::string base = rev("HEAD");
  git(root_, {"switch", "-q", "-c", "other"});
  const std::string kept = commit({{"b.txt", "b\n"}}, "kept");
  const std::string picked = commit({{"c.txt", "c\n"}}, "picked here");
  git(root_, {"switch", "-q", "-c", "beside", base});
  commit({{"d.txt", "d\n"}}, "beside");
  git(root_, {"switch", "-q", "other"});
  git(root_, {"merge", "-q", "--no-edit", "beside"});
  const std::string last = commit({{"e.txt", "e\n"}}, "last");
  git(root_, {"switch", "-q", "main"});
  // The copy on main has `base` as its parent and not `kept`, so its id differs from `picked`.
  // Only comparing the patches can show that the change is here already.
  git(root_, {"cherry-pick", picked});

  auto ids = [](const std::vector<ops::CommitInfo>& commits) {
    std::vector<std::string> found;
    for (const auto& commit : commits) found.push_back(commit.sha);
    return found;
  };
  Repo repo = open();
  const std::string beside = rev("beside");
  // Five commits are on `other` and not on main: last, the merge, beside, picked and kept. The
  // merge and picked drop out, and the rest come newest first.
  EXPECT_EQ(ids(ok(rework::commits_only_in(repo, "other", 10))), (std::vector<std::string>{last, beside, kept}));
  // The limit counts what is left after the filtering: with 2, the merge between `last` and
  // `beside` takes up no place.
  EXPECT_EQ(ids(ok(rework::commits_only_in(repo, "other", 2))), (std::vector<std::string>{last, beside}));
  EXPECT_FALSE(rework::commits_only_in(repo, "nosuch", 10));
}

TEST_F(ClashesTest, HeldByKeepsTheCommitsTheHolderContainsInTheirOrder) {
  const std::string one = commit({{"a.txt", "1\n"}}, "one");
  const std::string two = commit({{"a.txt", "2\n"}}, "two");
  git(root_, {"branch", "upstream"});
  const std::string three = commit({{"a.txt", "3\n"}}, "three");
  // `upstream` stops at two, so three is not held. The unknown name is dropped without spoiling
  // the rest, and the order is that of the list given, not of the history.
  EXPECT_EQ(rework::held_by(open(), "upstream", {three, two, "nosuch", one}), (std::vector<std::string>{two, one}));
  EXPECT_EQ(rework::held_of_tip(open(), "upstream", "HEAD", {three, two, one}), (std::vector<std::string>{two, one}));
  EXPECT_EQ(rework::held_of_tip(open(), "nosuch", "HEAD", {three, two, one}), std::vector<std::string>())
      << "a holder git cannot read holds nothing";
}

TEST_F(ClashesTest, CopyingACommitToABranch) {
  const std::string first = commit({{"a.txt", "a\n"}, {"b.txt", "b\n"}}, "first");
  git(root_, {"branch", "target"});
  git(root_, {"branch", "clashing"});
  const std::string picked = commit({{"a.txt", "picked\n"}}, "picked");
  git(root_, {"switch", "-q", "clashing"});
  commit({{"a.txt", "clashing\n"}}, "clashing");
  git(root_, {"switch", "-q", "main"});
  fs::path elsewhere = dir_.path() / "elsewhere";
  // A second work tree has `busy` checked out. Moving that branch from here would leave its files
  // behind, so it is refused just like main.
  git(root_, {"worktree", "add", "-q", "-b", "busy", elsewhere.string(), first});

  struct Case {
    std::string commit, branch;
    std::optional<std::string> from;
    std::string error;
  };
  // Without a starting point the branch must exist already; with one it must not, as it is to be
  // made there. The last row passes all these checks and fails only on the content, because both
  // sides changed a.txt.
  const std::vector<Case> refusals = {
      {first, "target", std::nullopt, "a first commit cannot be copied"},
      {picked, "two words", std::nullopt, "two words is no branch name"},
      {picked, "target", "main", "a branch target exists already"},
      {picked, "fresh", "nosuch", "nosuch does not exist"},
      {picked, "missing", std::nullopt, "there is no branch missing"},
      {picked, "main", std::nullopt, "main is checked out; switch to it and take the commit from there"},
      {picked, "busy", std::nullopt, "busy is checked out; switch to it and take the commit from there"},
      {picked, "clashing", std::nullopt, "it conflicts with clashing in a.txt"},
  };
  Repo repo = open();
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.branch);
    auto before = untouched();
    EXPECT_EQ(failure_text(rework::copy_to_branch(repo, c.commit, c.branch, c.from)), c.error);
    // No refusal may leave a trace, not even the one found while applying the change.
    EXPECT_EQ(untouched(), before);
  }

  // The branches do change from here on, so only the status is compared and no longer the whole
  // picture.
  auto status = git(root_, {"status", "--porcelain=v2"});
  const std::string onto_target = ok(rework::copy_to_branch(repo, picked, "target", std::nullopt));
  EXPECT_EQ(rev("target"), onto_target);
  EXPECT_EQ(rev("target^"), first);
  EXPECT_EQ(git(root_, {"show", "target:a.txt"}), "picked");
  // The starting point may be any revision: `clashing~1` is `first`, from before the clashing
  // change, so the copy applies.
  const std::string fresh = ok(rework::copy_to_branch(repo, picked, "fresh", "clashing~1"));
  EXPECT_EQ(rev("fresh"), fresh);
  // `%P` lists all parents, so this also shows that the copy has just one.
  EXPECT_EQ(git(root_, {"show", "-s", "--format=%P", fresh}), first);
  EXPECT_EQ(rev("HEAD"), picked) << "HEAD stays where it was";
  EXPECT_EQ(git(root_, {"status", "--porcelain=v2"}), status);
}

}  // namespace
}  // namespace qv_git::testing
