/*
 * Checks how windows of a blob are read, with or without a spool folder that keeps copies of large
 * blobs, how the next differing region of two blobs is found, and how such a folder is pruned.
 * BytesTest stores generated content as git objects and passes each blob's size along with its id,
 * as blob_part and blob_change expect. Cases within a test share one spool folder, so a copy left
 * by one can serve the next. PruneTest needs no repository: it works on files in a temporary
 * folder whose ages and sizes it sets itself.
 */
#include "qv_git/bytes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "qv_testing/file_modes.hpp"
#include "result_checks.hpp"

namespace qv_git::testing {
namespace {

using Region = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
// In these tests this is both the largest size that is not spooled and the longest region reported
// at once.
constexpr std::uint64_t kMiB = 1048576;

// Bytes that differ from one offset to the next, so that a misplaced window shows.
std::string pattern(std::size_t size, unsigned seed = 0) {
  // The term i * 7 alone repeats every 256 bytes; i / 251 breaks that period. With seed 0, offset
  // 0 holds 0, while offset 256 holds (1792 + 1) & 0xff = 1. Another seed shifts every byte.
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xff);
  return text;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class BytesTest : public RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    commit_files({{"a.txt", "a\n"}});
    // Only the path is set here. The folder is left for the first spooled read to create, which
    // lets a test check the mode it gets.
    spool_ = dir_.path() / "blob-cache";
  }
  // Writes the content as a loose object and returns its id. Equal content gives the same id, so
  // storing a text twice is harmless.
  Oid store(const std::string& content) {
    write_file(dir_.path() / "blob-input", content);
    return ok(Oid::parse(git(root_, {"hash-object", "-w", (dir_.path() / "blob-input").string()})));
  }
  // Drops the loose object, so that only a spooled copy can still give its bytes.
  void forget(const Oid& id) {
    // Git keeps a loose object in a folder named by the first two digits of its id, in a file
    // named by the rest.
    fs::remove(root_ / ".git" / "objects" / id.text().substr(0, 2) / id.text().substr(2));
  }
  std::size_t spooled_files() {
    // A directory_iterator throws on a missing folder, so a spool that was never created counts as
    // empty here.
    if (!fs::exists(spool_)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(spool_), fs::directory_iterator()));
  }
  fs::path spool_;
};

