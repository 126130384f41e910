#include "qv_git/overlay.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
void PrintTo(const Entry& entry, std::ostream* out) { *out << std::oct << entry.mode << std::dec << " " << entry.id.text(); }
}  // namespace qv_git::overlay

namespace qv_git::testing {
namespace {

class OverlayBlocksTest : public SubmoduleFixture {
 protected:
  Oid rev(const fs::path& folder, const std::string& revision) {
    return ok(Oid::parse(git(folder, {"rev-parse", revision})));
  }
  // A tree written from index lines, as the overlay folding writes them.
  Oid tree_of_lines(const Repo& repo, const Bytes& lines) {
    auto scratch = ok(overlay::ScratchIndex::create(repo));
    ok(repo.piped({"update-index", "--add", "-z", "--index-info"}, scratch.path(), lines));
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
  overlay::append_line(lines, 0100755, blob, "some dir", "tool");
  ok(repo.piped({"update-index", "--add", "-z", "--index-info"}, scratch.path(), lines));
  EXPECT_EQ(lossy(ok(repo.piped({"ls-files", "-s"}, scratch.path(), {}))),
            "100755 " + blob.text() + " 0\tsome dir/tool\n");
  // Without an index file the repository's own is read and stays as it was.
  EXPECT_EQ(lossy(ok(repo.piped({"ls-files"}, std::nullopt, {}))), "a.txt\n");

  std::vector<FailureCase> cases = {
      {"git fails", failure(repo.piped({"cat-file", "blob", "no-such"}, std::nullopt, bytes_of("input"))),
       "git cat-file blob no-such failed (Some(128)): fatal: Not a valid object name no-such"},
  };
  {
    NoGitOnPath without;
    cases.push_back({"git cannot start", failure(repo.piped({"status"}, std::nullopt, {})),
                     "cannot run git: No such file or directory (os error 2)"});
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
  EXPECT_TRUE(failure(repo.piped({"cat-file", "-e", ids[0].text()}, std::nullopt, {})));
  ok(repo.copy_objects(source, ids));
  for (const Oid& id : ids) EXPECT_EQ(failure(repo.piped({"cat-file", "-e", id.text()}, std::nullopt, {})), std::nullopt);
  // Copying what is there already is no failure.
  ok(repo.copy_objects(source, ids));

  const Oid missing = ok(Oid::parse(std::string(40, '1')));
  EXPECT_TRUE(failure(repo.copy_objects(source, {missing})));
}

TEST_F(OverlayBlocksTest, EntriesAtGiveTheBlobsAtExactlyThePathsAsked) {
  fs::path sub = make_origin("sub", {{"s.txt", "s\n"}});
  commit_files({{"a.txt", "a\n"}, {"dir/b.txt", "b\n"}, {"dir/c.txt", "c\n"}, {"odd *:name", "odd\n"},
                {"odd x:name", "not asked\n"}});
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
  Entries expected = {
      {"a.txt", {0100644, rev(root_, "HEAD:a.txt")}},  {"dir/c.txt", {0100644, rev(root_, "HEAD:dir/c.txt")}},
      {"link", {0120000, rev(root_, "HEAD:link")}},    {"odd *:name", {0100644, rev(root_, "HEAD:odd *:name")}},
      {"tool", {0100755, rev(root_, "HEAD:tool")}},
  };
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(ok(repo.entries_at("HEAD", {})).empty());
  EXPECT_TRUE(failure(repo.entries_at("no-such", {"a.txt"})));
}

TEST_F(OverlayBlocksTest, EntriesAtReadManyPathsInBatches) {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> paths;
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
  ASSERT_EQ(::symlink("nowhere", (root_ / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", (root_ / "link").c_str()), 0);
  auto present = Present::of(root_, {"b.txt", "gone", "link", "folder", "a.txt", "dangling", "gone/too"});
  EXPECT_EQ(present.files, (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_EQ(present.links, (std::vector<std::string>{"link", "dangling"}));
  EXPECT_EQ(present.gone, (std::vector<std::string>{"gone", "gone/too"}));
}

TEST_F(OverlayBlocksTest, MarkersAreReadLineByLine) {
  const std::string a(40, 'a'), b(64, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> commit;
    std::set<std::string> deleted;
  };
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
  EXPECT_EQ(overlay::marker_text(ok(Oid::parse(a)), {"b", "a"}), "commit " + a + "\ndeleted a\ndeleted b\n");
}

TEST_F(OverlayBlocksTest, SidesAndOverlayRootsAreReadBackFromTrees) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  const Oid head = rev(root_, "HEAD");
  const Oid blob = rev(root_, "HEAD:a.txt");
  const Oid marker = ok(overlay::store_blob(repo, bytes_of(overlay::marker_text(head, {"gone.txt"}))));
  Bytes lines;
  overlay::append_line(lines, 0100644, marker, "sub/in", ".quorvell-submodule");
  overlay::append_line(lines, 0100755, blob, "sub/in", "tool");
  overlay::append_line(lines, 0100644, blob, "sub/in", ".quorvell-base/tool");
  overlay::append_line(lines, 0100644, blob, "sub/in", ".quorvell-base/gone.txt");
  overlay::append_line(lines, 0160000, head, "", "link");
  overlay::append_line(lines, 0100644, marker, "", ".quorvell-submodule");  // at the top: no overlay
  overlay::append_line(lines, 0100644, blob, "plain", "file");
  const Oid first = tree_of_lines(repo, lines);
  Bytes more;
  overlay::append_line(more, 0100644, marker, "other", ".quorvell-submodule");
  const Oid second = tree_of_lines(repo, more);

  EXPECT_EQ(ok(repo.overlay_paths(first.text(), second.text())), (std::set<std::string>{"other", "sub/in"}));
  EXPECT_EQ(ok(repo.overlay_paths(first.text(), first.text())), (std::set<std::string>{"sub/in"}));
  EXPECT_TRUE(failure(repo.overlay_paths(first.text(), "no-such")));

  auto overlaid = ok(repo.side(first.text(), "sub/in"));
  ASSERT_EQ(overlaid.kind, Side::Kind::Overlay);
  EXPECT_EQ(overlaid.commit(), head);
  EXPECT_EQ(overlaid.overlay.files, (Entries{{"tool", {0100755, blob}}}));
  EXPECT_EQ(overlaid.overlay.base, (Entries{{"gone.txt", {0100644, blob}}, {"tool", {0100644, blob}}}));
  EXPECT_EQ(overlaid.overlay.deleted, (std::set<std::string>{"gone.txt"}));

  auto linked = ok(repo.side(first.text(), "link"));
  EXPECT_EQ(linked.kind, Side::Kind::Gitlink);
  EXPECT_EQ(linked.commit(), head);
  auto absent = ok(repo.side(first.text(), "sub/none"));
  EXPECT_EQ(absent.kind, Side::Kind::Absent);
  EXPECT_EQ(absent.commit(), std::nullopt);
  // A plain folder has no marker to read.
  EXPECT_TRUE(failure(repo.side(first.text(), "plain")));

  EXPECT_EQ(ok(overlay::tree_of_path(repo, first.text(), "sub/in")), rev(root_, first.text() + ":sub/in"));
  EXPECT_EQ(failure(overlay::tree_of_path(repo, first.text(), "nowhere")),
            "git rev-parse --verify --end-of-options " + first.text() +
                ":nowhere failed (Some(128)): fatal: Needed a single revision");
}

TEST_F(OverlayBlocksTest, ScratchIndexesAreOwnFilesInTheGitFolderRemovedWhenDropped) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  fs::path first_path;
  {
    auto first = ok(overlay::ScratchIndex::create(repo));
    auto second = ok(overlay::ScratchIndex::create(repo));
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().parent_path(), fs::canonical(root_ / ".git"));
    EXPECT_TRUE(first.path().filename().string().starts_with("quorvell-scratch-" + std::to_string(::getpid()) + "-"));
    ok(repo.piped({"read-tree", "HEAD"}, first.path(), {}));
    EXPECT_TRUE(fs::exists(first.path()));
  }
  EXPECT_FALSE(fs::exists(first_path));
}

}  // namespace
}  // namespace qv_git::testing
