/*
 * Runs the library's commit, amend, undo and squash actions on real repositories and checks the
 * outcome with the git command line. A test shapes the repository with git and plain file writes,
 * calls an action on a `Repo`, then reads back HEAD, the changed paths and the short status, so
 * that a slip in the branch, the index or the work tree shows up separately. For refused actions
 * the error's words matter, and often also that HEAD and the status are as before. The environment
 * is shared by the whole process, so changes to TMPDIR or HOME last no longer than the test that
 * needs them.
 */
#include "qv_git/commits.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/rework.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/scoped_env.hpp"

namespace qv_git::ops {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// `CommitFile`. A failed comparison of file lists then prints entries such as {M a.txt +3 -1}
// instead of raw bytes.
void PrintTo(const CommitFile& file, std::ostream* out) {
  *out << "{" << file.status << " " << file.path << " +" << file.additions << " -" << file.deletions << "}";
}
}  // namespace qv_git::ops

namespace qv_git::testing {
namespace {

using ops::CommitFile;
using Lines = std::vector<std::string>;

// Tests start from one root commit, "base", holding a.txt and b.txt with a line each. Several
// expectations lean on that: the commit count of 1 after an amend, and the root commit that can be
// emptied by taking out two files.
class CommitsTest : public SubmoduleFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    commit_files({{"a.txt", "a\n"}, {"b.txt", "b\n"}}, "base");
  }