TEST_F(BytesTest, WindowsOfSmallAndSpooledBlobs) {
  const std::string small = pattern(5000);
  // The 17 extra bytes make the last window short: 100 bytes asked for at 3 MiB give only 17.
  const std::string large = pattern(3 * kMiB + 17);
  const Oid small_id = store(small);
  const Oid large_id = store(large);
  Repo repo = open();
  struct Case {
    const char* name;
    bool large;
    std::uint64_t offset, max;
    bool spool;
  };
  // The order matters for the last three: the first of them makes the copy that the other two can
  // read.
  const Case cases[] = {
      {"the start", false, 0, 100, false},
      {"the middle", false, 1234, 100, false},
      {"past the end is cut", false, 4990, 100, false},
      {"at the size is empty", false, 5000, 100, false},
      {"a large blob streamed", true, 2 * kMiB + 5, 70000, false},
      {"a large blob spooled", true, 2 * kMiB + 5, 70000, true},
      {"the spooled copy again", true, 17, 200000, true},
      {"the spooled tail", true, 3 * kMiB, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& content = c.large ? large : small;
    const Oid& id = c.large ? large_id : small_id;
    auto part = ok(repo.blob_part(id, content.size(), c.offset, c.max, c.spool ? std::optional(spool_) : std::nullopt));
    // substr cuts a count that runs past the end, as at offset 4990, where 10 of the 100 bytes
    // remain. It throws for an offset beyond the size, hence the guard.
    const std::string expected = c.offset >= content.size() ? "" : content.substr(c.offset, c.max);
    EXPECT_EQ(text_of(part), expected);
  }
}

TEST_F(BytesTest, OnlyBlobsOverOneMebibyteAreSpooledAndThenReadWithoutGit) {
  const std::string at_limit = pattern(kMiB, 1);
  const std::string over = pattern(kMiB + 1, 2);
  const Oid at_limit_id = store(at_limit);
  const Oid over_id = store(over);
  Repo repo = open();

  // A blob of exactly one mebibyte stays out of the folder even though a folder is given.
  EXPECT_EQ(text_of(ok(repo.blob_part(at_limit_id, kMiB, 10, 10, spool_))), at_limit.substr(10, 10));
  EXPECT_EQ(spooled_files(), 0u);
  {
    // Held only while the folder and the copy are made, since the modes checked below could
    // otherwise depend on the umask the test run inherited.
    qv_testing::Umask usual;
    // The window starts five bytes before the mebibyte and the blob ends one byte after it, so 6
    // of the 10 bytes come back.
    EXPECT_EQ(text_of(ok(repo.blob_part(over_id, kMiB + 1, kMiB - 5, 10, spool_))), over.substr(kMiB - 5, 10));
  }
  EXPECT_TRUE(fs::is_regular_file(spool_ / over_id.text()));
  EXPECT_EQ(spooled_files(), 1u);  // no temporary file is left
  // A copy of the user's code: theirs alone, as is the folder.
  EXPECT_EQ(qv_testing::mode_of(spool_), 0700u);
  EXPECT_EQ(qv_testing::mode_of(spool_ / over_id.text()), 0600u);

  forget(over_id);
  EXPECT_EQ(text_of(ok(repo.blob_part(over_id, kMiB + 1, 0, 10, spool_))), over.substr(0, 10));
}

TEST_F(BytesTest, SpoolingFailures) {
  Repo repo = open();
  // A well-formed id that names no object. The size passed with it is over the limit, so the read
  // goes by way of the spool.
  const Oid missing = ok(Oid::parse(std::string(40, 'e')));
  auto unread = repo.blob_part(missing, 2 * kMiB, 0, 10, spool_);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().text(), "could not read blob " + missing.text());
  EXPECT_EQ(spooled_files(), 0u);  // the temporary file is removed

  write_file(dir_.path() / "plain-file", "x");
  // A folder cannot be made below a plain file. The error is about the path and not the blob, so
  // the folder's failure is the one reported.
  auto blocked = repo.blob_part(missing, 2 * kMiB, 0, 10, dir_.path() / "plain-file" / "cache");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "cannot run git: Not a directory (os error 20)");
}

TEST_F(BytesTest, FirstChangedRegion) {
  Repo repo = open();
  const std::string base = pattern(200000);
  std::string one_byte = base;
  one_byte[150000] ^= 0x55;
  std::string two_places = base;
  two_places[1000] ^= 1;
  two_places[1010] ^= 1;  // within 32 equal bytes: one region
  two_places[5000] ^= 1;
  const std::string all_differ_a = pattern(3 * kMiB, 0);
  std::string all_differ_b = all_differ_a;
  // The complement differs at every offset, so only the one-mebibyte cap can end this region.
  for (char& c : all_differ_b) c = static_cast<char>(~c);
  struct Case {
    const char* name;
    std::string old_text, new_text;
    std::uint64_t offset;
    // Start and end offsets in the whole blob, the end exclusive: a change of byte 150000 alone is
    // {150000, 150001}. It is empty when nothing differs from the given offset on.
    Region region;
  };
  // Bytes that only the longer text has count as different. In the last case the texts hold 200000
  // and 150004 bytes, so the region runs on to 200000. Passing a region's end as the next offset
  // walks through the differences: 1011 leads to {5000, 5001}, and 5001 to none.
  const Case cases[] = {
      {"identical", base, base, 0, std::nullopt},
      {"bytes appended", base, base + "tail", 0, Region({200000, 200004})},
      {"bytes removed at the end", base + "tail", base, 0, Region({200000, 200004})},
      {"one byte", base, one_byte, 0, Region({150000, 150001})},
      {"nearby bytes make one region", base, two_places, 0, Region({1000, 1011})},
      {"the next region from the last end", base, two_places, 1011, Region({5000, 5001})},
      {"nothing after the last region", base, two_places, 5001, std::nullopt},
      {"an offset past both", base, base + "x", 200001, std::nullopt},
      {"a region stops at one mebibyte", all_differ_a, all_differ_b, 0, Region({0, kMiB})},
      {"a difference running to the end of unequal sizes", base, one_byte.substr(0, 150001) + "xyz", 0,
       Region({150000, 200000})},
  };
  for (bool spooled : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (spooled ? ", spooled" : ", streamed"));
      const Oid old_id = store(c.old_text);
      const Oid new_id = store(c.new_text);
      EXPECT_EQ(ok(repo.blob_change(old_id, c.old_text.size(), new_id, c.new_text.size(), c.offset,
                                    spooled ? std::optional(spool_) : std::nullopt)),
                c.region);
    }
  }
}

