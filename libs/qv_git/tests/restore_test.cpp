// Putting one path of the working tree back as a snapshot holds it: through git's
// own restore outside submodules, and by hand inside them, from an overlay or
// from the submodule's own commit.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/overlay.hpp"
#include "qv_testing/overlay_tree.hpp"

namespace qv_git {
namespace {

using namespace testing;

using qv_testing::OverlayFile;

// A superproject holding "top.txt" and "deep/er/f.txt", and the submodule "sub"
// at a commit of "a.txt", "run.sh" (executable), "gone.txt" and "d/x.txt".
class RestoreTest : public SubmoduleFixture {
 protected:
  // The order matters: the origin gets both its commits before it is added, so the submodule
  // starts at the one where run.sh is executable. `update-index --chmod` changes only the index,
  // which is why a second commit follows.
  void SetUp() override {
    SubmoduleFixture::SetUp();
    fs::path origin = make_origin("sub", {{"a.txt", "a\n"}, {"run.sh", "#!/bin/sh\n"}, {"gone.txt", "g\n"},
                                          {"d/x.txt", "x only in the submodule\n"}});
    git(origin, {"update-index", "--chmod=+x", "run.sh"});
    git(origin, {"commit", "-q", "-m", "executable"});
    commit_files({{"top.txt", "top\n"}, {"deep/er/f.txt", "f\n"}});
    add_submodule(root_, origin, "sub");
    // Read from the checkout inside the superproject, so it is the commit that the gitlink and the
    // overlay markers below refer to.
    sub_commit_ = git(root_ / "sub", {"rev-parse", "HEAD"});
  }

  // HEAD's tree with "sub" as an overlay of `marker` and `files`.
  Oid overlay_snapshot(const std::string& marker, const std::vector<OverlayFile>& files) {
    return qv_testing::overlay_tree(open(), "HEAD", "sub", marker, files);
  }

  // In this snapshot `sub` is a plain gitlink, so the content of its files has to come from the
  // submodule's own repository.
  Oid head_snapshot() { return ok(Oid::parse(git(root_, {"rev-parse", "HEAD"}))); }

