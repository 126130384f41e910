#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_git::testing {
namespace {

using Status = Change::Status;

class ChangesTest : public RepoFixture {
 protected:
  std::string rev(const std::string& revision) { return git(root_, {"rev-parse", revision}); }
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
  ASSERT_EQ(::symlink("kept.txt", (root_ / "link").c_str()), 0);
  git(root_, {"add", "-A"});
  git(root_, {"commit", "-q", "-m", "second"});
  const std::string after = rev("HEAD");

  Repo repo = open();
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
  write_file(index, "not an index");
  auto changes = ok(repo.changes(rev("HEAD~1"), rev("HEAD")));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, "a.txt");
  EXPECT_EQ(read_file(index), "not an index");
}

TEST_F(ChangesTest, RevisionsAreNeverReadAsOptions) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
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
  auto taken = ok(repo.snapshot({}, std::nullopt, "turn 1 start"));

  auto changes = ok(repo.snapshot_changes(ok(repo.tree_of("HEAD")), taken.tree));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].path, "a.txt");
  EXPECT_EQ(changes[0].status, Status::Modified);
  EXPECT_EQ(changes[0].new_blob, ok(repo.worktree_blob("a.txt")));
  EXPECT_EQ(changes[1].path, "untracked.txt");
  EXPECT_EQ(changes[1].status, Status::Added);
  // A snapshot commit stands for its tree.
  EXPECT_TRUE(ok(repo.snapshot_changes(taken.commit, taken.tree)).empty());
}

}  // namespace
}  // namespace qv_git::testing
