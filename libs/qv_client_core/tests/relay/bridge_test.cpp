/*
 * Exercises the two files that a program and its relay share in a data folder: relay.json, which
 * publish() writes and withdraw() removes, and the spool of JSON lines, which Spool::take() turns
 * into observations. The tests work on real files in temporary folders and look at names, bytes
 * and permission bits directly, so they also see what a call leaves behind. A spool being taken
 * goes on under a ".reading" name until its last pass, while the relay may start a new one under
 * the plain name. The helpers and several checks rely on POSIX calls.
 */
#include "qv_client_core/relay/bridge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_testing/file_modes.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::relay {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the caller's comparison fails rather
// than this helper.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next call looks at it.
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// stat follows links, so for a link these are the target's bits; the link test therefore checks
// is_symlink separately. If stat fails, the zeroed struct gives 0, which matches none of the modes
// expected here.
unsigned bits_of(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(Bridge, PublishingWritesOneLineForTheOwnerOnlyAlsoOverAnOlderFile) {
  qv_testing::TempDir folder;
  fs::path file = folder.path() / "relay.json";
  // The old text is longer and the old mode wider than the new ones, so writing over the file in
  // place would leave a tail or the bits 0644.
  write(file, R"({"url":"http://127.0.0.1:1/relay","token":"old","more":"a longer file than the new one"})");
  ::chmod(file.c_str(), 0644);

  ASSERT_TRUE(publish({"http://127.0.0.1:4711/relay", "0123456789abcdef0123456789abcdef"}, folder.path()));
  EXPECT_EQ(read(file), R"({"url":"http://127.0.0.1:4711/relay","token":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(bits_of(file), 0600u);
}

TEST(Bridge, AnEndingProgramWithdrawsItsOwnBridgeFileAndLeavesAnotherRunsFile) {
  qv_testing::TempDir folder;
  const Bridge ours{"http://127.0.0.1:4711/relay", "0123456789abcdef0123456789abcdef"};
  const Bridge later{"http://127.0.0.1:4712/relay", "fedcba9876543210fedcba9876543210"};
  ASSERT_TRUE(publish(ours, folder.path()));
  withdraw(ours, folder.path());
  EXPECT_FALSE(fs::exists(folder.path() / "relay.json"));

  ASSERT_TRUE(publish(later, folder.path()));
  // The first run ends after a later one has published. withdraw() is given the first run's
  // bridge, finds another in the file and has to leave it, or the later run could no longer be
  // found.
  withdraw(ours, folder.path());
  EXPECT_EQ(read(folder.path() / "relay.json"), R"({"url":"http://127.0.0.1:4712/relay","token":"fedcba9876543210fedcba9876543210"})");
}

TEST(Bridge, PublishingReplacesALinkOfTheNameAndNeverWritesThroughIt) {
  qv_testing::TempDir folder;
  fs::path elsewhere = folder.path() / "elsewhere";
  write(elsewhere, "someone else's file");
  ::chmod(elsewhere.c_str(), 0644);
  fs::path file = folder.path() / "relay.json";
  fs::create_symlink(elsewhere, file);

  ASSERT_TRUE(publish({"http://127.0.0.1:4711/relay", "0123456789abcdef0123456789abcdef"}, folder.path()));
  EXPECT_EQ(read(elsewhere), "someone else's file");
  // The mode is checked beside the text because a chmod through the link would change the target
  // without touching its contents.
  EXPECT_EQ(bits_of(elsewhere), 0644u);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read(file), R"({"url":"http://127.0.0.1:4711/relay","token":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(bits_of(file), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"elsewhere", "relay.json"})) << "no file of the write is left";
}

TEST(Bridge, PublishingIntoAMissingFolderFailsAndMakesNoFolder) {
  qv_testing::TempDir folder;
  fs::path missing = folder.path() / "not-yet";
  auto published = publish({"http://127.0.0.1:1/relay", "t"}, missing);
  ASSERT_FALSE(published);
  // The bare system text for ENOENT, without the path.
  EXPECT_EQ(published.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(missing));
}

// Turns observations back into JSON text, so one comparison covers every member. Absent optional
// members come out as null, which is why the expected lines spell them out.
std::vector<std::string> written(const std::vector<Observation>& observations) {
  std::vector<std::string> out;
  for (const Observation& observation : observations) out.push_back(to_json(observation).dump());
  return out;
}

// Sorted because directory_iterator gives entries in no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(Spool, TakingReadsTheObservationsInOrderAndLeavesNoFileBehind) {
  const std::string hello = R"({"kind":"hello","relay":"r","client":null,"agent":"a","agent_version":null})";
  const std::string end =
      R"({"kind":"end","relay":"r","session":"s","turn":"t","stop_reason":null,"error":null,"snapshot":null,"usage":null})";
  // The end with a member "x" nesting `depth` arrays inside the record, which reads without it.
  auto deep = [&](std::size_t depth) {
    // Drops the record's closing brace, adds the member and closes it again. The record is a level
    // itself: 255 arrays make 256 levels and are read, 256 make 257 and the line is skipped.
    return end.substr(0, end.size() - 1) + R"(,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  struct Case {
    std::string name;
    std::string spool;
    std::vector<std::string> taken;
  } cases[] = {
      {"empty lines and broken JSON skipped", "\n{broken\n" + hello + "\n\n" + end + "\n", {hello, end}},
      {"carriage returns", hello + "\r\n" + end + "\r\n", {hello, end}},
      {"a last line without its break", hello + "\n" + end, {hello, end}},
      {"a kind of none of the six", R"({"kind":"goodbye","relay":"r"})" "\n" + hello + "\n", {hello}},
      {"a required member missing", R"({"kind":"end","relay":"r"})" "\n" + end + "\n", {end}},
      {"not an object, or text after the record", "[1]\n\"hello\"\n" + hello + " x\n" + end + "\n", {end}},
      {"bytes that are not UTF-8 lose only their line", hello + "\n\xff\xfe\n" + end + "\n", {hello, end}},
      {"nesting to the reader's limit read, one level past it skipped", deep(255) + "\n" + deep(256) + "\n", {end}},
  };
  for (const Case& c : cases) {
    qv_testing::TempDir folder;
    write(folder.path() / "relay-spool.jsonl", c.spool);
    EXPECT_EQ(written(Spool(folder.path()).take()), c.taken) << c.name;
    // Also rules out a leftover ".reading" file, and shows that skipped lines go with the spool
    // instead of being tried again.
    EXPECT_TRUE(fs::is_empty(folder.path())) << c.name;
  }
}

TEST(Spool, OnlyARegularFileIsTakenAndNothingElseIsTouched) {
  qv_testing::TempDir folder;
  EXPECT_TRUE(Spool(folder.path()).take().empty()) << "no spool";
  EXPECT_TRUE(fs::is_empty(folder.path())) << "and no file made";
  EXPECT_TRUE(Spool(folder.path() / "missing").take().empty()) << "no data folder";
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));

  // A record that would be read from a regular file, so an empty result comes from the kind or
  // owner of the file and not from its text.
  const std::string hello = R"({"kind":"hello","relay":"r"})" "\n";
  write(folder.path() / "elsewhere", hello);
  fs::create_symlink(folder.path() / "elsewhere", folder.path() / "relay-spool.jsonl");
  EXPECT_TRUE(Spool(folder.path()).take().empty()) << "a link";
  EXPECT_TRUE(fs::is_symlink(folder.path() / "relay-spool.jsonl"));
  EXPECT_EQ(read(folder.path() / "elsewhere"), hello);
  fs::remove(folder.path() / "relay-spool.jsonl");

  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open in take()
  // would hang the test here.
  ASSERT_EQ(::mkfifo((folder.path() / "relay-spool.jsonl").c_str(), 0600), 0);
  EXPECT_TRUE(Spool(folder.path()).take().empty()) << "a FIFO, taken without waiting for a writer";
  // Neither removed nor renamed to the ".reading" name.
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"elsewhere", "relay-spool.jsonl"}));
  fs::remove(folder.path() / "relay-spool.jsonl");

  // What another user wrote there would be recorded as the user's own turns.
  if (!qv_testing::can_give_away()) return;
  // Reached only where the process can hand a file to another user; elsewhere the test has already
  // ended.
  write(folder.path() / "relay-spool.jsonl", hello);
  ASSERT_TRUE(qv_testing::give_to_another_user(folder.path() / "relay-spool.jsonl"));
  EXPECT_TRUE(Spool(folder.path()).take().empty()) << "another user's";
  EXPECT_EQ(read(folder.path() / "relay-spool.jsonl"), hello);
}

