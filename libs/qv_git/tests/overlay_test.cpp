/*
 * Checks how uncommitted changes in a submodule are stored inside a tree of the superproject and
 * read back again. In place of the gitlink, such a tree holds a folder with a marker blob naming
 * the commit and the deleted paths, the files as they are now, and under ".quorvell-base" the
 * committed versions of changed or deleted files. The first suite tries the building blocks one at
 * a time on real repositories: git runs on a scratch index, copying of blobs, and reading of
 * entries, markers and sides. The second takes whole snapshots of a superproject with nested
 * submodules and compares the tree's listing path by path. Expected ids are asked from git before
 * or beside the call under test, so a test has to take them before it changes the state they
 * describe.
 */
#include "qv_git/overlay.hpp"

#include "qv_git/snapshot.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "result_checks.hpp"

namespace qv_git::testing {
namespace {

using overlay::Entries;
using overlay::Entry;
using overlay::Overlay;
using overlay::Present;
using overlay::Side;

}  // namespace
}  // namespace qv_git::testing

namespace qv_git::overlay {
// gtest finds this by argument lookup, so it has to stand in the namespace of Entry and not in the
// test's own. std::oct stays set on a stream, hence the switch back to decimal; mode 0100755
// prints as "100755" before the id.
void PrintTo(const Entry& entry, std::ostream* out) { *out << std::oct << entry.mode << std::dec << " " << entry.id.text(); }
}  // namespace qv_git::overlay

namespace qv_git::testing {
namespace {

class OverlayBlocksTest : public SubmoduleFixture {
 protected:
  // git does the resolving, so a revision may also be "HEAD:dir/c.txt" or "<tree>:sub/in", which
  // gives the id of the blob or tree at that path.
  Oid rev(const fs::path& folder, const std::string& revision) {
    return ok(Oid::parse(git(folder, {"rev-parse", revision})));
  }
  // A tree written from index lines, as the overlay folding writes them.
  Oid tree_of_lines(const Repo& repo, const Bytes& lines) {
    // The index file goes when this function returns, but write-tree has stored the tree in the
    // repository's objects by then, so the returned id stays usable.
    auto scratch = ok(overlay::ScratchIndex::create(repo));
    ok(repo.piped({"update-index", "--add", "-z", "--index-info"}, scratch.path(), lines));
    // piped hands back git's output with its final newline, so Oid::parse gets the id and a line
    // end here.
    return ok(Oid::parse(lossy(ok(repo.piped({"write-tree"}, scratch.path(), {})))));
  }
  static std::string lossy(const Bytes& bytes) { return repo::lossy(bytes); }
};

TEST_F(OverlayBlocksTest, PipedRunsOnTheGivenIndexAndReportsFailures) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  const Oid blob = rev(root_, "HEAD:a.txt");
  auto scratch = ok(overlay::ScratchIndex::create(repo));
  Bytes lines;
  // The folder and the name are joined with a slash, giving "some dir/tool". The line is made for
  // update-index with -z, where a space in a path needs no quoting.
  overlay::append_line(lines, 0100755, blob, "some dir", "tool");
  ok(repo.piped({"update-index", "--add", "-z", "--index-info"}, scratch.path(), lines));
  // Only the added line is listed. The scratch index starts empty, so a.txt from HEAD must not
  // show up here. The 0 after the id is the stage of an entry without a merge conflict.
  EXPECT_EQ(lossy(ok(repo.piped({"ls-files", "-s"}, scratch.path(), {}))),
            "100755 " + blob.text() + " 0\tsome dir/tool\n");
  // Without an index file the repository's own is read and stays as it was.
  EXPECT_EQ(lossy(ok(repo.piped({"ls-files"}, std::nullopt, {}))), "a.txt\n");