class PruneTest : public ::testing::Test {
 protected:
  // Growing an empty file with resize_file sets its size without writing the data. The time is set
  // last because writing and resizing would both renew it.
  fs::path file(const std::string& name, int age_seconds, std::uintmax_t size = 10) {
    fs::create_directories(dir_.path());
    fs::path path = dir_.path() / name;
    write_file(path, "");
    fs::resize_file(path, size);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    return path;
  }
  TempDir dir_;
};

TEST_F(PruneTest, KeepsTheSixteenNewestAndTheFileJustWritten) {
  std::vector<fs::path> files;
  // A higher index means an older file. blob19 is the oldest and survives only as the file just
  // written, on top of the sixteen newest, so 17 files remain.
  for (int i = 0; i < 20; ++i) files.push_back(file("blob" + std::to_string(i), 100 + i));
  bytes::prune(dir_.path(), files[19]);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fs::exists(files[static_cast<std::size_t>(i)]), i < 16 || i == 19);
  }
}

TEST_F(PruneTest, AFileOverTheTotalSurvivesOnlyAsTheOneJustWritten) {
  fs::path older = file("older", 50);
  // The size is 2^31 + 1 bytes. Two files are far below the count limit, so older can only go
  // because of the total size.
  fs::path huge = file("huge", 0, 2147483649ULL);  // sparse
  bytes::prune(dir_.path(), huge);
  EXPECT_TRUE(fs::exists(huge));
  EXPECT_FALSE(fs::exists(older));
}

TEST_F(PruneTest, FilesStillBeingWrittenAreNeverRemoved) {
  const Oid id = *Oid::parse(std::string(40, 'a'));
  // Another thread of this process, another running process, and a process that has ended.
  const fs::path ours = file(bytes::part_name(id), 1000);
  // The child sleeps until it is killed at the end, which keeps its process id alive through both
  // prunes.
  pid_t other = ::fork();
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  // The process id within the name is what ties a part file to its writer.
  const fs::path theirs = file(id.text() + "." + std::to_string(other) + ".0.part", 1000);
  // Waiting for the child matters: until it is reaped, its process id still exists as a zombie and
  // could pass for a running writer.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const fs::path left = file(id.text() + "." + std::to_string(ended) + ".0.part", 1000);
  const fs::path stale = file(bytes::part_name(id), 1000);
  EXPECT_NE(ours, stale);  // every writer has a name of its own
  // Sixteen newer files use up the count, so no part file, each 1000 seconds old, can survive
  // merely by being recent.
  for (int i = 0; i < 16; ++i) file("blob" + std::to_string(i), i);

  {
    // Marks ours as being written for as long as this object lives. stale carries the same process
    // id but no such mark, so it goes. Once the block ends, the next prune takes ours as well.
    bytes::detail::Writing writing(ours);
    bytes::prune(dir_.path(), dir_.path() / "blob0");
    EXPECT_TRUE(fs::exists(ours));
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(stale));
  }
  bytes::prune(dir_.path(), dir_.path() / "blob0");
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(theirs));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace qv_git::testing
