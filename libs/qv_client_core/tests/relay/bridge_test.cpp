#include "qv_client_core/relay/bridge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::relay {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

unsigned bits_of(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(Bridge, PublishingWritesOneLineForTheOwnerOnlyAlsoOverAnOlderFile) {
  qv_testing::TempDir folder;
  fs::path file = folder.path() / "relay.json";
  write(file, R"({"url":"http://127.0.0.1:1/relay","token":"old","more":"a longer file than the new one"})");
  ::chmod(file.c_str(), 0644);

  ASSERT_TRUE(publish({"http://127.0.0.1:4711/relay", "0123456789abcdef0123456789abcdef"}, folder.path()));
  EXPECT_EQ(read(file), R"({"url":"http://127.0.0.1:4711/relay","token":"0123456789abcdef0123456789abcdef"})");
  EXPECT_EQ(bits_of(file), 0600u);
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
  EXPECT_EQ(published.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(missing));
}

TEST(Spool, TakingReadsTheObservationsInOrderAndLeavesNoFileBehind) {
  const std::string hello = R"({"agent":"a","kind":"hello"})";  // keys in the order dump() writes them
  const std::string end = R"({"kind":"end","session":"s"})";
  // An observation whose "x" nests `depth` arrays inside the record.
  auto deep = [](std::size_t depth) {
    return R"({"kind":"end","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  struct Case {
    std::string name;
    std::string spool;
    std::vector<std::string> taken;
  } cases[] = {
      {"bad lines skipped", "\n{broken\n" + hello + "\n" + end + "\n", {hello, end}},
      {"carriage returns", hello + "\r\n" + end + "\r\n", {hello, end}},
      {"a last line without its break", hello + "\n" + end, {hello, end}},
      {"a kind of none of the six", R"({"kind":"goodbye"})" "\n" + hello + "\n", {hello}},
      {"not an object, or text after the record", "[1]\n\"hello\"\n" + hello + " x\n" + end + "\n", {end}},
      {"bytes that are not UTF-8 count as empty", hello + "\n\xff\xfe\n", {}},
      {"nesting to the reader's limit read, one level past it skipped", deep(255) + "\n" + deep(256) + "\n", {deep(255)}},
  };
  for (const Case& c : cases) {
    qv_testing::TempDir folder;
    write(folder.path() / "relay-spool.jsonl", c.spool);
    std::vector<std::string> taken;
    for (const nlohmann::json& observation : take_spool(folder.path())) taken.push_back(observation.dump());
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_FALSE(fs::exists(folder.path() / "relay-spool.jsonl")) << c.name;
    EXPECT_FALSE(fs::exists(folder.path() / "relay-spool.jsonl.reading")) << c.name;
  }
}

TEST(Spool, NoSpoolGivesNothingAndMakesNoFile) {
  qv_testing::TempDir folder;
  EXPECT_TRUE(take_spool(folder.path()).empty());
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace qv_client_core::relay
