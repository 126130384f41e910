/*
 * Checks how the difference between two revisions becomes a list of changes and one patch per
 * file. Raw records from git are parsed into Change values, their paths are split into batches,
 * and the text of each diff is counted and then cut to a byte budget. The larger tests build two
 * commits that differ in many ways and take git's own diff as the expected text. Others use fixed
 * strings for the parser, the counting and the line window, where each offset can be checked by
 * hand. The last ones cover blobs, submodules and the exact messages of failing runs.
 */
#include "qv_git/patch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/parallel.hpp"
#include "result_checks.hpp"

namespace qv_git::testing {
namespace {

using Status = Change::Status;
using patch::FilePatch;

// Two ids of valid form for the parser tests, which compare them as text and never look for the
// objects.
const std::string kA = "78981922613b2afb6025042ff6bd878ac1994e85";
const std::string kB = "61780798228d17af2d34fce4cfbdf35556832472";
// In a raw record git writes an id of zeros for a side that does not exist, which must be read as
// no blob at all.
const std::string kZero(40, '0');

// Names git quotes in a diff header, and names it does not.
const std::vector<std::string> kQuotedNames = {"quo\"ted.txt", "tab\there.txt", "new\nline.txt", "back\\slash.txt"};
// "b/ b.txt" contains the " b/" that separates the two names in a diff header, and "-dash.txt"
// looks like an option. The name with accents stays unquoted only because core.quotePath is off.
const std::vector<std::string> kPlainNames = {"with space.txt", "ünïcødé.txt", "b/ b.txt", "-dash.txt"};

// Numbered lines make each line of a text differ from the others, so a diff cannot pair them up in
// more than one way.
std::string lines(int count, const std::string& word) {
  std::string text;
  for (int i = 0; i < count; ++i) text += word + " line " + std::to_string(i) + "\n";
  return text;
}

class PatchTest : public RepoFixture {
 protected:
  std::string rev(const std::string& revision) { return git(root_, {"rev-parse", revision}); }
  // git's own diff of the two revisions, with the settings every patch run uses.
  std::string git_diff(Repo& repo, const std::string& from, const std::string& to) {
    // Taking the arguments from the tested code keeps both sides on the same settings, so a
    // comparison shows only differences in how the text is split and joined.
    std::vector<std::string> args = patch::diff_args(from, to);
    return repo::lossy(ok(repo.output(repo.command(std::move(args)))));
  }
  std::string joined(const std::vector<FilePatch>& patches) {
    std::string text;
    for (const FilePatch& one : patches) text += one.patch;
    return text;
  }
  // Two commits that differ in every way a change can.
  std::pair<std::string, std::string> every_kind_of_change(int plain_files) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < plain_files; ++i) files.push_back({"dir" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", lines(30, "old")});
    for (const auto& name : kQuotedNames) files.push_back({name, lines(5, "old")});
    for (const auto& name : kPlainNames) files.push_back({name, lines(5, "old")});
    files.push_back({"moved/from.txt", lines(40, "moved")});
    files.push_back({"gone.txt", lines(3, "gone")});
    files.push_back({"mode.sh", "#!/bin/sh\n"});
    files.push_back({"link", "was a file\n"});
    // The length is given because the text begins with a zero byte, at which a plain literal would
    // end: three control bytes and six letters make 9. The zero byte is also what makes git treat
    // the file as binary.
    files.push_back({"image.bin", std::string("\0\1\2binary", 9)});
    commit_files(files, "before");
    const std::string before = rev("HEAD");

    for (int i = 0; i < plain_files; ++i) {
      // Files with an even number have all 30 lines replaced and one added; those with an odd
      // number only get the added line. "dir0/f0.txt" thus has 31 additions and 30 deletions.
      write_file(root_ / ("dir" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt"), lines(30, i % 2 ? "old" : "new") + "extra\n");
    }
    for (const auto& name : kQuotedNames) write_file(root_ / name, lines(5, "new"));
    for (const auto& name : kPlainNames) write_file(root_ / name, lines(6, "new"));
    fs::create_directories(root_ / "moved/to");
    std::string moved = lines(40, "moved");
    // Only the first of 40 lines changes, so the files stay far above the 50% likeness at which
    // git reports a rename rather than a deletion and an addition.
    moved.replace(0, 4, "MOVE");
    write_file(root_ / "moved/to/there.txt", moved);
    fs::remove(root_ / "moved/from.txt");
    fs::remove(root_ / "gone.txt");
    write_file(root_ / "added.txt", "new file\n");
    ::chmod((root_ / "mode.sh").c_str(), 0755);
    // A regular file becomes a link at the same path, which git reports as a change of type and
    // not as an edit.
    fs::remove(root_ / "link");
    EXPECT_EQ(::symlink("gone.txt", (root_ / "link").c_str()), 0);
    write_file(root_ / "image.bin", std::string("\0\1\3binary", 9));
    git(root_, {"add", "-A"});
    // The gitlink goes straight into the index, with no folder behind it. It has to follow "add
    // -A", which would take an entry without a folder for a deletion.
    git(root_, {"update-index", "--add", "--cacheinfo", "160000," + before + ",vendor"});
    git(root_, {"commit", "-q", "-m", "after"});
    return {before, rev("HEAD")};
  }
};

TEST_F(PatchTest, RawRecordsAsGitWritesThem) {
  std::vector<std::pair<std::string, std::string>> files = {{"same.txt", "same\n"}, {"old name.txt", lines(20, "r")}};
  for (const auto& name : kQuotedNames) files.push_back({name, "old\n"});
  for (const auto& name : kPlainNames) files.push_back({name, "old\n"});
  commit_files(files);
  const std::string before = rev("HEAD");
  for (const auto& name : kQuotedNames) write_file(root_ / name, "new\n");
  fs::remove(root_ / kPlainNames[0]);
  // The file moves without an edit, so both sides of the rename have the same blob. The new name
  // needs quoting for its tab and its quotes.
  fs::rename(root_ / "old name.txt", root_ / "new\tname \"ü\".txt");
  git(root_, {"add", "-A"});
  git(root_, {"commit", "-q", "-m", "after"});
  const std::string after = rev("HEAD");

  Repo repo = open();
  // With -z git writes the paths as they are, without quotes or escapes, so the parser has nothing
  // to undo.
  Bytes raw = ok(repo.output(repo.command({"diff-tree", "-r", "-z", "--raw", "--no-abbrev", "-M50%", before, after})));
  std::vector<Change> found = ok(changes::parse_raw(raw));
  auto blob = [&](const std::string& revision) { return std::optional<Oid>(ok(Oid::parse(rev(revision)))); };
  std::vector<Change> expected;
  for (const auto& name : kQuotedNames) {
    expected.push_back({.path = name, .status = Status::Modified, .old_blob = blob(before + ":" + name),
                        .new_blob = blob(after + ":" + name), .old_mode = 0100644, .new_mode = 0100644});
  }
  // The new blob and the new mode stay unset, as a deleted file has no second side.
  expected.push_back({.path = kPlainNames[0], .status = Status::Deleted, .old_blob = blob(before + ":" + kPlainNames[0]),
                      .old_mode = 0100644});
  expected.push_back({.path = "new\tname \"ü\".txt", .old_path = "old name.txt", .status = Status::Renamed,
                      .old_blob = blob(before + ":old name.txt"), .new_blob = blob(before + ":old name.txt"),
                      .old_mode = 0100644, .new_mode = 0100644});
  // The expected list is built by kind of change and git lists by path, so both are sorted before
  // they are compared.
  std::ranges::sort(expected, {}, &Change::path);
  std::ranges::sort(found, {}, &Change::path);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(ok(repo.changes(before, after)).size(), expected.size());
}

TEST_F(PatchTest, RawRecordsReadAndRefused) {
  // Builds one record as -z writes it: the header and each path end in a zero byte. With no paths
  // given, the output stops right after the header.
  auto rec = [](std::string header, std::vector<std::string> paths) {
    std::string out = header + '\0';
    for (auto& path : paths) out += path + '\0';
    return out;
  };
  const Oid a = ok(Oid::parse(kA));
  const Oid b = ok(Oid::parse(kB));
  struct Case {
    const char* name;
    std::string output;
    // No value here means the parser has to refuse the output with the error below; an empty list
    // is a success.
    std::optional<std::vector<Change>> changes;
    std::string error;
  };
  // A header has five pieces, the fifth being the status with an optional score, so "R087" is a
  // rename. The old path comes first, then the new one. Unreadable modes and ids become absent
  // values, while a broken shape fails the whole parse. A copy is dropped, but both its paths must
  // be consumed, or "y" would be taken for the next header. A trailing space makes an empty fifth
  // piece, hence the separate status error. The byte 0xFF in a path turns into the replacement
  // character.
  const Case cases[] = {
      {"nothing", "", std::vector<Change>{}, ""},
      {"an added file", rec(":000000 100644 " + kZero + " " + kA + " A", {"a"}),
       std::vector<Change>{{.path = "a", .status = Status::Added, .new_blob = a, .new_mode = 0100644}}, ""},
      {"a rename with its score, empty fields skipped",
       rec(":100644 100755 " + kA + " " + kB + " R087", {"old", "new"}) + std::string(1, '\0'),
       std::vector<Change>{{.path = "new", .old_path = "old", .status = Status::Renamed, .old_blob = a, .new_blob = b,
                            .old_mode = 0100644, .new_mode = 0100755}},
       ""},
      {"unreadable modes and ids are absent", rec(":1x0644 160000 zz " + kB + " T", {"s"}),
       std::vector<Change>{{.path = "s", .status = Status::TypeChanged, .new_blob = b, .new_mode = 0160000}}, ""},
      {"a path that is not UTF-8", rec(":100644 100644 " + kA + " " + kB + " M", {"bad\xff"}),
       std::vector<Change>{{.path = "bad\xEF\xBF\xBD", .status = Status::Modified, .old_blob = a, .new_blob = b,
                            .old_mode = 0100644, .new_mode = 0100644}},
       ""},
      {"a copy is passed over with both its paths",
       rec(":100644 100644 " + kA + " " + kB + " C75", {"x", "y"}) + rec(":000000 100644 " + kZero + " " + kA + " A", {"a"}),
       std::vector<Change>{{.path = "a", .status = Status::Added, .new_blob = a, .new_mode = 0100644}}, ""},
      {"an unmerged entry is passed over",
       rec(":100644 100644 " + kA + " " + kB + " U", {"x"}) + rec(":000000 100644 " + kZero + " " + kA + " A", {"a"}),
       std::vector<Change>{{.path = "a", .status = Status::Added, .new_blob = a, .new_mode = 0100644}}, ""},
      {"a copy without its second path", rec(":100644 100644 " + kA + " " + kB + " C75", {"x"}), std::nullopt,
       "unexpected git output from diff-tree"},
      {"an empty status", rec(":100644 100644 " + kA + " " + kB + " ", {"x"}), std::nullopt,
       "unexpected git output from diff-tree status"},
      {"four pieces", rec(":100644 100644 " + kA + " " + kB, {"x"}), std::nullopt,
       "unexpected git output from diff-tree"},
      {"a header that is not UTF-8", rec(":100644 100644 " + kA + " " + kB + " M\xff", {"x"}), std::nullopt,
       "unexpected git output from diff-tree"},
      {"a missing path", rec(":100644 100644 " + kA + " " + kB + " M", {}), std::nullopt,
       "unexpected git output from diff-tree"},
      {"a rename without its new path", rec(":100644 100644 " + kA + " " + kB + " R100", {"old"}), std::nullopt,
       "unexpected git output from diff-tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = changes::parse_raw(bytes_of(c.output));
    expect_result(found, c.changes, c.error);
  }
}

TEST_F(PatchTest, PatchesOfAChangeSetAreGitsOwnDiffFileByFile) {
  auto [before, after] = every_kind_of_change(150);
  Repo repo = open();
  // The budget of 1 << 20 is 1,048,576 bytes for each file, far more than any of them needs, so
  // nothing is cut and the joined text can equal git's.
  const auto patches = ok(repo.patches(before, after, 1 << 20));
  EXPECT_EQ(joined(patches), git_diff(repo, before, after));
  // Strictly rising paths also rule out that a file appears in two batches.
  for (std::size_t i = 1; i < patches.size(); ++i) EXPECT_LT(patches[i - 1].change.path, patches[i].change.path);
  // Background work runs the same batches on half the workers, at a lower priority.
  std::thread background([&] {
    // The whole list is compared, so neither fewer workers nor another finishing order may change
    // a patch or its place.
    EXPECT_EQ(parallel::gently([&] { return ok(repo.patches(before, after, 1 << 20)); }), patches);
  });
  background.join();

  // The return type is spelled out because a lambda would otherwise return a copy of the patch. A
  // path that is not found throws and so ends the test at once.
  auto find = [&](const std::string& path) -> const FilePatch& {
    for (const FilePatch& one : patches) {
      if (one.change.path == path) return one;
    }
    throw std::runtime_error("no patch of " + path);
  };
  const FilePatch& moved = find("moved/to/there.txt");
  EXPECT_EQ(moved.change.old_path, "moved/from.txt");
  // The header has to name both paths. Asked for by its new path alone, git would show the file as
  // added.
  EXPECT_TRUE(moved.patch.starts_with("diff --git a/moved/from.txt b/moved/to/there.txt\nsimilarity index"));
  // One line out and one in: the first line, which now begins with "MOVE".
  EXPECT_EQ(std::make_pair(moved.additions, moved.deletions), (std::pair<std::uint64_t, std::uint64_t>(1, 1)));
  EXPECT_TRUE(find("image.bin").binary);
  EXPECT_EQ(find("link").change.status, Status::TypeChanged);
  // git writes these names in quotes with escapes, and the result has to be found under the real
  // name.
  for (const auto& name : kQuotedNames) EXPECT_EQ(find(name).additions, 5u) << name;
  EXPECT_EQ(find("dir0/f0.txt").additions, 31u);
  EXPECT_EQ(find("dir0/f0.txt").deletions, 30u);
}

TEST_F(PatchTest, BudgetCutsTheTextButNotTheCounts) {
  auto [before, after] = every_kind_of_change(20);
  Repo repo = open();
  const auto whole = ok(repo.patches(before, after, 1 << 20));
  const auto cut = ok(repo.patches(before, after, 100));
  ASSERT_EQ(whole.size(), cut.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(whole[i].change.path);
    // A patch of exactly 100 bytes still fits. The kept text has to be a beginning of the whole
    // one, and the counts are those of the full text, so a reader learns the real size of a patch
    // that was cut.
    EXPECT_EQ(cut[i].truncated, whole[i].patch.size() > 100);
    EXPECT_TRUE(whole[i].patch.starts_with(cut[i].patch));
    EXPECT_EQ(cut[i].additions, whole[i].additions);
    EXPECT_EQ(cut[i].deletions, whole[i].deletions);
    EXPECT_EQ(cut[i].patch_lines, whole[i].patch_lines);
  }
}

// Between snapshots the plain files' patches come from one diff of the whole
// trees: they must be those asked for by path, beside every other kind of change.
TEST_F(PatchTest, SnapshotPatchesFromTheWholeDiffAreThoseAskedForByPath) {
  auto [before, after] = every_kind_of_change(150);
  Repo repo = open();
  const Oid a = ok(Oid::parse(before));
  const Oid b = ok(Oid::parse(after));
  const auto known = ok(repo.changes(before, after));
  // The first budget leaves all texts whole and the second cuts most of them, so the two ways must
  // agree on the cut and its flag as well.
  for (std::uint64_t budget : {std::uint64_t{1} << 20, std::uint64_t{100}}) {
    SCOPED_TRACE(budget);
    const auto patches = ok(repo.snapshot_patches(a, b, budget));
    EXPECT_EQ(patches.size(), known.size());
    // Handing in the list of changes must make no difference to the patches, their counts or their
    // order.
    EXPECT_EQ(patches, ok(repo.snapshot_patches(a, b, budget, known)));
  }
}

TEST_F(PatchTest, AFileTheBatchRunLeavesOutGetsARunOfItsOwn) {
  commit_files({{"same.txt", "same\n"}, {"edited.txt", "one\n"}});
  const std::string before = rev("HEAD");
  commit_files({{"edited.txt", "two\n"}});
  Repo repo = open();
  // The three differ in what git answers: a diff for the first, nothing for the unchanged file,
  // and nothing for "ed*", which would match "edited.txt" if it were a pattern. Each still has its
  // place in the result, with an empty patch where there is no difference.
  const std::vector<Change> batch = {{.path = "edited.txt"}, {.path = "same.txt"}, {.path = "ed*"}};
  const auto patches = ok(repo.batch_patches(before, "HEAD", batch, 1000));
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[0].patch, git_diff(repo, before, "HEAD"));
  EXPECT_EQ(patches[1].change.path, "same.txt");
  EXPECT_EQ(patches[1].patch, "");
  EXPECT_EQ(patches[2].patch, "");  // a path is never a pattern
}

TEST_F(PatchTest, RevisionsAreNeverReadAsOptions) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  const fs::path written = dir_.path() / "written";
  // Taken as options, the first would write a file, the second would swap the sides and the third
  // would print help with success. Each has to fail as a revision that does not exist.
  for (const std::string& revision : {"--output=" + written.string(), std::string("-R"), std::string("--help")}) {
    SCOPED_TRACE(revision);
    auto all = repo.patches(revision, "HEAD", 100);
    ASSERT_FALSE(all);
    // This kind stands for a git that ran and refused, as opposed to one that could not start.
    EXPECT_EQ(all.error().kind(), GitError::Kind::Failed);
    auto one = repo.patch(revision, "HEAD", Change{.path = "a.txt"}, 100);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().kind(), GitError::Kind::Failed);
  }
  // Checked on disk as well, because an error alone would not show that no output file was written
  // on the way.
  EXPECT_FALSE(fs::exists(written));
  auto missing = repo.patches("no-such-revision", "HEAD", 100);
  ASSERT_FALSE(missing);
  // The list of changes is read before any patch, so a bad revision already shows up in the
  // diff-tree run.
  EXPECT_TRUE(missing.error().text().starts_with("git -c diff.renameLimit=2000 diff-tree -r -z --raw -M50%")) << missing.error().text();
}

TEST(PatchBatches, SizesFollowTheCountAndThePathLengths) {
  // The number at the end adds to the length, so a length of 1999 gives paths of 2000 to 2002
  // bytes for up to 200 changes.
  auto changes = [](std::size_t count, std::size_t length) {
    std::vector<Change> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back({.path = std::string(length, 'p') + std::to_string(i)});
    return list;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::vector<std::size_t> sizes;
    // Rows that leave this out get batches with no raised minimum.
    std::size_t least = 1;
  };
  // An eighth of 100, rounded up, is 13: seven batches take 91 and the last has 9. An eighth of
  // 1,000 would be 125, but a batch stops at 64, so 15 full ones leave 40. Paths of 2,000 bytes
  // fill the byte bound after 8, even where at least 64 are asked for. A path that is too long by
  // itself still gets a batch of its own instead of being dropped.
  const Case cases[] = {
      {"none", {}, {}},
      {"one", changes(1, 4), {1}},
      {"100 short paths", changes(100, 4), {13, 13, 13, 13, 13, 13, 13, 9}},
      {"1,000 short paths", changes(1000, 4), {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 40}},
      {"paths of 2,000 bytes", changes(200, 1999), std::vector<std::size_t>(25, 8)},
      {"a path over the byte bound", changes(2, 20000), {1, 1}},
      {"100 short paths, 64 at least", changes(100, 4), {64, 36}, 64},
      {"long paths stay under the byte bound, 64 at least", changes(20, 1999), {8, 8, 4}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> sizes;
    std::vector<std::string> order;
    for (const auto& batch : patch::batches(c.changes, c.least)) {
      sizes.push_back(batch.size());
      // Put end to end, the batches must give the list back as it was, with no change lost,
      // doubled or moved.
      for (const auto& change : batch) order.push_back(change.path);
    }
    EXPECT_EQ(sizes, c.sizes);
    std::vector<std::string> given;
    for (const auto& change : c.changes) given.push_back(change.path);
    EXPECT_EQ(order, given);
  }
}

TEST(PatchMeasure, CountsMarksAndCuts) {
  // The header has 53 bytes, 19 of them in its first line. A budget of 60 ends inside the hunk
  // line that follows, so the cut goes back to 53.
  const std::string header = "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n";
  // One deletion and two additions. The "---" and "+++" lines of the header must not be counted,
  // nor the remark about the missing line end, though it does count as a line: 4 and 6 make 10.
  const std::string body = "@@ -1,2 +1,2 @@\n context\n-old\n+new\n+more\n\\ No newline at end of file\n";
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t budget;
    std::uint64_t additions, deletions, lines;
    bool binary, truncated;
    std::string kept;
  };
  // In the row with "ü" the budget of 14 falls between the two bytes of the character and no line
  // end comes before it, so 13 bytes are kept. With two sections the second header follows a hunk,
  // and its "+++" must still not pass for an addition: 3 additions in 16 lines, the last without a
  // line end. An empty text fits a budget of 0 and is not truncated.
  const Case cases[] = {
      {"a whole patch", header + body, 1000, 2, 1, 10, false, false, header + body},
      {"cut after a line end", header + body, 60, 2, 1, 10, false, true, header},
      {"a line end at the budget", header + body, 19, 2, 1, 10, false, true, "diff --git a/f b/f\n"},
      {"no line end before the budget, on a character boundary", "diff --git a/ü b/ü\n", 14, 0, 0, 1, false, true,
       "diff --git a/"},
      {"a binary file", "diff --git a/b b/b\nindex 1..2\nBinary files a/b and b/b differ\n", 1000, 0, 0, 3, true, false,
       "diff --git a/b b/b\nindex 1..2\nBinary files a/b and b/b differ\n"},
      {"two sections", header + body + header + "@@ -0,0 +1 @@\n+x", 1000, 3, 1, 16, false, false,
       header + body + header + "@@ -0,0 +1 @@\n+x"},
      {"crlf lines", "@@ -1 +1 @@\r\n-a\r\n+b\r\n", 1000, 1, 1, 3, false, false, "@@ -1 +1 @@\r\n-a\r\n+b\r\n"},
      {"empty", "", 0, 0, 0, 0, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilePatch found = patch::file_patch(Change{.path = "f"}, c.text, c.budget);
    EXPECT_EQ(found.additions, c.additions);
    EXPECT_EQ(found.deletions, c.deletions);
    EXPECT_EQ(found.patch_lines, c.lines);
    EXPECT_EQ(found.binary, c.binary);
    EXPECT_EQ(found.truncated, c.truncated);
    EXPECT_EQ(found.patch, c.kept);
  }
}

TEST(PatchWindow, WholeLinesWithinTheBudget) {
  const std::string text = "one\ntwo\nthree\nfour";
  struct Case {
    const char* name;
    std::string text;
    std::size_t skip;
    std::uint64_t budget;
    // The byte where the window starts, the byte after its end, and whether it reaches the end of
    // the text.
    std::tuple<std::size_t, std::size_t, bool> window;
  };
  // The lines of the sample text start at 0, 4, 8 and 14 and it ends at 18. A budget of 10 from
  // the start reaches into "three", so the window ends at 8. After two skipped lines a budget of 3
  // is too small for "three", which is given whole anyway, 8 to 14; otherwise a reader going
  // window by window would never get past it. Skipping more lines than there are gives an empty
  // window at the end.
  const Case cases[] = {
      {"all of it", text, 0, 100, {0, 18, true}},
      {"after two lines", text, 2, 100, {8, 18, true}},
      {"whole lines only", text, 0, 10, {0, 8, false}},
      {"a budget below the first line gives that line", text, 2, 3, {8, 14, false}},
      {"a last line longer than the budget", text, 3, 2, {14, 18, true}},
      {"skip past the last line", text, 9, 100, {18, 18, true}},
      {"skip exactly the line ends", "a\nb\n", 2, 100, {4, 4, true}},
      {"the budget inside a character", "ab\nü\n", 0, 4, {0, 3, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(patch::lines_from(c.text, c.skip, c.budget), c.window);
  }
}

TEST_F(PatchTest, HunksOfTwoBlobs) {
  commit_files({{"a.txt", "one\ntwo\n"}, {"b.txt", "one\nthree\n"}, {"c.txt", "one\ntwo\n"}});
  Repo repo = open();
  auto blob = [&](const std::string& path) { return std::optional<Oid>(ok(Oid::parse(rev("HEAD:" + path)))); };
  EXPECT_EQ(ok(repo.hunks(blob("a.txt"), blob("b.txt"))), "@@ -1,2 +1,2 @@\n one\n-two\n+three\n");
  // Two files with the same text are one blob, so there is nothing to show and the result is
  // empty, not an error.
  EXPECT_EQ(ok(repo.hunks(blob("a.txt"), blob("c.txt"))), "");

  // This is the well-known id git gives to an empty file.
  const std::string empty = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
  // No commit here has an empty file, so after the pruning hunks cannot count on finding the empty
  // blob. It needs one to stand for the missing side of the diff.
  git(root_, {"gc", "-q", "--prune=now"});
  EXPECT_EQ(ok(repo.hunks(std::nullopt, blob("a.txt"))), "@@ -0,0 +1,2 @@\n+one\n+two\n");
  EXPECT_EQ(git(root_, {"cat-file", "-t", empty}), "blob");  // the empty blob is stored
  // A missing new side gives a range of +0,0, so the whole file reads as deleted.
  EXPECT_EQ(ok(repo.hunks(blob("b.txt"), std::nullopt)), "@@ -1,2 +0,0 @@\n-one\n-three\n");
}

TEST_F(PatchTest, SnapshotPatchesOfSubmodulesAndTheirInnerChanges) {
  commit_files({{"a.txt", "one\n"}});
  const std::string first = rev("HEAD");
  commit_files({{"a.txt", "two\n"}});
  const std::string second = rev("HEAD");
  Repo repo = open();

  const Oid c1 = ok(Oid::parse(first));
  const Oid c2 = ok(Oid::parse(second));
  // Mode 160000 on both sides marks a submodule that moved from one commit to another.
  const patch::SnapshotItem moved{
      .change = {.path = "vendor/lib", .status = Status::Modified, .old_blob = c1, .new_blob = c2,
                 .old_mode = 0160000, .new_mode = 0160000}};
  // The revisions do not exist, so this succeeds only if the patch is written from the two ids
  // without running a diff. The budget of 10 is far below the length of the text and yet nothing
  // is cut: all 4 lines are kept.
  auto pointer = ok(patch::snapshot_change_patch(repo, "no-such-from", "no-such-to", 10, moved));
  EXPECT_EQ(pointer.patch, "diff --git a/vendor/lib b/vendor/lib\n@@ -1 +1 @@\n-Subproject commit " + first +
                               "\n+Subproject commit " + second + "\n");
  EXPECT_EQ(std::make_tuple(pointer.additions, pointer.deletions, pointer.patch_lines, pointer.truncated),
            (std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, bool>(1, 1, 4, false)));

  const Change outer{.path = "vendor/lib/a.txt", .status = Status::Modified};
  // With an inner part set, the diff runs between its two trees, and the revisions passed in the
  // call are not used. The prefix is what has to be taken off the outer path to get "a.txt", the
  // path inside those trees.
  const patch::SnapshotItem inner{
      .change = outer,
      .inner = patch::SnapshotItem::Inner{.from = ok(repo.tree_of(first)), .to = ok(repo.tree_of(second)), .prefix = "vendor/lib/"}};
  auto inside = ok(patch::snapshot_change_patch(repo, "no-such-from", "no-such-to", 1000, inner));
  // The change keeps the path as seen from the superproject, while the patch text has the path
  // inside the submodule.
  EXPECT_EQ(inside.change, outer);
  EXPECT_TRUE(inside.patch.starts_with("diff --git a/a.txt b/a.txt\n")) << inside.patch;
  EXPECT_EQ(std::make_pair(inside.additions, inside.deletions), (std::pair<std::uint64_t, std::uint64_t>(1, 1)));

  const patch::SnapshotItem plain{.change = {.path = "a.txt", .status = Status::Modified}};
  // An item without an inner part is compared between the given revisions. They have the same
  // trees as above, so the text is the same.
  EXPECT_EQ(ok(patch::snapshot_change_patch(repo, first, second, 1000, plain)).patch, inside.patch);
}

TEST_F(PatchTest, FailuresOfEveryPatchRunAndThePatchesThatNeedNoGit) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  const Change plain{.path = "a.txt", .status = Status::Modified};
  const Oid blob = ok(Oid::parse(rev("HEAD:a.txt")));
  const std::string no_git = "cannot run git: No such file or directory (os error 2)";
  // The messages carry the whole command line, so these texts also pin the settings of each run.
  // Every path gets ":(literal)" in front, the batch run adds --no-renames, and a change given
  // twice is passed on twice.
  std::vector<FailureCase> cases = {
      {"one file between revisions that name nothing", failure(repo.patch("no-such", "HEAD", plain, 100)),
       "git -c diff.noprefix=false -c diff.mnemonicPrefix=false -c core.quotePath=false diff --no-color --no-ext-diff "
       "--no-textconv -M50% --src-prefix=a/ --dst-prefix=b/ --end-of-options no-such HEAD -- :(literal)a.txt failed "
       "(Some(128)): fatal: bad revision 'no-such'"},
      {"a batch between revisions that name nothing",
       failure(repo.batch_patches("no-such", "HEAD", {plain, plain}, 100)),
       "git -c diff.noprefix=false -c diff.mnemonicPrefix=false -c core.quotePath=false diff --no-color --no-ext-diff "
       "--no-textconv -M50% --src-prefix=a/ --dst-prefix=b/ --no-renames --end-of-options no-such HEAD -- "
       ":(literal)a.txt :(literal)a.txt failed (Some(128)): fatal: bad revision 'no-such'"},
  };
  {
    // git is gone only inside this block. The results are gathered here and compared after it,
    // when git can be found again.
    NoGitOnPath without;
    const patch::SnapshotItem pointer{
        .change = {.path = "lib", .old_blob = blob, .new_blob = blob, .old_mode = 0160000, .new_mode = 0160000}};
    // All patches that need a diff fail with the same message. The moved submodule pointer has no
    // expected error, because its text is made from the two ids alone, and any id will do for
    // that, even a file's.
    std::vector<FailureCase> more = {
        {"patches without git", failure(repo.patches("HEAD", "HEAD", 100)), no_git},
        {"one patch without git", failure(repo.patch("HEAD", "HEAD", plain, 100)), no_git},
        {"hunks without git", failure(repo.hunks(blob, blob)), no_git},
        {"hunks of a missing side without git", failure(repo.hunks(std::nullopt, blob)), no_git},
        {"a moved submodule pointer", failure(patch::snapshot_change_patch(repo, "HEAD", "HEAD", 10, pointer)),
         std::nullopt},
    };
    cases.insert(cases.end(), more.begin(), more.end());
  }
  expect_failures(cases);
}

}  // namespace
}  // namespace qv_git::testing
