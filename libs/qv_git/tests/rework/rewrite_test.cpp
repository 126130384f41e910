/*
 * Drops, rewords, folds and undoes commits on a real repository and compares the outcome with what
 * git itself reports. SetUp makes a straight line of four commits and keeps their ids oldest first
 * in ids_, so ids_[0] is the root and ids_[3] the head. Tests shape the repository with git, run a
 * rework on a Repo from open(), then read back HEAD, the log, the tree or the files. A refusal is
 * checked by its error text, in several tests also by equal untouched() snapshots from before and
 * after.
 */
#include <gtest/gtest.h>

#include "qv_git/rework.hpp"
#include "rework/rework_fixture.hpp"

namespace qv_git::testing {
namespace {

using rework::Rewritten;

// Four commits on "main": each adds its own file, so any of them can go.
class RewriteTest : public ReworkFixture {
 protected:
  void SetUp() override {
    ReworkFixture::SetUp();
    // The message is the file's stem, so log and tree can be checked against each other: dropping
    // ids_[1] must lose both the subject two and two.txt. No two commits touch the same path, so
    // later ones replay without conflict.
    for (const char* name : {"one", "two", "three", "four"}) {
      ids_.push_back(commit({{std::string(name) + ".txt", std::string(name) + "\n"}}, name));
    }
  }
  std::string subjects() { return git(root_, {"log", "--format=%s", "--reverse", "HEAD"}); }
  std::vector<std::string> ids_;
};

TEST_F(RewriteTest, RefusalsNameWhatStandsInTheWay) {
  Repo repo = open();
  // side forks at two and is joined only into the branch merged, which then runs one to four, the
  // merge, after merge. main keeps its straight line, so from there `elsewhere` exists but is not
  // in the history.
  git(root_, {"switch", "-q", "-c", "side", ids_[1]});
  const std::string elsewhere = commit({{"side.txt", "side\n"}}, "side");
  git(root_, {"switch", "-q", "-c", "merged", ids_[3]});
  git(root_, {"merge", "-q", "--no-edit", "side"});
  const std::string merge = rev("HEAD");
  commit({{"after.txt", "after\n"}}, "after merge");
  git(root_, {"switch", "-q", "main"});

  struct Case {
    const char* name;
    std::function<Result<Rewritten>(const Repo&)> run;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no such commit", [](const Repo& r) { return rework::drop_commit(r, "nosuch"); }, "no commit nosuch"},
      {"off the branch", [&](const Repo& r) { return rework::reword(r, elsewhere, "x"); },
       "the commit is not on this branch"},
      {"the first commit dropped", [&](const Repo& r) { return rework::drop_commit(r, ids_[0]); },
       "the first commit cannot be dropped"},
      {"an empty message", [&](const Repo& r) { return rework::reword(r, ids_[2], " \n\n "); },
       "a commit needs a message"},
      {"the first commit folded", [&](const Repo& r) { return rework::fold_into_parent(r, ids_[0]); },
       "there is no commit before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = untouched();
    EXPECT_EQ(failure_text(c.run(repo)), c.error);
    EXPECT_EQ(untouched(), before);
  }

  // HEAD is now after merge and HEAD~1 the merge. Dropping ids_[2] or rewording the merge would
  // mean making the merge anew. Folding HEAD has no merge above it but would melt into one, hence
  // the different text.
  git(root_, {"switch", "-q", "merged"});
  const std::vector<Case> merged = {
      {"a merge after it", [&](const Repo& r) { return rework::drop_commit(r, ids_[2]); },
       "the branch has merge commits from there on"},
      {"the merge itself", [&](const Repo& r) { return rework::reword(r, merge, "m"); },
       "the branch has merge commits from there on"},
      {"folding into the merge", [](const Repo& r) { return rework::fold_into_parent(r, "HEAD"); },
       "the commit before it is a merge"},
  };
  for (const Case& c : merged) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_text(c.run(repo)), c.error);
  }
}

TEST_F(RewriteTest, NothingIsRewrittenWhileAnOperationIsInProgressOrBeforeAnyCommit) {
  // side adds four.txt with other content than main has there, so the merge stops on that path and
  // stays in progress. git exits with an error on a conflict, which git_may_fail puts up with.
  git(root_, {"switch", "-q", "-c", "side", ids_[2]});
  commit({{"four.txt", "side\n"}}, "side four");
  git(root_, {"switch", "-q", "main"});
  git_may_fail(root_, {"merge", "side"});
  Repo repo = open();
  EXPECT_EQ(failure_text(rework::drop_commit(repo, ids_[2])), "finish or abort what is in progress first");
  EXPECT_EQ(failure_text(rework::fold_into_parent(repo, ids_[2])), "finish or abort what is in progress first");

  fresh();
  Repo empty = open();
  EXPECT_EQ(failure_text(rework::drop_commit(empty, "HEAD")), "there are no commits yet");
  EXPECT_EQ(failure_text(rework::reword(empty, "HEAD", "m")), "there are no commits yet");
  // With neither a commit nor a message to work with, the message is what gets reported, so that
  // check comes first.
  EXPECT_EQ(failure_text(rework::reword(empty, "HEAD", "  ")), "a commit needs a message");
  EXPECT_EQ(failure_text(rework::fold_into_parent(empty, "HEAD")), "there are no commits yet");
}

TEST_F(RewriteTest, EachRewriteGivesTheHistoryItPromises) {
  struct Case {
    const char* name;
    std::function<Result<Rewritten>(const Repo&, const std::vector<std::string>&)> run;
    std::string subjects;
    std::vector<std::string> files;  // of the new head
    bool made_commit;
  };
  const std::vector<std::string> all = {"four.txt", "one.txt", "three.txt", "two.txt"};
  const std::vector<Case> cases = {
      {"drop one in the middle", [](const Repo& r, const auto& ids) { return rework::drop_commit(r, ids[1]); },
       "one\nthree\nfour", {"four.txt", "one.txt", "three.txt"}, false},
      {"drop the head", [](const Repo& r, const auto& ids) { return rework::drop_commit(r, ids[3]); },
       "one\ntwo\nthree", {"one.txt", "three.txt", "two.txt"}, false},
      {"reword the head", [](const Repo& r, const auto& ids) { return rework::reword(r, ids[3], "FOUR"); },
       "one\ntwo\nthree\nFOUR", all, true},
      {"reword the first", [](const Repo& r, const auto& ids) { return rework::reword(r, ids[0], "ONE  \n"); },
       "ONE\ntwo\nthree\nfour", all, true},
      {"fold into the first", [](const Repo& r, const auto& ids) { return rework::fold_into_parent(r, ids[1]); },
       "one\nthree\nfour", all, true},
      {"fold the head", [](const Repo& r, const auto& ids) { return rework::fold_into_parent(r, ids[3]); },
       "one\ntwo\nthree", all, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the four original commits again. The reset can go back by id because
    // the commits a rewrite replaces stay in the object store.
    git(root_, {"reset", "-q", "--hard", ids_[3]});
    Rewritten done = ok(c.run(open(), ids_));
    EXPECT_EQ(done.was, ids_[3]);
    EXPECT_EQ(done.head, rev("HEAD"));
    EXPECT_EQ(subjects(), c.subjects);
    std::vector<std::string> files;
    std::stringstream listed(git(root_, {"ls-tree", "--name-only", "HEAD"}));
    for (std::string line; std::getline(listed, line);) files.push_back(line);
    EXPECT_EQ(files, c.files);
    // A reword or a fold makes one commit that stands for the named one and gives its id. A drop
    // has none to give, even when later commits were replayed, as three and four are once two is
    // gone.
    EXPECT_EQ(done.commit.has_value(), c.made_commit);
    EXPECT_EQ(git(root_, {"status", "--porcelain"}), "") << "the work tree matches the new head";
  }
}

TEST_F(RewriteTest, AFoldKeepsTheEarlierCommitsAuthorAndMessage) {
  git(root_, {"reset", "-q", "--hard", ids_[1]});
  write_file(root_ / "late.txt", "late\n");
  git(root_, {"add", "late.txt"});
  // The name given with -c holds for this one commit, so a fold that took the later commit's
  // author would show in the %an below.
  git(root_, {"-c", "user.name=Late Author", "commit", "-q", "-m", "late"});
  Rewritten done = ok(rework::fold_into_parent(open(), "HEAD"));
  auto show = [&](const std::string& format, const std::string& id) {
    return git(root_, {"show", "-s", "--date=raw", "--format=" + format, id});
  };
  EXPECT_EQ(show("%an %ad %B", *done.commit), show("%an %ad %B", ids_[1]));
  EXPECT_EQ(git(root_, {"show", "HEAD:late.txt"}), "late");
}

TEST_F(RewriteTest, ALaterCommitThatConflictsNamesItselfAndMovesNothing) {
  // Dropping ids_[1] takes two.txt away, and this commit edits that file, so its replay has
  // nothing to apply the edit to. The error quotes this subject, not that of the dropped commit.
  commit({{"two.txt", "two changed\n"}}, "change two");
  auto before = untouched();
  EXPECT_EQ(failure_text(rework::drop_commit(open(), ids_[1])),
            "\u201cchange two\u201d builds on it: they conflict in two.txt");
  EXPECT_EQ(untouched(), before);
}

TEST_F(RewriteTest, LocalChangesInTheWayOfADropStopIt) {
  write_file(root_ / "three.txt", "edited here\n");
  auto before = untouched();
  EXPECT_EQ(failure_text(rework::drop_commit(open(), ids_[2])),
            "uncommitted changes are in the way: commit or set them aside first");
  EXPECT_EQ(untouched(), before);
  // Changes elsewhere go along with the branch.
  git(root_, {"checkout", "--", "three.txt"});
  // one.txt is the same in the old head and the new one, so the branch can move without writing
  // over the edit. three.txt is removed by the drop, which is why an edit there stopped it above.
  write_file(root_ / "one.txt", "edited here\n");
  ok(rework::drop_commit(open(), ids_[2]));
  EXPECT_EQ(read_file(root_ / "one.txt"), "edited here\n");
  EXPECT_FALSE(fs::exists(root_ / "three.txt"));
}

// git fails half way: after the new history is written and, for a drop, after
// git has moved the work tree and the index, its branch update is refused.
TEST_F(RewriteTest, AGitFailureHalfWayLeavesBranchIndexAndWorkTreeAsTheyWere) {
  // one.txt ends up with three contents: committed, staged, and edited since. Putting back only
  // the work tree, or staging the later edit too, would show in the snapshot.
  write_file(root_ / "one.txt", "a local change\n");
  write_file(root_ / "untracked.txt", "untracked\n");
  git(root_, {"add", "one.txt"});
  write_file(root_ / "one.txt", "a local change, edited again\n");
  struct Case {
    const char* name;
    std::function<Result<Rewritten>(const Repo&)> run;
    std::function<void()> break_git;
  };
  const std::vector<Case> cases = {
      {"drop, its branch update refused", [&](const Repo& r) { return rework::drop_commit(r, ids_[1]); },
       [&] { refuse_ref_updates(); }},
      {"reword, its branch update refused", [&](const Repo& r) { return rework::reword(r, ids_[1], "new"); },
       [&] { refuse_ref_updates(); }},
      {"fold, its branch update refused", [&](const Repo& r) { return rework::fold_into_parent(r, ids_[2]); },
       [&] { refuse_ref_updates(); }},
      {"drop, no identity to commit the replayed commits with",
       [&](const Repo& r) {
         NoGitIdentity nobody;
         return rework::drop_commit(r, ids_[1]);
       },
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot comes before git is broken, and the hook is gone before the second one. The
    // hook is no change in itself, as untouched() skips paths that start with .git. The last case
    // writes no hook, and removing a missing file is no error.
    auto before = untouched();
    c.break_git();
    auto done = c.run(open());
    allow_ref_updates();
    EXPECT_FALSE(done);
    EXPECT_EQ(untouched(), before);
  }
}

TEST_F(RewriteTest, AnUndoMovesTheBranchBackUnlessItMovedOnSince) {
  Repo repo = open();
  Rewritten dropped = ok(rework::drop_commit(repo, ids_[1]));
  // The undo is told both where the branch should be now and where to take it. After five.txt is
  // committed the head is no longer again.head, so the second undo is turned down instead of
  // losing that commit.
  ok(rework::undo_moving_files(repo, dropped.head, dropped.was));
  EXPECT_EQ(rev("HEAD"), ids_[3]);
  EXPECT_TRUE(fs::exists(root_ / "two.txt"));

  Rewritten again = ok(rework::drop_commit(repo, ids_[1]));
  commit({{"five.txt", "five\n"}}, "five");
  EXPECT_EQ(failure_text(rework::undo_moving_files(repo, again.head, again.was)), "the branch has moved on since");
}

TEST_F(RewriteTest, AnUndoGoesBackOnlyToWhereTheCheckoutHasBeenAndAMessageHoldsNoNul) {
  git(root_, {"switch", "-q", "-c", "never", ids_[0]});
  const std::string foreign = commit({{"never.txt", "never\n"}}, "never here");
  git(root_, {"switch", "-q", "main"});
  // The switches above left `foreign` in HEAD's reflog as a place the checkout has been. With the
  // reflogs emptied, only ancestry can vouch for a commit.
  git(root_, {"reflog", "expire", "--expire=now", "--all"});
  Repo repo = open();
  const std::string head = rev("HEAD");
  const std::pair<std::string, std::string> cases[] = {
      {foreign, "the branch can go back only to a commit it has been at"},
      {"HEAD~1", "HEAD~1 is not a git object id"},
  };
  for (const auto& [was, error] : cases) {
    EXPECT_EQ(failure_text(rework::undo_moving_files(repo, head, was)), error);
    EXPECT_EQ(rev("HEAD"), head);
  }
  ok(rework::undo_moving_files(repo, head, ids_[1]));  // an ancestor is always a place it has been
  EXPECT_EQ(rev("HEAD"), ids_[1]);
  // The length is given because a plain literal would end at the NUL and arrive as a single
  // letter.
  EXPECT_EQ(failure_text(rework::reword(repo, ids_[0], std::string("a\0b", 3))),
            "a commit message cannot hold a NUL byte");
  EXPECT_EQ(rev("HEAD"), ids_[1]);
}

TEST_F(RewriteTest, RewrittenHereReadsTheBranchsEarlierHeads) {
  Repo repo = open();
  EXPECT_FALSE(rework::rewritten_here(repo, "main", ids_[3])) << "the present head alone is no earlier head";
  // ids_[2] was main's head until four was committed. Once the drop below moves main off ids_[3],
  // that id is an earlier head too and its answer turns to true. Unknown commits and branches give
  // false, not an error.
  EXPECT_TRUE(rework::rewritten_here(repo, "main", ids_[2]));
  ok(rework::drop_commit(repo, ids_[3]));
  EXPECT_TRUE(rework::rewritten_here(repo, "main", ids_[3]));
  EXPECT_FALSE(rework::rewritten_here(repo, "main", "nosuch"));
  EXPECT_FALSE(rework::rewritten_here(repo, "nosuch", ids_[2]));
}

}  // namespace
}  // namespace qv_git::testing