TEST(Spool, ABigSpoolIsTakenInBoundedPassesOfWholeLines) {
  qv_testing::TempDir folder;
  auto line = [](int n) { return R"({"kind":"hello","relay":")" + std::to_string(n) + R"("})"; };
  std::string spool;
  for (int n = 0; n < 10; ++n) spool += line(n) + "\n";  // 28 bytes a line
  spool += R"({"kind":"hello","relay":")" + std::string(100, 'x') + "\"}\n";  // longer than a pass and a line's bound
  spool += line(10) + "\n";
  write(folder.path() / "relay-spool.jsonl", spool);

  // Passes of 64 bytes and lines of at most 100. With its line break a short line takes 29 bytes,
  // so two fit in a pass (58) and a third (87) does not.
  Spool taking(folder.path(), 64, 100);
  std::vector<std::string> relays;
  int passes = 0;
  for (; passes < 20; ++passes) {
    auto taken = taking.take();
    EXPECT_LE(taken.size(), 2u) << "a pass reads at most its limit";
    for (const Observation& observation : taken) relays.push_back(observation.relay());
    // The end is told by the ".reading" file being gone, not by an empty result, since a pass
    // spent on the overlong line may yield nothing.
    if (!fs::exists(folder.path() / "relay-spool.jsonl.reading")) break;
    // Written while the first spool is still being read, so it must neither join that reading nor
    // be deleted with it.
    if (passes == 0) write(folder.path() / "relay-spool.jsonl", line(11) + "\n");  // the relay goes on writing
  }
  // The bound of 20 only keeps a spool that never finishes from looping forever.
  EXPECT_LT(passes, 20);
  EXPECT_EQ(relays, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}))
      << "the line over the limit is lost alone";
  // Reading the line and writing it again fills in the null members, giving the same form as
  // written().
  EXPECT_EQ(written(taking.take()), std::vector<std::string>{to_json(*read_observation(line(11))).dump()})
      << "what came meanwhile is the next spool";
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// A line as long as the relay program writes, far over a pass: taken whole in one pass.
TEST(Spool, ALineLongerThanAPassIsTakenWholeWithinTheLineBound) {
  qv_testing::TempDir folder;
  const std::string hello = R"({"kind":"hello","relay":"r"})";
  const std::string text(9 << 20, 'x');
  const std::string prompt = R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":")" + text + R"("})";
  write(folder.path() / "relay-spool.jsonl", hello + "\n" + prompt + "\n" + hello + "\n");
  Spool taking(folder.path());
  std::vector<std::size_t> kinds;
  // Before the first take there is no ".reading" file, so the added (pass == 0) lets the first
  // round in; later rounds run only while something is left, four at most.
  for (int pass = 0; pass < 4 && fs::exists(folder.path() / "relay-spool.jsonl.reading") + (pass == 0); ++pass) {
    for (const Observation& observation : taking.take()) {
      kinds.push_back(observation.kind.index());
      if (auto* taken = std::get_if<seen::Prompt>(&observation.kind)) EXPECT_EQ(taken->text.size(), text.size());
    }
  }
  // Positions in the kind variant: 0 for hello, 2 for the prompt. Reordering its alternatives
  // changes these numbers.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 2, 0}));
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace qv_client_core::relay