  // The result is compared directly with `Oid::text()`, so it has to come without git's closing
  // newline.
  std::string rev(const std::string& revision) { return git(root_, {"rev-parse", revision}); }
  // Short status lines, sorted as git prints them.
  Lines status() {
    Lines lines;
    std::string text = git(root_, {"status", "--porcelain", "--untracked-files=all"});
    for (std::size_t start = 0; start < text.size();) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // The paths a commit changed against its first parent, with git's letters.
  std::string changed_in(const std::string& revision) {
    // `--root` lets a commit without parents list its files as added; without it the amended root
    // commit would print nothing. Rename detection is not asked for, so a move reads as a D and an
    // A line.
    return git(root_, {"diff-tree", "--no-commit-id", "-r", "--root", "--name-status", revision});
  }
  // `%B` is the raw message, body included, so a comparison with one line also proves that nothing
  // follows it.
  std::string subject(const std::string& revision) { return git(root_, {"log", "-1", "--format=%B", revision}); }
};

// The flag decides where the content comes from: false commits the index as it stands and leaves
// new.txt untracked, true also takes in unstaged deletions and untracked files.
TEST_F(CommitsTest, CommitTakesTheIndexOrEverything) {
  Repo repo = open();
  write_file(root_ / "a.txt", "a2\n");
  write_file(root_ / "new.txt", "new\n");
  git(root_, {"add", "a.txt"});
  Oid head = ok(repo.commit("staged only", false));
  EXPECT_EQ(head.text(), rev("HEAD"));
  EXPECT_EQ(changed_in("HEAD"), "M\ta.txt");
  EXPECT_EQ(status(), Lines{"?? new.txt"});

  fs::remove(root_ / "b.txt");
  ok(repo.commit("-m everything", true));  // a message that looks like an option is still the message
  EXPECT_EQ(changed_in("HEAD"), "D\tb.txt\nA\tnew.txt");
  EXPECT_EQ(subject("HEAD"), "-m everything");
  EXPECT_EQ(status(), Lines{});
}

TEST_F(CommitsTest, CommitPathsTakesExactlyTheChosenPaths) {
  // "*.txt" is the literal name of a file here. Read as a pattern it would match a.txt too, whose
  // change must stay out of the commit.
  commit_files({{"old.txt", "moving\n"}, {"*.txt", "star\n"}}, "more");
  Repo repo = open();
  write_file(root_ / "a.txt", "a2\n");
  write_file(root_ / "*.txt", "star2\n");
  write_file(root_ / "-n.txt", "dash\n");
  write_file(root_ / "staged.txt", "staged\n");
  git(root_, {"add", "staged.txt"});
  // `git mv` stages both the removal of old.txt and the addition of moved.txt, yet only the new
  // name is passed below.
  git(root_, {"mv", "old.txt", "moved.txt"});

  ok(repo.commit_paths("chosen", {"*.txt", "-n.txt", "moved.txt"}));
  // The rename's deleting side goes in with it; a.txt matches "*.txt" only as a pattern.
  EXPECT_EQ(changed_in("HEAD"), "M\t*.txt\nA\t-n.txt\nA\tmoved.txt\nD\told.txt");
  // staged.txt was in the index but not chosen, so it has to come through still staged, and a.txt
  // still unstaged.
  EXPECT_EQ(status(), (Lines{" M a.txt", "A  staged.txt"}));
}

TEST_F(CommitsTest, CommitPathsTakesTheOldPathOfAMovedSubmoduleBesideNewFilesAndWorkInside) {
  add_submodule(root_, make_origin("lib", {{"lib.txt", "lib\n"}}), "lib");
  Repo repo = open();
  // For a submodule `git mv` also rewrites its path in .gitmodules and stages that, which is why
  // .gitmodules is among the chosen paths.
  git(root_, {"mv", "lib", "moved"});
  write_file(root_ / "moved" / "inside.txt", "work inside\n");
  write_file(root_ / "new.txt", "new\n");

  ok(repo.commit_paths("moved", {"moved", ".gitmodules"}));
  EXPECT_EQ(changed_in("HEAD"), "M\t.gitmodules\nD\tlib\nA\tmoved");
  // The commit records only which commit the submodule is at. The untracked file inside it cannot
  // go in, so "moved" still shows as modified.
  EXPECT_EQ(status(), (Lines{" M moved", "?? new.txt"}));
}

TEST_F(CommitsTest, AmendTakesEverythingAndKeepsOrReplacesTheMessage) {
  Repo repo = open();
  struct Case {
    std::optional<std::string> message;
    std::string expected;
  };
  // No message and a message of nothing but white space both keep the old one; any other is
  // trimmed at both ends. The rounds build on each other: the second still finds "base" because
  // the first kept it.
  const Case cases[] = {
      {std::nullopt, "base"},
      {" \n\t", "base"},
      {"  new words  \n", "new words"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // A new text each round gives the amend something to take. It is left unstaged, so the clean
    // status afterwards shows that the work tree was taken and not just the index.
    write_file(root_ / "a.txt", "round " + std::to_string(++round) + "\n");
    std::optional<std::string_view> message;
    if (c.message) message = *c.message;
    Oid head = ok(repo.amend(message));
    EXPECT_EQ(head.text(), rev("HEAD"));
    EXPECT_EQ(subject("HEAD"), c.expected);
    // Still one commit: the root was replaced, not built upon.
    EXPECT_EQ(git(root_, {"rev-list", "--count", "HEAD"}), "1");
    EXPECT_EQ(status(), Lines{});
  }
}

// amend_paths runs with TMPDIR pointed at a folder of the test's, so that what it leaves there shows.
class AmendPathsTest : public CommitsTest {
 protected:
  void SetUp() override {
    CommitsTest::SetUp();
    temp_ = dir_.path() / "tmp";
    fs::create_directories(temp_);
    // The value is copied into a string because the pointer from `getenv` may no longer hold after
    // `setenv`. An empty `saved_` means the variable was not set, and `TearDown` then removes it
    // rather than leaving it blank.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    // Checked after each test of this class, so the refused amends are held to the same rule as
    // those that succeed.
    EXPECT_TRUE(fs::is_empty(temp_)) << "a temporary folder was left behind";
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  fs::path temp_;
  std::optional<std::string> saved_;
};

TEST_F(AmendPathsTest, TakesPathsInAndOutAndLeavesOtherStagedWorkAlone) {
  commit_files({{"a.txt", "a2\n"}, {"added.txt", "added\n"}}, "last");
  Repo repo = open();
  write_file(root_ / "b.txt", "b2\n");
  write_file(root_ / "staged.txt", "staged\n");
  git(root_, {"add", "staged.txt"});

  // The second argument is taken into the last commit, the third is taken out of it. Taking a.txt
  // out returns it to the parent's "a\n" in the commit, and added.txt, which the parent lacks,
  // drops out altogether.
  ok(repo.amend_paths("reworked", {"b.txt"}, {"a.txt", "added.txt"}));
  EXPECT_EQ(subject("HEAD"), "reworked");
  EXPECT_EQ(changed_in("HEAD"), "M\tb.txt");
  // The work tree keeps every file; the index agrees with the new commit for the chosen paths.
  EXPECT_EQ(read_file(root_ / "a.txt"), "a2\n");
  EXPECT_EQ(status(), (Lines{" M a.txt", "A  staged.txt", "?? added.txt"}));
}

TEST_F(AmendPathsTest, ARenameTakenInTakesItsOldPathToo) {
  Repo repo = open();
  git(root_, {"mv", "a.txt", "renamed.txt"});
  ok(repo.amend_paths(std::nullopt, {"renamed.txt"}, {}));
  EXPECT_EQ(subject("HEAD"), "base");
  // The amended commit is the root, so it is listed against nothing: a.txt is simply absent, and
  // there is no D line for it.
  EXPECT_EQ(changed_in("HEAD"), "A\tb.txt\nA\trenamed.txt");
  EXPECT_EQ(status(), Lines{});
}

TEST_F(AmendPathsTest, OnlyANewMessage) {
  commit_files({{"a.txt", "a2\n"}}, "last");
  // The tree id covers the whole content of the commit, so comparing it before and after shows
  // that only the message changed. With no paths given, the unstaged b.txt stays out, unlike with
  // `amend`.
  std::string tree = rev("HEAD^{tree}");
  Repo repo = open();
  write_file(root_ / "b.txt", "unstaged\n");
  ok(repo.amend_paths("better words", {}, {}));
  EXPECT_EQ(subject("HEAD"), "better words");
  EXPECT_EQ(rev("HEAD^{tree}"), tree);
  EXPECT_EQ(status(), Lines{" M b.txt"});
}

TEST_F(AmendPathsTest, RefusesToLeaveTheCommitEmpty) {
  struct Case {
    const char* name;
    bool root;  // the last commit is the first one
    std::vector<std::string> take_out;
  };
  // The order matters: the first case needs the repository to have only its root commit, and being
  // refused it leaves that in place for the second, which adds a commit of its own.
  const Case cases[] = {
      {"the root commit's every file", true, {"a.txt", "b.txt"}},
      {"a later commit's only change", false, {"a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.root) commit_files({{"a.txt", "a3\n"}}, "later");
    std::string head = rev("HEAD");
    Repo repo = open();
    // In the second case the last commit only turned "a\n" into "a3\n". Without that change its
    // tree would equal its parent's, so the amend is refused.
    auto amended = repo.amend_paths("never", {}, c.take_out);
    ASSERT_FALSE(amended);
    EXPECT_EQ(amended.error().text(), "the commit would have no change left in it");
    EXPECT_EQ(rev("HEAD"), head);
    EXPECT_EQ(status(), Lines{});
  }
}

TEST_F(CommitsTest, UndoKeepsTheFilesAndUnstagesTheUndoneChanges) {
  std::string base = rev("HEAD");
  commit_files({{"a.txt", "a2\n"}, {"*", "star\n"}, {"added.txt", "added\n"}}, "undone");
  std::string head = rev("HEAD");
  Repo repo = open();
  write_file(root_ / "b.txt", "b staged\n");
  git(root_, {"add", "b.txt"});

  // The first argument is the commit the caller believes the branch is at, the second is where to
  // go back to. a.txt and added.txt came with the undone commit, so they end up unstaged and
  // untracked, with their contents kept.
  ok(repo.undo_keeping_files(head, base));
  EXPECT_EQ(rev("HEAD"), base);
  EXPECT_EQ(read_file(root_ / "a.txt"), "a2\n");
  // A file named "*" puts back only itself: b.txt stays staged.
  EXPECT_EQ(status(), (Lines{" M a.txt", "M  b.txt", "?? *", "?? added.txt"}));

  ok(repo.undo_amend(base, "HEAD"));  // back to where it is: nothing to unstage
  EXPECT_EQ(rev("HEAD"), base);
  EXPECT_EQ(status(), (Lines{" M a.txt", "M  b.txt", "?? *", "?? added.txt"}));
}

TEST_F(CommitsTest, UndoChangesNothingWhenItCannot) {
  std::string base = rev("HEAD");
  commit_files({{"a.txt", "a2\n"}}, "second");
  Repo repo = open();
  struct Case {
    const char* name;
    std::string expected_head;
    std::string target;
    std::string error_start;
  };
  // The first case gives a stale head, since the branch is already at "second". The other two give
  // the right head and fail only when git is asked for the difference; `--end-of-options` makes
  // git take "--hard" for a revision, not an option.
  const Case cases[] = {
      {"the branch moved", base, base, "the branch has moved on since"},
      {"no such target", rev("HEAD"), "nowhere", "git diff --name-only --no-renames -z --end-of-options nowhere "},
      {"a target like an option", rev("HEAD"), "--hard", "git diff --name-only --no-renames -z --end-of-options --hard "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto undone = repo.undo_keeping_files(c.expected_head, c.target);
    ASSERT_FALSE(undone);
    // Only the start is compared, because what follows is git's own wording. The full text is
    // printed if it does not match.
    EXPECT_TRUE(undone.error().text().starts_with(c.error_start)) << undone.error().text();
    EXPECT_EQ(rev("HEAD^"), base);
    EXPECT_EQ(status(), Lines{});
  }
}

TEST_F(CommitsTest, CommitFilesWithTheirLineCounts) {
  Repo repo = open();
  std::string root = rev("HEAD");
  write_file(root_ / "a.txt", "one\ntwo\nthree\n");
  fs::remove(root_ / "b.txt");
  // The length is given because a string built from the bare literal would end at the first NUL.
  // That NUL makes git treat the file as binary, for which there are no line counts, so 0 and 0
  // are expected.
  write_file(root_ / "bin.dat", std::string("\0\x01\x02binary", 9));
  // git normally quotes a name with a tab in its output; the expected path is the plain one.
  write_file(root_ / "with space\ttab.txt", "x\n");
  git(root_, {"add", "-A"});
  git(root_, {"commit", "-q", "-m", "mixed"});
  std::string mixed = rev("HEAD");
  // The side branch starts at the root commit, so the merge joins two lines. Against its first
  // parent, "mixed", only side.txt is new, with two lines.
  git(root_, {"switch", "-q", "-c", "side", root});
  commit_files({{"side.txt", "s\ns\n"}}, "side");
  git(root_, {"switch", "-q", "main"});
  git(root_, {"merge", "-q", "--no-ff", "-m", "merge", "side"});

  struct Case {
    const char* name;
    std::string commit;
    std::vector<CommitFile> files;
  };
  const Case cases[] = {
      {"root commit", root, {{"a.txt", "A", 1, 0}, {"b.txt", "A", 1, 0}}},
      {"changes of every kind",
       mixed,
       {{"a.txt", "M", 3, 1}, {"b.txt", "D", 0, 1}, {"bin.dat", "A", 0, 0}, {"with space\ttab.txt", "A", 1, 0}}},
      {"merge, against its first parent", "HEAD", {{"side.txt", "A", 2, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(repo.commit_files(c.commit)), c.files);
  }
  // An option in place of a revision is an error, not a listing of other commits.
  EXPECT_FALSE(repo.commit_files("--all"));
}

TEST_F(CommitsTest, MessageIsTheWholeMessage) {
  // Each `-m` becomes a paragraph. git's clean-up reduces the extra newlines after "Body line" to
  // one blank line, as the expected text shows.
  git(root_, {"commit", "-q", "--allow-empty", "-m", "Subject", "-m", "Body line\n\n", "-m", "Trailer: x"});
  Repo repo = open();
  EXPECT_EQ(ok(repo.message("HEAD")), "Subject\n\nBody line\n\nTrailer: x");
  EXPECT_FALSE(repo.message("--all"));
}

TEST_F(CommitsTest, SquashFoldsTheBranchIntoOneCommit) {
  std::string base = rev("HEAD");
  git(root_, {"switch", "-q", "-c", "work"});
  commit_files({{"a.txt", "w1\n"}}, "w1");
  commit_files({{"c.txt", "w2\n"}}, "w2");
  commit_files({{"a.txt", "w3\n"}}, "w3");
  // Noted before the squash: folding commits together must not alter the content, so the new
  // commit has to carry this same tree.
  std::string tree = rev("HEAD^{tree}");
  Repo repo = open();

  auto squashed = ok(repo.squash("main", "all of it"));
  EXPECT_EQ(squashed.head.text(), rev("HEAD"));
  EXPECT_EQ(rev("HEAD^"), base);
  EXPECT_EQ(rev("HEAD^{tree}"), tree);
  EXPECT_EQ(subject("HEAD"), "all of it");
  std::vector<std::string> subjects;
  for (const auto& commit : squashed.commits) subjects.push_back(commit.subject);
  // The folded commits are reported oldest first.
  EXPECT_EQ(subjects, (std::vector<std::string>{"w1", "w2", "w3"}));
}

TEST_F(CommitsTest, ErrorTexts) {
  git(root_, {"switch", "-q", "-c", "one"});
  commit_files({{"a.txt", "one\n"}}, "only one");
  // An orphan branch starts a history of its own, so it shares no commit with "one". Branch "one"
  // has a single commit over main, which is one too few to squash.
  git(root_, {"switch", "-q", "--orphan", "lonely"});
  commit_files({{"l.txt", "l\n"}}, "lonely");
  git(root_, {"switch", "-q", "one"});
  Repo repo = open();

  TempDir empty_dir;
  git(empty_dir.path(), {"init", "-q"});
  Repo empty = ok(Repo::open(empty_dir.path()));

  // A hook that takes the branch away makes the commit leave no HEAD behind.
  TempDir hooked_dir;
  git(hooked_dir.path(), {"init", "-q", "-b", "main"});
  write_file(hooked_dir.path() / "f.txt", "f\n");
  git(hooked_dir.path(), {"add", "-A"});
  git(hooked_dir.path(), {"commit", "-q", "-m", "first"});
  write_file(hooked_dir.path() / ".git/hooks/post-commit", "#!/bin/sh\ngit update-ref -d refs/heads/main\n");
  // git skips a hook that is not executable. It is added after the first commit, which would
  // otherwise have lost its branch as well.
  fs::permissions(hooked_dir.path() / ".git/hooks/post-commit", fs::perms::owner_all);
  Repo hooked = ok(Repo::open(hooked_dir.path()));

  auto text_of = [](auto result) { return result ? std::string("(no error)") : result.error().text(); };
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // The calls run while the table is being filled, one after the other on the same repositories.
  // That works because each is refused and leaves nothing for the next to trip over.
  const Case cases[] = {
      {"amend without commits", text_of(empty.amend("x")), "there is no commit to amend yet"},
      {"amend paths without commits", text_of(empty.amend_paths("x", {"a"}, {})), "there is no commit to amend yet"},
      {"nothing chosen", text_of(repo.commit_paths("x", {})), "no files were chosen to commit"},
      {"nothing to squash", text_of(repo.squash("main", "x")),
       "there is nothing to squash: the branch has fewer than two commits"},
      {"unrelated histories", text_of(repo.squash("lonely", "x")), "no common history with lonely"},
      {"no such target", text_of(repo.squash("-nowhere", "x")), "no common history with -nowhere"},
      {"moved on", text_of(repo.undo_keeping_files("0000000000000000000000000000000000000000", "HEAD")),
       "the branch has moved on since"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

  // Kept because the hook deletes the branch: the id is needed to put main back before the amend,
  // which must have a commit to amend.
  std::string first = git(hooked_dir.path(), {"rev-parse", "HEAD"});
  write_file(hooked_dir.path() / "f.txt", "g\n");
  EXPECT_EQ(text_of(hooked.commit("second", true)), "unexpected git output from commit left no HEAD");
  git(hooked_dir.path(), {"update-ref", "refs/heads/main", first});
  EXPECT_EQ(text_of(hooked.amend("again")), "unexpected git output from amend left no HEAD");

  // Staged work comes first: nothing of the history is looked at.
  write_file(root_ / "a.txt", "staged\n");
  git(root_, {"add", "a.txt"});
  // The same call gave "no common history with lonely" in the table above; only the staged change
  // makes the answer differ.
  EXPECT_EQ(text_of(repo.squash("lonely", "x")), "unstage or commit the staged changes first");
}

TEST_F(CommitsTest, UndoGoesBackOnlyWhereTheCheckoutHasBeen) {
  std::string base = rev("HEAD");
  commit_files({{"a.txt", "a2\n"}}, "second");
  // A commit this checkout was never at, off the branch's history.
  std::string elsewhere = git(root_, {"commit-tree", "-m", "elsewhere", rev("HEAD^{tree}")});
  commit_files({{"a.txt", "a3\n"}}, "third");
  std::string third = rev("HEAD");
  Repo repo = open();

  auto refused = repo.undo_keeping_files(third, elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the branch can go back only to a commit it has been at");
  EXPECT_EQ(rev("HEAD"), third);
  EXPECT_EQ(status(), Lines{});

  // Amended away, the old commit is no ancestor, but the checkout was at it.
  git(root_, {"commit", "-q", "--amend", "-m", "third again"});
  ok(repo.undo_amend(rev("HEAD"), third));
  EXPECT_EQ(rev("HEAD"), third);
  // The base is two commits back, so an undo may pass over more than one commit as long as the
  // target is in the branch's past.
  ok(repo.undo_keeping_files(third, base));
  EXPECT_EQ(rev("HEAD"), base);
}

TEST_F(CommitsTest, MessagesGoWholeThroughAFileAndNeverHoldANul) {
  Repo repo = open();
  // Longer than Linux takes as a single program argument (128 KiB), so a message passed on the
  // command line would fail here.
  const std::string body(200'000, 'x');
  write_file(root_ / "a.txt", "long\n");
  ok(repo.commit("--amend subject\n\n" + body + "\n", true));
  const std::string kept = ok(repo.message("HEAD"));
  // A plain comparison keeps 200,000 characters out of the failure output; the size is printed
  // instead. The closing newline of the message is not kept.
  EXPECT_TRUE(kept == "--amend subject\n\n" + body) << kept.size() << " bytes kept";

  const std::string head = rev("HEAD");
  write_file(root_ / "b.txt", "nul\n");
  // 6 letters, the NUL and 5 letters make 12. Without the length the text would stop at "before"
  // and be a valid message.
  const std::string with_nul("before\0after", 12);
  auto text_of = [](auto result) { return result ? std::string("(no error)") : result.error().text(); };
  for (const std::string& got : {text_of(repo.commit(with_nul, true)), text_of(repo.commit_paths(with_nul, {"b.txt"})),
                                 text_of(repo.amend(with_nul)), text_of(repo.amend_paths(with_nul, {"b.txt"}, {}))}) {
    EXPECT_EQ(got, "a commit message cannot hold a NUL byte");
  }
  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_EQ(status(), Lines{" M b.txt"});
}

TEST_F(CommitsTest, HooksRunWithoutTheCallersTerminal) {
  // The hook notes its session; one of its own has no controlling terminal to ask at.
  write_file(root_ / ".git/hooks/pre-commit", "#!/bin/sh\ncut -d' ' -f6 /proc/$$/stat > session\n");
  fs::permissions(root_ / ".git/hooks/pre-commit", fs::perms::owner_all);
  // The commit takes untracked files too; the exclude entry keeps the hook's own output out of it.
  write_file(root_ / ".git/info/exclude", "session\n");
  Repo repo = open();
  write_file(root_ / "a.txt", "hooked\n");
  ok(repo.commit("hooked", true));
  const std::string session = read_file(root_ / "session");
  // Without this check a hook that did not run or wrote nothing would pass the comparison below.
  EXPECT_FALSE(session.empty());
  EXPECT_NE(session, std::to_string(::getsid(0)) + "\n");
}

// Until `path` exists, which the test's own processes write; throws when it
// never comes, since then what was to write it has stopped.
void wait_for_file(const fs::path& path) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); !fs::exists(path);) {
    // The file is looked for before the deadline is, so one that appears during the last sleep
    // still counts.
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error(path.string() + " never came");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits for `pid`, which has become this process's child, if it is one.
void reap(pid_t pid) {
  int status = 0;
  // Only an interrupted wait is repeated. If `pid` is not a child, `waitpid` fails with another
  // error and the loop ends.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

TEST_F(CommitsTest, TheCommitOfAProgramKilledWhileItsHookRunsIsNeverMadeAndItsMessageGoesAtTheNextStart) {
  // The hook says who it and its git are, then holds the commit until the test lets it go.
  const fs::path marks = dir_.path() / "marks";
  fs::create_directories(marks);
  // The two pids are written under another name and then moved into place, because `wait_for_file`
  // looks only for existence and could otherwise read a half-written file. `$PPID` is the git that
  // started the hook.
  write_file(root_ / ".git/hooks/pre-commit",
             fmt::format("#!/bin/sh\necho $$ $PPID > '{0}/hook.part' && mv '{0}/hook.part' '{0}/hook'\n"
                         "while [ ! -e '{0}/release' ]; do sleep 0.02; done\n",
                         marks.string()));
  fs::permissions(root_ / ".git/hooks/pre-commit", fs::perms::owner_all);
  write_file(root_ / "a.txt", "staged\n");
  git(root_, {"add", "a.txt"});
  const std::string head = rev("HEAD");
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(tmp);

  // What the killed program leaves without a parent becomes this process's, to be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto program = process::spawn(process::Command{.program = qv_testing::build::commit_until_killed,
                                                 .args = {root_.string(), "killed midway"},
                                                 .stdout_ = process::Stdio::null}
                                    .set_env("TMPDIR", tmp.string()));
  ASSERT_TRUE(program) << program.error().message();
  const pid_t killed = program->pid();
  // The kill has to come while git is inside the hook, before the commit is made; this file is the
  // proof that it has got there.
  wait_for_file(marks / "hook");
  pid_t hook = 0, git_pid = 0;
  std::istringstream(read_file(marks / "hook")) >> hook >> git_pid;
  ::kill(killed, SIGKILL);
  (void)program->wait();
  // Released only once the program is dead. Without it the hook would loop on and the waits below
  // would not return.
  write_file(marks / "release", "");
  // git goes first: the hook is its child and passes to this process only if git ends before it.
  reap(git_pid);
  reap(hook);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);

  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_EQ(status(), (Lines{"M  a.txt"}));
  EXPECT_FALSE(fs::exists(root_ / ".git/index.lock"));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path());
  // The checks below use `front()`, which needs an entry, so the test stops here if there is none.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.front().filename().string().starts_with(fmt::format("quorvell-{}-", killed))) << left.front();
  EXPECT_EQ(read_file(left.front() / "message"), "killed midway");

  // The clean-up runs in this process, so TMPDIR has to point at the killed program's folder here
  // too. That program has been waited for, so the pid in the folder's name belongs to no running
  // process of its own.
  qv_testing::ScopedEnv in_tmp;
  in_tmp.set("TMPDIR", tmp.string());
  ops::remove_leftover_tempfile_dirs();
  EXPECT_FALSE(fs::exists(left.front()));
}


// Without a name and address, every action that commits says how to give them
// and leaves the branch, the index and the work tree as they were; once they
// are set, the same action works.
TEST_F(CommitsTest, WithoutAGitIdentityEveryCommittingActionSaysHowToSetItAndTouchesNothing) {
  // Two commits on feature give the squash enough to fold, and one on main gives the cherry-pick
  // and the rebase something to bring over. The unstaged a.txt gives the commits and amends their
  // content.
  git(root_, {"checkout", "-q", "-b", "feature"});
  commit_files({{"c.txt", "c\n"}}, "one");
  commit_files({{"c.txt", "c\nc\n"}}, "two");
  git(root_, {"checkout", "-q", "main"});
  commit_files({{"m.txt", "m\n"}}, "on main");
  git(root_, {"checkout", "-q", "feature"});
  write_file(root_ / "a.txt", "changed\n");

  struct Case {
    const char* name;
    std::function<std::optional<GitError>(const Repo&)> act;
  };
  // The actions return results of different types; reduced to an optional error they fit one
  // table.
  auto error_of = [](auto result) -> std::optional<GitError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::vector<Case> cases = {
      {"commit", [&](const Repo& r) { return error_of(r.commit("x", true)); }},
      {"commit of chosen paths", [&](const Repo& r) { return error_of(r.commit_paths("x", {"a.txt"})); }},
      {"amend", [&](const Repo& r) { return error_of(r.amend("x")); }},
      {"amend of chosen paths", [&](const Repo& r) { return error_of(r.amend_paths("x", {"a.txt"}, {})); }},
      {"squash", [&](const Repo& r) { return error_of(r.squash("main", "x")); }},
      {"revert", [&](const Repo& r) { return error_of(rework::revert(r, "HEAD")); }},
      {"cherry-pick", [&](const Repo& r) { return error_of(rework::cherry_pick(r, {rev("main")})); }},
      {"rebase", [&](const Repo& r) { return error_of(rework::rebase_stopping(r, "main")); }},
  };
  const std::string head = rev("HEAD");
  const Lines before = status();
  TempDir bare_home;
  qv_testing::ScopedEnv nobody;
  // An empty HOME and no XDG folder hide the user's own git configuration, and EMAIL is another
  // place git takes an address from.
  nobody.set("HOME", bare_home.path().string()).set("XDG_CONFIG_HOME", std::nullopt).set("EMAIL", std::nullopt);
  // git would otherwise make up an address from the host's name where it has a domain.
  nobody.set("GIT_CONFIG_COUNT", "1").set("GIT_CONFIG_KEY_0", "user.useConfigOnly").set("GIT_CONFIG_VALUE_0", "true");
  Repo repo = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = c.act(repo);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), repo::kNoIdentity);
    EXPECT_EQ(rev("HEAD"), head);
    EXPECT_EQ(status(), before);
    // A failed read gives "?", which is not empty, so it fails the check as surely as a revert or
    // rebase left in progress.
    EXPECT_EQ(repo.operation().value_or("?"), std::nullopt);
  }

  // HOME still points at this folder, so git picks the identity up from here, with the settings
  // above still in force. The change to a.txt is still waiting because each attempt was refused.
  write_file(bare_home.path() / ".gitconfig", "[user]\n\tname = New Comer\n\temail = new@example.test\n");
  auto made = repo.commit("now it works", true);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(git(root_, {"log", "-1", "--format=%an <%ae>"}), "New Comer <new@example.test>");
}

}  // namespace
}  // namespace qv_git::testing