  std::string sub_commit_;
};

// What stands at a path: none when nothing does, "-> target" for a link, else the content.
std::optional<std::string> on_disk(const fs::path& path) {
  std::error_code error;
  // `symlink_status` looks at the link itself, so a dangling link is reported as a link and not as
  // nothing. A path that cannot be examined counts as empty.
  auto status = fs::symlink_status(path, error);
  if (error || status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() == fs::file_type::symlink) return "-> " + fs::read_symlink(path).string();
  return read_file(path);
}

bool executable(const fs::path& path) {
  // `status` follows links, so this must not be asked of a path that may be a link.
  return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

TEST_F(RestoreTest, PathsInsideAnOverlaidSubmoduleComeBackAsTheSnapshotHoldsThem) {
  // The rows below show the order in which sources are tried: the overlay's own entry, the
  // `deleted` lines, the entries under `.quorvell-base/`, then the commit of the marker. a.txt has
  // both an own and a base entry and gives the own one; gone.txt has a base entry but is listed as
  // deleted, so it goes.
  const Oid snapshot = overlay_snapshot("commit " + sub_commit_ + "\ndeleted gone.txt\n",
                                        {{"a.txt", 0100644, "a as recorded\n"},
                                         {"tool.sh", 0100755, "#!recorded\n"},
                                         {"run.sh", 0100644, "#!/bin/sh\necho recorded\n"},
                                         {"new/deeper/n.txt", 0100644, "n\n"},
                                         {"link", 0120000, "a.txt"},
                                         {".quorvell-base/gone.txt", 0100644, "g\n"},
                                         {".quorvell-base/a.txt", 0100644, "a\n"},
                                         {".quorvell-base/base-only.txt", 0100644, "base\n"}});
  struct Case {
    std::string name;
    std::string path;                     // under "sub/"
    std::function<void(const fs::path&)> before;  // given the target
    std::optional<std::string> expected;  // see `on_disk`
    bool executable = false;
  };
  // The text is captured by value, because the returned function outlives this call.
  auto put = [](std::string text) { return [=](const fs::path& target) { write_file(target, text); }; };
  auto link_to = [](std::string to) {
    return [=](const fs::path& target) {
      // `create_symlink` fails when something stands at the path already; removing a path that
      // does not exist is no error.
      fs::remove(target);
      fs::create_symlink(to, target);
    };
  };
  // The rows share one work tree and run in order, so a.txt in the last row begins as the first
  // row left it. The link `../top.txt` leads from `sub` to the superproject's top.txt, and writing
  // through it would change that file.
  const std::vector<Case> cases = {
      {"recorded as changed", "a.txt", put("agent\n"), "a as recorded\n"},
      {"recorded as changed and executable", "tool.sh", put("agent\n"), "#!recorded\n", true},
      {"an executable file recorded as 100644 stays executable", "run.sh", put("agent\n"),
       "#!/bin/sh\necho recorded\n", true},
      {"recorded in folders that are gone", "new/deeper/n.txt", [](const fs::path&) {}, "n\n"},
      {"recorded as gone", "gone.txt", put("agent\n"), std::nullopt},
      {"recorded only as a base entry", "base-only.txt", put("agent\n"), "base\n"},
      {"not recorded: the overlay's commit", "d/x.txt", put("agent\n"), "x only in the submodule\n"},
      {"not recorded and not in the commit", "stray.txt", put("agent\n"), std::nullopt},
      {"a link replaces a link", "link", link_to("elsewhere"), "-> a.txt"},
      {"a file replaces a link instead of writing through it", "a.txt", link_to("../top.txt"), "a as recorded\n"},
  };
  const Oid x_blob = ok(Oid::parse(git(root_ / "sub", {"rev-parse", "HEAD:d/x.txt"})));
  // The superproject must not have this blob yet, or finding it there after the loop would prove
  // nothing.
  ASSERT_EQ(ok(open().blob_size(x_blob)), std::nullopt);
  for (const Case& c : cases) {
    const fs::path target = root_ / "sub" / c.path;
    c.before(target);
    // The path is given from the top of the superproject, not from the submodule.
    auto restored = open().restore_snapshot_path(snapshot, "sub/" + c.path);
    ASSERT_TRUE(restored) << c.name << ": " << restored.error().text();
    EXPECT_EQ(on_disk(target), c.expected) << c.name;
    // The execute bit is compared only for regular files: nothing stands at a removed path, and
    // asking about a link would answer for its target.
    if (c.expected && !c.expected->starts_with("-> ")) {
      EXPECT_EQ(executable(target), c.executable) << c.name;
    }
  }
  // Still unchanged after the row that linked a.txt to it, so the link was replaced and not
  // followed.
  EXPECT_EQ(read_file(root_ / "top.txt"), "top\n");
  // Read from the submodule's own store, the blob was copied into the superproject's first.
  EXPECT_NE(ok(open().blob_size(x_blob)), std::nullopt);
}

TEST_F(RestoreTest, OtherSnapshotsOfTheSubmodule) {
  struct Case {
    std::string name;
    // A function, so that a row's snapshot is made when its turn comes and not while the table is
    // built.
    std::function<Oid()> snapshot;
    std::string path;
    std::optional<std::string> expected;  // after "agent\n" was written there
  };
  // In the last row the valid commit line is overruled by `commit nonsense`. No usable commit is
  // left, so a.txt stays `agent`; had the first line counted, it would be back to `a`. Without a
  // commit, a path that is not recorded is neither rewritten nor removed.
  const std::vector<Case> cases = {
      {"a gitlink: the content of its commit", [&] { return head_snapshot(); }, "sub/a.txt", "a\n"},
      {"a gitlink: a file its commit lacks is removed", [&] { return head_snapshot(); }, "sub/stray.txt",
       std::nullopt},
      {"a gitlink: several folders deep", [&] { return head_snapshot(); }, "sub/d/x.txt", "x only in the submodule\n"},
      {"a marker without a valid commit leaves what it did not record",
       [&] { return overlay_snapshot("commit not-an-id\r\n", {{"a.txt", 0100644, "recorded\n"}}); }, "sub/d/x.txt",
       "agent\n"},
      {"a marker without a valid commit still gives what it recorded",
       [&] { return overlay_snapshot("commit not-an-id\r\n", {{"a.txt", 0100644, "recorded\n"}}); }, "sub/a.txt",
       "recorded\n"},
      {"the last commit line wins",
       [&] { return overlay_snapshot("commit " + sub_commit_ + "\ncommit nonsense\n", {}); }, "sub/a.txt", "agent\n"},
  };
  for (const Case& c : cases) {
    const Oid snapshot = c.snapshot();
    // Written for each row, so three outcomes can be told apart: restored content, a removed file,
    // and `agent` for a path left alone.
    write_file(root_ / c.path, "agent\n");
    auto restored = open().restore_snapshot_path(snapshot, c.path);
    // Leaving a path alone is a success too, not an error.
    ASSERT_TRUE(restored) << c.name << ": " << restored.error().text();
    EXPECT_EQ(on_disk(root_ / c.path), c.expected) << c.name;
  }
}

TEST_F(RestoreTest, PathsOutsideSubmodulesGoThroughGitsRestore) {
  const Oid snapshot = head_snapshot();
  write_file(root_ / "top.txt", "agent\n");
  write_file(root_ / "deep/er/f.txt", "agent\n");
  // `ok` throws the error text when the result has failed, and the test fails with it.
  ok(open().restore_snapshot_path(snapshot, "top.txt"));
  ok(open().restore_snapshot_path(snapshot, "deep/er/f.txt"));
  EXPECT_EQ(read_file(root_ / "top.txt"), "top\n");
  EXPECT_EQ(read_file(root_ / "deep/er/f.txt"), "f\n");
  // A folder named like an overlay's root in another snapshot is no submodule here.
  fs::remove_all(root_ / "deep/er");
  // The parent folder is gone as well, so the restore has to make it again.
  ok(open().restore_snapshot_path(snapshot, "deep/er/f.txt"));
  EXPECT_EQ(read_file(root_ / "deep/er/f.txt"), "f\n");
}

TEST_F(RestoreTest, ALinkedFolderOnTheWayIsNeverWrittenThrough) {
  const fs::path outside = dir_.path() / "outside";
  // The overlay records one file in `d` and lists another as deleted there, so both writing and
  // removing are tried behind the link.
  const Oid overlay = overlay_snapshot("commit " + sub_commit_ + "\ndeleted d/x.txt\n",
                                       {{"d/new.txt", 0100644, "new\n"}});
  struct Case {
    std::string name;
    Oid snapshot;
    std::string link;  // replaced by a link to `outside`
    std::string path;
    std::string error;  // empty: git's restore puts a real folder in the link's place
  };
  // Only the first row succeeds. In the others the error names the part of the path that is a
  // link: `sub/d` for a folder inside the submodule, `sub` for the submodule itself.
  const std::vector<Case> cases = {
      {"outside submodules git replaces the link", head_snapshot(), "deep/er", "deep/er/f.txt", ""},
      {"a file from the overlay", overlay, "sub/d", "sub/d/new.txt",
       "cannot restore sub/d/new.txt: sub/d is a symbolic link"},
      {"a file the overlay records as gone", overlay, "sub/d", "sub/d/x.txt",
       "cannot restore sub/d/x.txt: sub/d is a symbolic link"},
      {"a file of the submodule's commit", head_snapshot(), "sub/d", "sub/d/x.txt",
       "cannot restore sub/d/x.txt: sub/d is a symbolic link"},
      {"the submodule's own folder", head_snapshot(), "sub", "sub/a.txt",
       "cannot restore sub/a.txt: sub is a symbolic link"},
  };
  for (const Case& c : cases) {
    fs::remove_all(outside);
    // These names match the targets: through the link, sub/d/x.txt would be outside/x.txt, and
    // sub/a.txt would be outside/a.txt. A removal or an overwrite that followed the link would
    // therefore hit them.
    write_file(outside / "x.txt", "mine\n");
    write_file(outside / "a.txt", "mine\n");
    const fs::path real = dir_.path() / "moved-away";
    fs::remove_all(real);
    // The real folder is moved and not deleted, since later rows need it again, with the
    // submodule's checkout in it.
    fs::rename(root_ / c.link, real);
    fs::create_symlink(outside, root_ / c.link);

    auto restored = open().restore_snapshot_path(c.snapshot, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(restored) << c.name << ": " << restored.error().text();
      EXPECT_FALSE(fs::is_symlink(root_ / c.link)) << c.name;
    } else {
      ASSERT_FALSE(restored) << c.name;
      EXPECT_EQ(restored.error().text(), c.error) << c.name;
      // A refusal leaves the link standing.
      EXPECT_TRUE(fs::is_symlink(root_ / c.link)) << c.name;
    }
    // new.txt and f.txt are the files a restore would have created here by following the link.
    EXPECT_FALSE(fs::exists(outside / "new.txt")) << c.name;
    EXPECT_FALSE(fs::exists(outside / "f.txt")) << c.name;
    EXPECT_EQ(read_file(outside / "x.txt"), "mine\n") << c.name;
    EXPECT_EQ(read_file(outside / "a.txt"), "mine\n") << c.name;

    // `remove_all` on a link takes away the link alone and leaves its target. In the first row it
    // removes the folder git made instead. The place must be free before the real folder moves
    // back.
    fs::remove_all(root_ / c.link);
    fs::rename(real, root_ / c.link);
  }
}

TEST_F(RestoreTest, APathThatLeavesTheWorkTreeIsRefusedBeforeAnythingIsWritten) {
  const Oid overlay = overlay_snapshot("commit " + sub_commit_ + "\n", {});
  // The spelling alone decides. `sub/./a.txt` and `sub//a.txt` would lead to a real file and are
  // refused all the same, as are empty paths and a trailing slash. `.GIT` counts as `.git`, which
  // it would be on a file system that ignores case.
  for (const std::string path : {"sub/../../escaped.txt", "../escaped.txt", "/tmp/escaped.txt", "sub/./a.txt",
                                 "sub//a.txt", "sub/.git/HEAD", "sub/.GIT/config", ".git/config", "", "sub/"}) {
    auto restored = open().restore_snapshot_path(overlay, path);
    ASSERT_FALSE(restored) << path;
    // The path is quoted as given, so the empty one leaves nothing between `restore` and the
    // colon.
    EXPECT_EQ(restored.error().text(), "cannot restore " + path + ": it lies outside the work tree") << path;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped.txt"));
  EXPECT_EQ(read_file(root_ / "sub/a.txt"), "a\n");
}

TEST_F(RestoreTest, FailuresAreGivenBack) {
  // Only a link is taken away first: a file in a link's place stays.
  const Oid overlay = overlay_snapshot("commit " + sub_commit_ + "\n", {{"a.txt", 0120000, "run.sh"}});
  auto over_file = open().restore_snapshot_path(overlay, "sub/a.txt");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().kind(), GitError::Kind::Io) << over_file.error().text();
  EXPECT_EQ(read_file(root_ / "sub/a.txt"), "a\n");

  // Without the submodule's repository its commit cannot be read.
  fs::remove_all(root_ / "sub");
  auto missing = open().restore_snapshot_path(head_snapshot(), "sub/a.txt");
  ASSERT_FALSE(missing);
  // The expected text is taken from opening the same path directly, so the error must be passed on
  // unchanged.
  EXPECT_EQ(missing.error().text(), Repo::open(root_ / "sub").error().text());
  // An empty folder in its place is the superproject's, not the submodule's repository.
  fs::create_directories(root_ / "sub");
  // Git started in the empty folder would search upwards and find the superproject, so a
  // successful open alone does not show that the submodule is there.
  auto uninitialised = open().restore_snapshot_path(head_snapshot(), "sub/a.txt");
  ASSERT_FALSE(uninitialised);
  EXPECT_EQ(uninitialised.error().text(), "the submodule sub is not checked out");
  EXPECT_FALSE(fs::exists(root_ / "sub/a.txt"));
}

TEST_F(RestoreTest, EntryFromCopiesTheBlobItFinds) {
  const Repo sub = ok(Repo::open(root_ / "sub"));
  const std::string x_blob = git(root_ / "sub", {"rev-parse", "HEAD:d/x.txt"});
  // The blob must be missing here first, so that the `cat-file` check below can only pass through
  // the copy.
  ASSERT_EQ(ok(open().blob_size(ok(Oid::parse(x_blob)))), std::nullopt);
  // `ok` takes off the result and leaves an optional: a failure of git throws, while a path
  // without a blob gives none.
  auto found = ok(open().entry_from(sub, sub_commit_, "d/x.txt"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mode, overlay::kFileMode);
  EXPECT_EQ(found->id.text(), x_blob);
  EXPECT_EQ(git(root_, {"cat-file", "-t", x_blob}), "blob");
  // A path the commit lacks and a path that is a folder are both answered with none, not with an
  // error.
  EXPECT_EQ(ok(open().entry_from(sub, sub_commit_, "nowhere.txt")), std::nullopt);
  EXPECT_EQ(ok(open().entry_from(sub, sub_commit_, "d")), std::nullopt) << "a folder is no blob";
}

}  // namespace
}  // namespace qv_git