  // Each failure is collected while the list is built, and only compared at the end. The expected
  // text has the git arguments, the exit status and git's own error output.
  std::vector<FailureCase> cases = {
      {"git fails", failure(repo.piped({"cat-file", "blob", "no-such"}, std::nullopt, bytes_of("input"))),
       "git cat-file blob no-such failed (Some(128)): fatal: Not a valid object name no-such"},
  };
  {
    // git is out of reach only while this object lives. The calls run inside the block and leave
    // their results in the list, so the comparison after it has git back.
    NoGitOnPath without;
    cases.push_back({"git cannot start", failure(repo.piped({"status"}, std::nullopt, {})),
                     "cannot run git: No such file or directory (os error 2)"});
    // git cannot start here, so success for an empty list shows that copy_objects returns before
    // it runs any command.
    cases.push_back({"no objects to copy runs nothing", failure(repo.copy_objects(repo, {})), std::nullopt});
  }
  expect_failures(cases);
}

TEST_F(OverlayBlocksTest, CopyObjectsBringsBlobsOverFromAnotherRepository) {
  commit_files({{"a.txt", "a\n"}});
  fs::path origin = make_origin("origin", {{"one.txt", "only in the origin\n"}, {"two.txt", "also\n"}});
  Repo repo = open();
  Repo source = ok(Repo::open(origin));
  std::vector<Oid> ids = {rev(origin, "HEAD:one.txt"), rev(origin, "HEAD:two.txt")};
  // The origin's blob has to be unknown here first, or the check after the copy would prove
  // nothing.
  EXPECT_TRUE(failure(repo.piped({"cat-file", "-e", ids[0].text()}, std::nullopt, {})));
  ok(repo.copy_objects(source, ids));
  // cat-file -e prints nothing and tells by its exit status alone whether the object exists.
  for (const Oid& id : ids) EXPECT_EQ(failure(repo.piped({"cat-file", "-e", id.text()}, std::nullopt, {})), std::nullopt);
  // Copying what is there already is no failure.
  ok(repo.copy_objects(source, ids));

  // The id is well formed and parses, so the failure below comes from the source lacking the
  // object and not from reading the id.
  const Oid missing = ok(Oid::parse(std::string(40, '1')));
  EXPECT_TRUE(failure(repo.copy_objects(source, {missing})));
}

TEST_F(OverlayBlocksTest, EntriesAtGiveTheBlobsAtExactlyThePathsAsked) {
  fs::path sub = make_origin("sub", {{"s.txt", "s\n"}});
  // Read as a pattern, "odd *:name" would also match "odd x:name". Only the first is asked for, so
  // the second must not come back.
  commit_files({{"a.txt", "a\n"}, {"dir/b.txt", "b\n"}, {"dir/c.txt", "c\n"}, {"odd *:name", "odd\n"},
                {"odd x:name", "not asked\n"}});
  // git takes the executable mode from the file on disk when it is added, so the chmod has to come
  // before the add to get 100755. The link is stored as mode 120000 with its target as the blob.
  write_file(root_ / "tool", "#!/bin/sh\n");
  ::chmod((root_ / "tool").c_str(), 0755);
  ASSERT_EQ(::symlink("a.txt", (root_ / "link").c_str()), 0);
  git(root_, {"add", "-A"});
  git(root_, {"commit", "-q", "-m", "more"});
  add_submodule(root_, sub, "sub");
  Repo repo = open();

  // "dir" beside "dir/c.txt" makes git list the whole folder.
  auto entries = ok(repo.entries_at("HEAD", {"a.txt", "tool", "link", "dir", "sub", "dir/c.txt", "missing",
                                             "odd *:name", "di"}));
  // Nine paths are asked for and five come back. The folder "dir", the submodule "sub" and
  // "missing" have no blob, and "di" is only the beginning of a name. "dir/b.txt" turns up in
  // git's listing because of "dir", but nobody asked for it, so it has to be filtered out.
  Entries expected = {
      {"a.txt", {0100644, rev(root_, "HEAD:a.txt")}},  {"dir/c.txt", {0100644, rev(root_, "HEAD:dir/c.txt")}},
      {"link", {0120000, rev(root_, "HEAD:link")}},    {"odd *:name", {0100644, rev(root_, "HEAD:odd *:name")}},
      {"tool", {0100755, rev(root_, "HEAD:tool")}},
  };
  EXPECT_EQ(entries, expected);
  // No paths must give no entries. A git listing without a path argument covers the whole tree, so
  // an empty request cannot simply be passed on.
  EXPECT_TRUE(ok(repo.entries_at("HEAD", {})).empty());
  EXPECT_TRUE(failure(repo.entries_at("no-such", {"a.txt"})));
}

TEST_F(OverlayBlocksTest, EntriesAtReadManyPathsInBatches) {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> paths;
  // The texts repeat every seven files, so 1200 paths share seven blobs. Entries therefore have to
  // be kept by path, since an id stands for many files. The last one, 1199, holds "2" because 1199
  // is 7 times 171 plus 2.
  for (int n = 0; n < 1200; ++n) {
    paths.push_back("f/" + std::to_string(n));
    files.push_back({paths.back(), std::to_string(n % 7) + "\n"});
  }
  commit_files(files);
  auto entries = ok(open().entries_at("HEAD", paths));
  ASSERT_EQ(entries.size(), 1200u);
  EXPECT_EQ(entries.at("f/1199").id, rev(root_, "HEAD:f/1199"));
}

TEST_F(OverlayBlocksTest, PresentSortsPathsByWhatIsOnDisk) {
  write_file(root_ / "b.txt", "b");
  write_file(root_ / "a.txt", "a");
  write_file(root_ / "folder/inside", "x");
  // A link counts as a link even if its target does not exist, so "dangling" must not end up among
  // the gone paths, nor "link" among the files. The target is never followed.
  ASSERT_EQ(::symlink("nowhere", (root_ / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", (root_ / "link").c_str()), 0);
  auto present = Present::of(root_, {"b.txt", "gone", "link", "folder", "a.txt", "dangling", "gone/too"});
  // Each list keeps the order of the request, so "b.txt" stays before "a.txt". "folder" exists but
  // is neither file nor link and appears in none of the three lists.
  EXPECT_EQ(present.files, (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_EQ(present.links, (std::vector<std::string>{"link", "dangling"}));
  EXPECT_EQ(present.gone, (std::vector<std::string>{"gone", "gone/too"}));
}

TEST_F(OverlayBlocksTest, MarkersAreReadLineByLine) {
  // The two lengths are those of a SHA-1 and a SHA-256 id in hex; a marker may name either.
  const std::string a(40, 'a'), b(64, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> commit;
    std::set<std::string> deleted;
  };
  // The commit value loses its padding, while a deleted path is kept to the byte: after "deleted"
  // and one space, " two spaces " remains and only the carriage return goes. A commit line that
  // does not parse drops the commit read before it. "deleted" without a path and "committed" match
  // neither keyword, and a last line without a line end still counts.
  std::vector<Case> cases = {
      {"as written", overlay::marker_text(ok(Oid::parse(a)), {"z", "a b", "m/n"}), a, {"a b", "m/n", "z"}},
      {"carriage returns and padding", "commit  " + a + " \r\ndeleted  two spaces \r\n", a, {" two spaces "}},
      {"the last commit line wins", "commit " + a + "\ncommit " + b, b, {}},
      {"a bad commit line clears it", "commit " + a + "\ncommit nothing\n", std::nullopt, {}},
      {"other lines are passed over", "note x\ndeleted\ncommitted\ndeleted x", std::nullopt, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlay read = overlay::read_marker(c.text);
    EXPECT_EQ(read.commit ? std::optional(read.commit->text()) : std::nullopt, c.commit);
    EXPECT_EQ(read.deleted, c.deleted);
  }
  // The paths are written in sorted order whatever the order given, so the same set of deletions
  // gives the same text and with it the same blob.
  EXPECT_EQ(overlay::marker_text(ok(Oid::parse(a)), {"b", "a"}), "commit " + a + "\ndeleted a\ndeleted b\n");
}

TEST_F(OverlayBlocksTest, SidesAndOverlayRootsAreReadBackFromTrees) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  const Oid head = rev(root_, "HEAD");
  const Oid blob = rev(root_, "HEAD:a.txt");
  const Oid marker = ok(overlay::store_blob(repo, bytes_of(overlay::marker_text(head, {"gone.txt"}))));
  // Three kinds of place share this tree: a complete overlay at "sub/in", a gitlink at "link" and
  // an ordinary folder "plain". An empty folder argument puts the name at the top without a
  // leading slash.
  Bytes lines;
  overlay::append_line(lines, 0100644, marker, "sub/in", ".quorvell-submodule");
  overlay::append_line(lines, 0100755, blob, "sub/in", "tool");
  // The base copy of "tool" has mode 100644 and the current one 100755 over the same blob, so a
  // mixed up side shows in the mode alone.
  overlay::append_line(lines, 0100644, blob, "sub/in", ".quorvell-base/tool");
  overlay::append_line(lines, 0100644, blob, "sub/in", ".quorvell-base/gone.txt");
  overlay::append_line(lines, 0160000, head, "", "link");
  overlay::append_line(lines, 0100644, marker, "", ".quorvell-submodule");  // at the top: no overlay
  overlay::append_line(lines, 0100644, blob, "plain", "file");
  const Oid first = tree_of_lines(repo, lines);
  Bytes more;
  overlay::append_line(more, 0100644, marker, "other", ".quorvell-submodule");
  const Oid second = tree_of_lines(repo, more);

  // The roots of both trees are joined: "sub/in" is only in the first and "other" only in the
  // second. The next check passes one tree twice and still gets its root, so the result is not
  // limited to what differs.
  EXPECT_EQ(ok(repo.overlay_paths(first.text(), second.text())), (std::set<std::string>{"other", "sub/in"}));
  EXPECT_EQ(ok(repo.overlay_paths(first.text(), first.text())), (std::set<std::string>{"sub/in"}));
  EXPECT_TRUE(failure(repo.overlay_paths(first.text(), "no-such")));

  // Reading splits the folder in three: "files" without the marker and the base, "base" with its
  // paths cut down to those inside the submodule, and "deleted" from the marker. "gone.txt" is
  // deleted and yet has a base, because its old text is needed to show the deletion.
  auto overlaid = ok(repo.side(first.text(), "sub/in"));
  ASSERT_EQ(overlaid.kind, Side::Kind::Overlay);
  EXPECT_EQ(overlaid.commit(), head);
  EXPECT_EQ(overlaid.overlay.files, (Entries{{"tool", {0100755, blob}}}));
  EXPECT_EQ(overlaid.overlay.base, (Entries{{"gone.txt", {0100644, blob}}, {"tool", {0100644, blob}}}));
  EXPECT_EQ(overlaid.overlay.deleted, (std::set<std::string>{"gone.txt"}));

  // For a gitlink the commit is the id of the entry itself, while an overlay's comes from its
  // marker. A path the tree lacks is a valid side without a commit and not an error.
  auto linked = ok(repo.side(first.text(), "link"));
  EXPECT_EQ(linked.kind, Side::Kind::Gitlink);
  EXPECT_EQ(linked.commit(), head);
  auto absent = ok(repo.side(first.text(), "sub/none"));
  EXPECT_EQ(absent.kind, Side::Kind::Absent);
  EXPECT_EQ(absent.commit(), std::nullopt);
  // A plain folder has no marker to read.
  EXPECT_TRUE(failure(repo.side(first.text(), "plain")));

  EXPECT_EQ(ok(overlay::tree_of_path(repo, first.text(), "sub/in")), rev(root_, first.text() + ":sub/in"));
  // A missing path is an error in this call, unlike in side above, and the message shows how the
  // path is joined to the tree with a colon.
  EXPECT_EQ(failure(overlay::tree_of_path(repo, first.text(), "nowhere")),
            "git rev-parse --verify --end-of-options " + first.text() +
                ":nowhere failed (Some(128)): fatal: Needed a single revision");
}

TEST_F(OverlayBlocksTest, ScratchIndexesAreOwnFilesInTheGitFolderRemovedWhenDropped) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  fs::path first_path;
  {
    // Both indexes live at the same time here, which is what forces their names to differ.
    auto first = ok(overlay::ScratchIndex::create(repo));
    auto second = ok(overlay::ScratchIndex::create(repo));
    // A copy of the path, since "first" is gone at the end of the block while the last check still
    // needs to know where its file was.
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    // The path is compared in resolved form, as the temporary folder may itself be reached through
    // a link.
    EXPECT_EQ(first.path().parent_path(), fs::canonical(root_ / ".git"));
    // The process id in the name keeps two processes working on one repository from choosing the
    // same file; the part after it separates the indexes of one process.
    EXPECT_TRUE(first.path().filename().string().starts_with("quorvell-scratch-" + std::to_string(::getpid()) + "-"));
    // git writes the index file in this step. Without it the check that the file is gone could
    // pass on a file that never existed.
    ok(repo.piped({"read-tree", "HEAD"}, first.path(), {}));
    EXPECT_TRUE(fs::exists(first.path()));
  }
  EXPECT_FALSE(fs::exists(first_path));
}

}  // namespace
}  // namespace qv_git::testing

namespace qv_git::testing {
namespace {

using Listing = std::map<std::string, std::pair<std::string, std::string>>;

// Runs every test on a superproject with the submodules "libs/lib" and "libs/other", each of which
// starts out clean, so whatever a test finds folded in comes from its own changes.
class SnapshotOverlayTest : public SubmoduleFixture {
 protected:
  void SetUp() override {
    // gtest calls only the most derived SetUp, so the base fixture's has to be called by hand
    // before the nested repositories are made.
    SubmoduleFixture::SetUp();
    make_nested();
    lib_ = root_ / "libs/lib";
    other_ = root_ / "libs/other";
  }
  // Maps each path to its mode and its text. The texts come without their final line end, so a
  // file written as "new\n" is expected as "new", and a gitlink has its commit id as text.
  Listing listing(const Snapshot& taken, const std::string& folder) {
    return tree_listing(root_, taken.tree.text(), folder);
  }
  std::string head_of(const fs::path& folder) { return git(folder, {"rev-parse", "HEAD"}); }
  fs::path lib_, other_;
};

TEST_F(SnapshotOverlayTest, DirtySubmodulesAreFoldedInWithTheirChangedFilesAndBase) {
  // Nothing below commits in "libs/lib", so this is still the commit its marker has to name after
  // the snapshot.
  const std::string lib_head = head_of(lib_);
  // In "libs/lib": a deletion, an edit of an executable, new files of which the
  // rules leave some out, a link, and a dirty submodule of its own.
  fs::remove(lib_ / "lib.txt");
  write_file(lib_ / "bin/run", "#!/bin/sh\necho changed\n");
  write_file(lib_ / "new/a.txt", "new\n");
  write_file(lib_ / "new/.env", "SECRET=1\n");
  // At 2000 bytes this file is over the limit of 1000 set in the options, which therefore has to
  // hold inside submodules too.
  write_file(lib_ / "new/big.bin", std::string(2000, 'x'));
  write_file(lib_ / "noise.log", "ignored by the superproject\n");
  ASSERT_EQ(::symlink("bin/run", (lib_ / "ln").c_str()), 0);
  write_file(lib_ / "deep/deep.txt", "deep and dirty\n");
  commit_files({{".gitignore", "*.log\n"}});
  // "libs/other" only moved on to a new commit.
  const std::string other_head = commit_in(other_, {{"other.txt", "moved on\n"}});
  // A third submodule records a commit its repository lacks, and is dirty.
  fs::path third = make_origin("third", {{"t.txt", "t\n"}});
  add_submodule(root_, third, "libs/third");
  // The index entry is pointed at an id that no repository has. git commits such a gitlink without
  // looking for the commit, so the marker can only get a usable commit from the submodule's own
  // HEAD, which is what third_head is compared with below.
  git(root_, {"update-index", "--cacheinfo", "160000," + std::string(40, 'e') + ",libs/third"});
  git(root_, {"commit", "-q", "-m", "a commit nobody has"});
  write_file(root_ / "libs/third/t.txt", "t changed\n");
  const std::string third_head = head_of(root_ / "libs/third");
  const std::string user_index = read_file(root_ / ".git/index");

  SnapshotOptions options;
  options.max_file_bytes = 1000;
  auto taken = ok(open().snapshot(options, std::nullopt, "turn"));

  // The edited "bin/run" is there twice, now and in the base. The deleted "lib.txt" has a line in
  // the marker and a base, and the new files have no base. The ".env", the big file, the ignored
  // log and the inner submodule "deep" leave no entry.
  Listing lib = {
      {"libs/lib/.quorvell-submodule", {"100644", "commit " + lib_head + "\ndeleted lib.txt"}},
      {"libs/lib/.quorvell-base/bin/run", {"100755", "#!/bin/sh"}},
      {"libs/lib/.quorvell-base/lib.txt", {"100644", "lib"}},
      {"libs/lib/bin/run", {"100755", "#!/bin/sh\necho changed"}},
      {"libs/lib/ln", {"120000", "bin/run"}},
      {"libs/lib/new/a.txt", {"100644", "new"}},
  };
  EXPECT_EQ(listing(taken, "libs/lib"), lib);
  // A submodule that is clean at another commit needs no overlay; the gitlink simply points to the
  // new commit.
  EXPECT_EQ(listing(taken, "libs/other"), (Listing{{"libs/other", {"160000", other_head}}}));
  EXPECT_EQ(listing(taken, "libs/third"),
            (Listing{{"libs/third/.quorvell-submodule", {"100644", "commit " + third_head}},
                     {"libs/third/.quorvell-base/t.txt", {"100644", "t"}},
                     {"libs/third/t.txt", {"100644", "t changed"}}}));
  std::vector<std::string> skipped;
  for (const Skipped& entry : taken.skipped) skipped.push_back(entry.path);
  EXPECT_EQ(skipped, std::vector<std::string>{}) << "what the submodules' scans leave out is not reported";
  // The snapshot has to work on an index of its own. The user's is compared byte by byte, so even
  // a harmless rewrite would be noticed.
  EXPECT_EQ(read_file(root_ / ".git/index"), user_index);
}

TEST_F(SnapshotOverlayTest, WhatEachKindOfChangeInASubmoduleFoldsInto) {
  const std::string head = head_of(other_);
  struct Case {
    const char* name;
    std::function<void()> change;
    Listing expected;
  };
  // The expected listings are built now, with the commit taken above, but each change runs only
  // when the loop calls it. Every case thus starts from the submodule as the previous round
  // restored it. A mode of 0744 is expected as 100755, since git keeps no more than the executable
  // bit.
  std::vector<Case> cases = {
      {"a deleted tracked file: its deletion and its base",
       [&] { fs::remove(other_ / "other.txt"); },
       {{"libs/other/.quorvell-submodule", {"100644", "commit " + head + "\ndeleted other.txt"}},
        {"libs/other/.quorvell-base/other.txt", {"100644", "other"}}}},
      {"a moved file: both paths",
       [&] { fs::rename(other_ / "other.txt", other_ / "moved.txt"); },
       {{"libs/other/.quorvell-submodule", {"100644", "commit " + head + "\ndeleted other.txt"}},
        {"libs/other/.quorvell-base/other.txt", {"100644", "other"}},
        {"libs/other/moved.txt", {"100644", "other"}}}},
      {"a moved file staged in the submodule: both paths",
       [&] { git(other_, {"mv", "other.txt", "staged.txt"}); },
       {{"libs/other/.quorvell-submodule", {"100644", "commit " + head + "\ndeleted other.txt"}},
        {"libs/other/.quorvell-base/other.txt", {"100644", "other"}},
        {"libs/other/staged.txt", {"100644", "other"}}}},
      {"a file made executable",
       [&] { ::chmod((other_ / "other.txt").c_str(), 0744); },
       {{"libs/other/.quorvell-submodule", {"100644", "commit " + head}},
        {"libs/other/.quorvell-base/other.txt", {"100644", "other"}},
        {"libs/other/other.txt", {"100755", "other"}}}},
      {"only what the superproject ignores: the gitlink stays",
       [&] {
         // The rule stands in the superproject, so the submodule itself sees "skip/x.txt" as an
         // ordinary untracked file. With that file filtered out nothing is left to fold, and no
         // marker may be written.
         write_file(root_ / ".gitignore", "libs/other/skip/\n");
         write_file(other_ / "skip/x.txt", "x\n");
       },
       {{"libs/other", {"160000", head}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto taken = ok(open().snapshot({}, std::nullopt, "turn"));
    EXPECT_EQ(listing(taken, "libs/other"), c.expected);
    EXPECT_TRUE(taken.skipped.empty());
    // The forced checkout brings back tracked files and also undoes the staged move; the clean
    // then removes untracked files, with -x the ignored ones as well.
    git(other_, {"checkout", "-q", "-f", "main"});
    git(other_, {"clean", "-q", "-fdx"});
    ::chmod((other_ / "other.txt").c_str(), 0644);
    // This file lies in the superproject, where the two git commands above do not reach.
    fs::remove(root_ / ".gitignore");
  }
}

TEST_F(SnapshotOverlayTest, ASubmoduleThatFailsToFoldIsReportedAndKeepsItsGitlink) {
  const std::string head = head_of(other_);
  // The base version of the edited file goes from the submodule's store, which
  // neither git's status nor its add read.
  const std::string blob = git(other_, {"rev-parse", "HEAD:other.txt"});
  // The objects of a submodule usually lie under the superproject's git folder, so git is asked
  // for the place, and for an absolute path because the test runs in another folder.
  fs::path objects = git(other_, {"rev-parse", "--path-format=absolute", "--git-path", "objects"});
  // The folder is listed into a vector first, because the loop removes files from it and creates
  // new ones while it runs.
  for (const auto& file : std::vector<fs::directory_entry>(fs::directory_iterator(objects / "pack"), {})) {
    if (file.path().extension() != ".pack") continue;
    // unpack-objects skips objects the repository already has. The pack is therefore read into
    // memory and removed with its index before its objects are written out as single files.
    Bytes pack = bytes_of(read_file(file.path()));
    fs::remove(file.path());
    fs::remove(fs::path(file.path()).replace_extension(".idx"));
    process::Command unpack{.program = "git", .args = {"-C", other_.string(), "unpack-objects", "-q"}};
    unpack.stdin_ = process::Stdio::pipe;
    auto run = process::run(unpack, pack);
    ASSERT_TRUE(run && run->status.success());
  }
  // A loose object lies in a folder named by the first two digits of its id, in a file named by
  // the rest. The assertion makes sure it really was there to remove.
  ASSERT_TRUE(fs::remove(objects / blob.substr(0, 2) / blob.substr(2)));
  write_file(other_ / "other.txt", "edited\n");
  write_file(lib_ / "lib.txt", "edited too\n");
  auto taken = ok(open().snapshot({}, std::nullopt, "turn"));
  ASSERT_EQ(taken.skipped.size(), 1u);
  EXPECT_EQ(taken.skipped[0].path, "libs/other");
  EXPECT_EQ(taken.skipped[0].reason.kind, SkipReason::Kind::GitFailed);
  // The status and the add of the submodule still work, so the failure has to come from packing
  // the missing base blob for the copy.
  EXPECT_TRUE(taken.skipped[0].reason.error.starts_with("git pack-objects --stdout -q failed")) << taken.skipped[0].reason.error;
  EXPECT_EQ(listing(taken, "libs/other"), (Listing{{"libs/other", {"160000", head}}}));
  EXPECT_TRUE(listing(taken, "libs/lib").contains("libs/lib/.quorvell-submodule")) << "the others still fold";
}

TEST_F(SnapshotOverlayTest, SubmodulesThatCannotBeFoldedAreLeftAsTheyAreWithoutAReport) {
  // git's add refuses a submodule without a commit, so this reaches the folding only on its own.
  git(other_, {"checkout", "-q", "--orphan", "fresh"});
  write_file(lib_ / "lib.txt", "dirty\n");
  fs::remove_all(lib_ / ".git");  // no repository any more, only its files
  Repo repo = open();
  auto scratch = ok(overlay::ScratchIndex::create(repo));
  // A false result means the copy worked. The folding gets this copy, so the user's index stays
  // out of the test.
  ASSERT_FALSE(snapshot::copy_index(root_ / ".git/index", scratch.path()));
  const std::string before = read_file(scratch.path());
  // Both submodules are passed over and neither is reported, unlike one whose folding fails
  // halfway.
  EXPECT_EQ(ok(repo.add_submodule_overlays(scratch.path(), {})), std::vector<Skipped>{});
  EXPECT_EQ(read_file(scratch.path()), before);
}

TEST_F(SnapshotOverlayTest, TheIndexCacheNeverHoldsOverlays) {
  SnapshotOptions from_cache;
  // With the bound at zero even the tiny index of this test is large enough for the cache.
  from_cache.seed_min_bytes = 0;
  Repo repo = open();
  write_file(lib_ / "lib.txt", "dirty\n");
  auto dirty = ok(repo.snapshot(from_cache, std::nullopt, "turn"));
  ASSERT_TRUE(listing(dirty, "libs/lib").contains("libs/lib/.quorvell-submodule"));
  // The git helper drops the last line end and the raw process below keeps it, which is why one is
  // added again in the comparison.
  auto cached = git(root_, {"ls-files", "-s", "libs"});
  {
    process::Command list{.program = "git", .args = {"-C", root_.string(), "ls-files", "-s", "libs"}};
    // Pointed at the cache file by this variable, git lists what the dirty snapshot left there. It
    // must be the same gitlinks as in the user's index.
    list.set_env("GIT_INDEX_FILE", (root_ / ".git/quorvell-snapshot-index").string());
    auto run = process::run(list);
    ASSERT_TRUE(run && run->status.success());
    EXPECT_EQ(std::string(run->out.begin(), run->out.end()), cached + "\n");
  }

  // Once the edit is undone, the next snapshot starts from the cache. Had marker or base entries
  // stayed in it, they would show up in this tree, which has to equal that of HEAD.
  git(lib_, {"checkout", "-q", "--", "lib.txt"});
  auto clean = ok(repo.snapshot(from_cache, std::nullopt, "turn"));
  EXPECT_EQ(listing(clean, "libs/lib"), (Listing{{"libs/lib", {"160000", head_of(lib_)}}}));
  EXPECT_EQ(clean.tree, ok(repo.tree_of("HEAD")));
}

}  // namespace
}  // namespace qv_git::testing
