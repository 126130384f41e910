/*
 * Checks the changes Repo reports between two commits, trees or snapshots of the work tree, and
 * the patches made from them. Plain comparisons come first, then snapshots of a repository with a
 * submodule that has a submodule of its own. Most snapshot tests edit the work tree, take a
 * snapshot, edit again, take another and compare the two. Edits inside the submodule are reported
 * file by file under its path, separately from a move of its commit. The last test gets the same
 * treatment for an ordinary folder that holds a marker file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/overlay.hpp"
#include "qv_git/patch.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_git::testing {
namespace {

using Status = Change::Status;

class ChangesTest : public RepoFixture {
 protected:
  std::string rev(const std::string& revision) { return git(root_, {"rev-parse", revision}); }
  // Takes git's "<commit>:<path>" form. The optional matches the blob fields of Change, so the
  // result can go straight into an expected value.
  std::optional<Oid> blob(const std::string& revision) { return ok(Oid::parse(rev(revision))); }
};

TEST_F(ChangesTest, EveryKindOfChangeWithItsBlobs) {
  commit_files({{"kept.txt", "same\n"},
                {"edited.txt", "one\n"},
                {"gone.txt", "bye\n"},
                {"moved.txt", "a long enough line to be found again after the move\n"},
                {"link", "plain file\n"}});
  const std::string before = rev("HEAD");
  write_file(root_ / "edited.txt", "two\n");
  write_file(root_ / "added dir/new file.txt", "new\n");
  fs::remove(root_ / "gone.txt");
  fs::create_directories(root_ / "sub");
  fs::rename(root_ / "moved.txt", root_ / "sub/moved.txt");
  fs::remove(root_ / "link");
  // The path stays and its kind goes from regular file to symbolic link, which git reports as a
  // type change and not as a modification.
  ASSERT_EQ(::symlink("kept.txt", (root_ / "link").c_str()), 0);
  // Staging with -A records the removals too, without which neither the deletion nor the rename
  // would be in the commit.
  git(root_, {"add", "-A"});
  git(root_, {"commit", "-q", "-m", "second"});
  const std::string after = rev("HEAD");

  Repo repo = open();
  // Ordered by path, a rename standing under its new one. A side that does not exist has neither
  // blob nor mode, as the old side of an added file.
  std::vector<Change> expected = {
      {.path = "added dir/new file.txt",
       .status = Status::Added,
       .new_blob = blob(after + ":added dir/new file.txt"),
       .new_mode = 0100644},
      {.path = "edited.txt",
       .status = Status::Modified,
       .old_blob = blob(before + ":edited.txt"),
       .new_blob = blob(after + ":edited.txt"),
       .old_mode = 0100644,
       .new_mode = 0100644},
      {.path = "gone.txt", .status = Status::Deleted, .old_blob = blob(before + ":gone.txt"), .old_mode = 0100644},
      {.path = "link",
       .status = Status::TypeChanged,
       .old_blob = blob(before + ":link"),
       .new_blob = blob(after + ":link"),
       .old_mode = 0100644,
       .new_mode = 0120000},
      {.path = "sub/moved.txt",
       .old_path = "moved.txt",
       .status = Status::Renamed,
       .old_blob = blob(before + ":moved.txt"),
       .new_blob = blob(after + ":sub/moved.txt"),
       .old_mode = 0100644,
       .new_mode = 0100644},
  };
  EXPECT_EQ(ok(repo.changes(before, after)), expected);
  // Trees compare as their commits do.
  EXPECT_EQ(ok(repo.changes(rev("HEAD~1^{tree}"), rev("HEAD^{tree}"))), expected);
  EXPECT_TRUE(ok(repo.changes(after, after)).empty());
}

TEST_F(ChangesTest, TwoTreesCompareWhateverTheIndexHolds) {
  commit_files({{"a.txt", "one\n"}});
  commit_files({{"a.txt", "two\n"}}, "second");
  Repo repo = open();
  // An index git cannot read, as one cut short would be.
  const fs::path index = root_ / ".git" / "index";
  // A command that loads the index would fail on this content, so the call succeeds only if it
  // compares the trees without it.
  write_file(index, "not an index");
  auto changes = ok(repo.changes(rev("HEAD~1"), rev("HEAD")));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, "a.txt");
  // The index must not be refreshed or rewritten along the way either.
  EXPECT_EQ(read_file(index), "not an index");
}

TEST_F(ChangesTest, RevisionsAreNeverReadAsOptions) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  // Read as diff options, --output would write the file looked for below and -R would swap the two
  // sides and could succeed.
  for (const char* revision : {"--output=/tmp/qv-changes-test", "-R", "--help"}) {
    SCOPED_TRACE(revision);
    auto found = repo.changes(revision, "HEAD");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), GitError::Kind::Failed);
  }
  EXPECT_FALSE(fs::exists("/tmp/qv-changes-test"));
}

TEST_F(ChangesTest, SnapshotChangesCompareATreeWithASnapshot) {
  commit_files({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  Repo repo = open();
  write_file(root_ / "a.txt", "changed\n");
  write_file(root_ / "untracked.txt", "new\n");
  // Nothing was staged, so both the edit and the untracked file must come from the work tree.
  auto taken = ok(repo.snapshot({}, std::nullopt, "turn 1 start"));

  auto changes = ok(repo.snapshot_changes(ok(repo.tree_of("HEAD")), taken.tree));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].path, "a.txt");
  EXPECT_EQ(changes[0].status, Status::Modified);
  // Ties the snapshot's blob to the content now on disk, not to what the index holds.
  EXPECT_EQ(changes[0].new_blob, ok(repo.worktree_blob("a.txt")));
  EXPECT_EQ(changes[1].path, "untracked.txt");
  EXPECT_EQ(changes[1].status, Status::Added);
  // A snapshot commit stands for its tree.
  EXPECT_TRUE(ok(repo.snapshot_changes(taken.commit, taken.tree)).empty());
}

// "<status letter> <path>", with " <- <old path>" for a rename and " (submodule <old>..<new>)"
// for a change of a submodule's commit, the commits as "-" when absent and "old", "new" or an id.
std::string summary(const Change& change, const std::string& old_commit, const std::string& new_commit) {
  // Indexed by the numeric value of Status, so the letters have to stay in the order of its
  // enumerators.
  static const char* kLetters = "ADMRT";
  std::string line = std::string(1, kLetters[static_cast<int>(change.status)]) + " " + change.path;
  if (change.old_path) line += " <- " + *change.old_path;
  // 0160000 is the mode git gives a submodule's entry, whose object id is a commit and not a blob.
  if (change.old_mode == 0160000 || change.new_mode == 0160000) {
    auto name = [&](const std::optional<Oid>& id, const std::optional<std::uint32_t>& mode) -> std::string {
      // An empty mode also compares unequal, so an absent side and a side that is an ordinary file
      // both give "-".
      if (!id || mode != 0160000u) return "-";
      // The old commit is tried first, so a submodule that has not moved reads "old" on both
      // sides.
      return id->text() == old_commit ? "old" : id->text() == new_commit ? "new" : id->text();
    };
    line += " (submodule " + name(change.old_blob, change.old_mode) + ".." + name(change.new_blob, change.new_mode) + ")";
  }
  return line;
}

// Works on the submodule at libs/lib, which has a nested submodule, deep. Tests dirty it freely
// and use reset_lib to return to head_.
class SnapshotChangesTest : public SubmoduleFixture {
 protected:
  void SetUp() override {
    SubmoduleFixture::SetUp();
    make_nested();
    lib_ = root_ / "libs/lib";
    // Read after the nested submodule is set up: this is the commit reset_lib goes back to and the
    // one summaries calls "old".
    head_ = git(lib_, {"rev-parse", "HEAD"});
  }
  Snapshot take() { return ok(open().snapshot({}, std::nullopt, "turn")); }
  // Discards commits, edits and untracked files, ignored ones included. A hard reset does not
  // reach into the nested submodule, and submodule update leaves edits there when the right commit
  // is already checked out, so deep.txt is written back by hand.
  void reset_lib() {
    git(lib_, {"reset", "-q", "--hard", head_});
    git(lib_, {"clean", "-q", "-fdx"});
    git_files_allowed(lib_, {"submodule", "update", "-q", "--init", "--recursive"});
    write_file(lib_ / "deep/deep.txt", "deep\n");
  }
  // "new" is whatever the submodule's HEAD is at the time of the call, so this must run before
  // reset_lib moves it back.
  std::vector<std::string> summaries(const std::vector<Change>& changes) {
    std::vector<std::string> lines;
    for (const Change& change : changes) lines.push_back(summary(change, head_, git(lib_, {"rev-parse", "HEAD"})));
    return lines;
  }
  fs::path lib_;
  std::string head_;
};

TEST_F(SnapshotChangesTest, SubmodulesCompareFileByFileAndByTheirCommits) {
  struct Case {
    const char* name;
    std::function<void()> before;  // the work tree of the first snapshot
    std::function<void()> between;
    std::vector<std::string> expected;
  };
  // Returns an action instead of writing at once, hence the second pair of parentheses where it is
  // used inside a lambda. The strings are captured by copy because the references end with the
  // call.
  auto edit = [&](const std::string& path, const std::string& text) { return [=, this] { write_file(lib_ / path, text); }; };
  std::vector<Case> cases = {
      {"dirty in both at one commit, with a dirty submodule of its own",
       [&] {
         // kept.txt is the same in both snapshots and so stays out of the result. The nested
         // submodule's edits differ, yet they are not reported either.
         edit("lib.txt", "one\n")();
         edit("kept.txt", "kept\n")();
         edit("deep/deep.txt", "dirty deep\n")();
       },
       [&] {
         edit("lib.txt", "two\n")();
         edit("new.txt", "new\n")();
         edit("deep/deep.txt", "dirtier deep\n")();
       },
       {"M libs/lib/lib.txt", "A libs/lib/new.txt"}},
      {"an edit undone while another stays: back to the base",
       [&] {
         // bin/run keeps this edit in both snapshots, so the submodule is still dirty in the
         // second one and only lib.txt differs.
         edit("lib.txt", "one\n")();
         edit("bin/run", "changed\n")();
       },
       [&] { git(lib_, {"checkout", "-q", "--", "lib.txt"}); },
       {"M libs/lib/lib.txt"}},
      {"the commit moved and dirty again: the move, then only the new work",
       [&] { edit("lib.txt", "one\n")(); },
       [&] {
         // After the move, files are measured against the new commit. lib.txt went from "one" to
         // "committed", but that belongs to the move and gets no line of its own.
         commit_in(lib_, {{"lib.txt", "committed\n"}});
         edit("bin/run", "changed\n")();
       },
       {"M libs/lib (submodule old..new)", "M libs/lib/bin/run"}},
      {"dirty, then clean at the same commit: the edits undone",
       [&] {
         // The first snapshot has extra.txt and lacks bin/run, so undoing the edits reads as
         // deleting the one and adding the other.
         edit("lib.txt", "one\n")();
         edit("extra.txt", "extra\n")();
         fs::remove(lib_ / "bin/run");
       },
       [&] { reset_lib(); },
       {"A libs/lib/bin/run", "D libs/lib/extra.txt", "M libs/lib/lib.txt"}},
      {"dirty, then clean at another commit: only the move",
       [&] { edit("lib.txt", "one\n")(); },
       [&] { commit_in(lib_, {{"lib.txt", "one\n"}}); },
       {"M libs/lib (submodule old..new)"}},
      {"no change in any submodule: git's own changes, by path",
       [&] { write_file(root_ / "z.txt", "a line long enough to be found again after its move\n"); },
       [&] {
         // z.txt was never committed; the rename can be found because the first snapshot holds
         // untracked files too.
         fs::rename(root_ / "z.txt", root_ / "a.txt");
         write_file(root_ / "readme.txt", "changed\n");
       },
       {"R a.txt <- z.txt", "M readme.txt"}},
  };
  Repo repo = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const Snapshot a = take();
    c.between();
    const Snapshot b = take();
    // A commit on one side and a tree on the other: either form may stand for a snapshot.
    EXPECT_EQ(summaries(ok(repo.snapshot_changes(a.commit, b.tree))), c.expected);
    reset_lib();
    // Only the last case leaves one of these behind; fs::remove does not throw for a file that is
    // missing.
    for (const char* path : {"z.txt", "a.txt"}) fs::remove(root_ / path);
    write_file(root_ / "readme.txt", "readme\n");
  }
}

TEST_F(SnapshotChangesTest, AnUndoneEditGoesBackToTheBaseContent) {
  write_file(lib_ / "lib.txt", "one\n");
  write_file(lib_ / "bin/run", "changed\n");
  const Snapshot a = take();
  // Restores lib.txt alone. The edit of bin/run stays, so the submodule is dirty in both
  // snapshots.
  git(lib_, {"checkout", "-q", "--", "lib.txt"});
  const Snapshot b = take();
  auto changes = ok(open().snapshot_changes(a.tree, b.tree));
  ASSERT_EQ(changes.size(), 1u);
  // The new side must name the blob of the submodule's own commit, although lib.txt is no longer
  // an edited file in the second snapshot.
  EXPECT_EQ(changes[0].new_blob, ok(Oid::parse(git(lib_, {"rev-parse", "HEAD:lib.txt"}))));
  EXPECT_EQ(changes[0].new_mode, 0100644u);
}

TEST_F(SnapshotChangesTest, ASubmoduleAddedBetweenSnapshots) {
  const Snapshot a = take();
  fs::path third = make_origin("third", {{"t.txt", "t\n"}});
  add_submodule(root_, third, "libs/third");
  write_file(root_ / "libs/third/t.txt", "changed\n");
  const Snapshot b = take();
  auto changes = ok(open().snapshot_changes(a.tree, b.tree));
  const std::string third_head = git(root_ / "libs/third", {"rev-parse", "HEAD"});
  std::vector<std::string> lines;
  for (const Change& change : changes) lines.push_back(summary(change, "", third_head));
  // t.txt counts as modified and not added, because it is compared with the new submodule's
  // commit, which already has it.
  EXPECT_EQ(lines, (std::vector<std::string>{"M .gitmodules", "A libs/third (submodule -..new)", "M libs/third/t.txt"}));
  EXPECT_EQ(changes[1].old_mode, std::nullopt);
}

TEST_F(SnapshotChangesTest, PatchesNameTheirFilesUnderTheSubmoduleAndMovesWithoutGit) {
  write_file(root_ / "readme.txt", "changed\n");
  write_file(lib_ / "lib.txt", "one\n");
  const Snapshot a = take();
  // Commits over the earlier edit of lib.txt, which therefore gets no patch of its own: the three
  // expected are the move, bin/run and readme.txt.
  const std::string moved = commit_in(lib_, {{"lib.txt", "committed\n"}});
  write_file(lib_ / "bin/run", "#!/bin/sh\nexit 1\n");
  write_file(root_ / "readme.txt", "changed again\n");
  const Snapshot b = take();
  Repo repo = open();

  auto patches = ok(repo.snapshot_patches(a.commit, b.commit, patch::kViewBudget));
  ASSERT_EQ(patches.size(), 3u);
  // Returns the repository together with changes already read, which snapshot_patches accepts as
  // its last argument in place of reading them itself.
  auto opened = ok(Repo::open_with_changes(root_, a.commit.text(), b.commit.text()));
  ASSERT_TRUE(opened.second);
  EXPECT_EQ(ok(repo.snapshot_patches(a.commit, b.commit, patch::kViewBudget, opened.second)), patches)
      << "changes read with their folders give the same patches";
  EXPECT_EQ(patches[0].change.path, "libs/lib");
  // This text is composed from the two commit ids; git's own diff of a submodule would also have
  // an index line.
  EXPECT_EQ(patches[0].patch, "diff --git a/libs/lib b/libs/lib\n@@ -1 +1 @@\n-Subproject commit " + head_ +
                                  "\n+Subproject commit " + moved + "\n");
  EXPECT_EQ(patches[1].change.path, "libs/lib/bin/run");
  // The patch names the file relative to the submodule, while change.path is relative to the outer
  // repository. Code that needs the full path has to take it from the change.
  EXPECT_TRUE(patches[1].patch.starts_with("diff --git a/bin/run b/bin/run\n")) << patches[1].patch;
  EXPECT_EQ(patches[1].additions, 1u);
  EXPECT_EQ(patches[2], ok(repo.patch(a.commit.text(), b.commit.text(), patches[2].change, patch::kViewBudget)));
  EXPECT_EQ(patches[2].change.path, "readme.txt");

  // Clean again at the first commit: the move back, and nothing to compare file by file.
  reset_lib();
  // readme.txt still has the content it had in b, so the move back is the only change left.
  const Snapshot c = take();
  auto back = ok(repo.snapshot_patches(b.tree, c.tree, 20));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].change.path, "libs/lib");
  EXPECT_EQ(ok(repo.snapshot_patches(a.tree, a.tree, 20)).size(), 0u);
  // Without submodules the patches are the driver's own.
  const Snapshot d = take();
  write_file(root_ / "x.txt", "x\n");
  const Snapshot e = take();
  EXPECT_EQ(ok(repo.snapshot_patches(d.tree, e.tree, patch::kViewBudget)), ok(repo.patches(d.tree.text(), e.tree.text(), patch::kViewBudget)));
  // No object has this id, so the call must report a failure and not an empty list.
  EXPECT_TRUE(failure(repo.snapshot_patches(a.tree, ok(Oid::parse(std::string(40, 'e'))), 20)));
}

TEST_F(ChangesTest, AFolderWithAMarkerOfItsOwnReadsAsAnOverlayBetweenSnapshots) {
  // Snapshots of a tree without markers are remembered as such; this one has one.
  commit_files({{"vendor/.quorvell-submodule", "not from a snapshot\n"}, {"vendor/x.txt", "x\n"}, {"top.txt", "t\n"}});
  Repo repo = open();
  const Snapshot a = ok(repo.snapshot({}, std::nullopt, "turn"));
  write_file(root_ / "vendor/x.txt", "changed\n");
  write_file(root_ / "top.txt", "changed\n");
  const Snapshot b = ok(repo.snapshot({}, std::nullopt, "turn"));
  // The marker's text is arbitrary, so its presence is enough to make vendor an overlay. The
  // marker itself did not change and is not listed. Only the part within the folder carries inner.
  auto parts = ok(repo.snapshot_parts(a.tree, b.tree));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].change.path, "top.txt");
  EXPECT_FALSE(parts[0].inner);
  EXPECT_EQ(parts[1].change.path, "vendor/x.txt");
  ASSERT_TRUE(parts[1].inner);
  // The prefix keeps its trailing slash, so "vendor/" and the inner path "x.txt" join into the
  // full path.
  EXPECT_EQ(parts[1].inner->prefix, "vendor/");

  // Changes read with their folders, as a diff of two commits reads them, find the same overlay.
  auto opened = ok(Repo::open_with_changes(root_, a.commit.text(), b.commit.text()));
  ASSERT_TRUE(opened.second);
  EXPECT_EQ(ok(repo.snapshot_patches(a.commit, b.commit, patch::kViewBudget, opened.second)),
            ok(repo.snapshot_patches(a.commit, b.commit, patch::kViewBudget)));
  auto inner = ok(repo.snapshot_patches(a.commit, b.commit, patch::kViewBudget, opened.second));
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_TRUE(inner[1].patch.starts_with("diff --git a/x.txt b/x.txt\n")) << inner[1].patch;
}

}  // namespace
}  // namespace qv_git::testing
