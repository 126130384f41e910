// The configuration kept from git's listing is read again whenever a file it
// came from may have changed unseen: a file rewritten in place with the same
// size and the same time, as a write within the file system's tick leaves it.

#include "../../src/driver/config.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "git_fixture.hpp"
#include "qv_git/git_folders.hpp"

namespace qv_git::testing {
namespace {

// The value of `key` in the configuration read now, "none" without one.
std::string value_read(const Repo& repo, const std::string& key) {
  auto folders = git_folders(repo.root());
  if (!folders) return "no git folders";
  auto config = driver::config_of(repo, *folders);
  if (!config) return "no configuration";
  auto values = (*config)->all(key);
  return values.empty() || !values.back()->value ? "none" : *values.back()->value;
}

// `text` written over the file's own bytes, as an editor that keeps the file does, stamped at `when`.
void rewrite_in_place(const fs::path& file, const std::string& text, const timespec& when) {
  {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(0);
    out << text;
  }
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

timespec clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

TEST(ConfigTest, ARewriteWithTheSameSizeAndTimeIsReadAgain) {
  struct Case {
    std::string name;
    // The time both writes leave, taken once the clock is where the case needs it.
    std::function<timespec()> stamp;
  };
  const std::vector<Case> cases = {
      // Ahead of the read as a write within its tick is, or as a file server's clock can be.
      {"a time with nanoseconds",
       [] {
         timespec when = clock_now();
         when.tv_sec += 1;
         return when;
       }},
      // A file system that keeps whole seconds stamps every write of a second
      // alike, however long after its start the read comes.
      {"a time of whole seconds",
       [] {
         using namespace std::chrono;
         const auto second = ceil<seconds>(system_clock::now());
         std::this_thread::sleep_until(second + milliseconds(200));
         return timespec{.tv_sec = static_cast<time_t>(second.time_since_epoch().count()), .tv_nsec = 0};
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    TempDir dir;
    const fs::path at = dir.path() / "work";
    fs::create_directories(at);
    git(at, {"init", "-q", "-b", "main"});
    const fs::path file = at / ".git" / "config";
    std::ofstream(file, std::ios::app) << "[quorvell]\n\tprobe = first\n";
    auto repo = Repo::open(at);
    ASSERT_TRUE(repo) << repo.error().text();
    const timespec when = each.stamp();
    const std::string text = read_file(file);
    rewrite_in_place(file, text, when);
    EXPECT_EQ(value_read(*repo, "quorvell.probe"), "first");
    std::string changed = text;
    changed.replace(changed.rfind("first"), 5, "later");
    rewrite_in_place(file, changed, when);
    EXPECT_EQ(value_read(*repo, "quorvell.probe"), "later");
  }
}

// Each value as git's own "config --bool" reads it; one only git reads is left to git.
TEST(ConfigTest, BooleansReadAsGitReadsThem) {
  struct Case {
    std::string line;  // as written under the section
    std::optional<bool> read;
  };
  const std::vector<Case> cases = {
      {"flag", true},          {"flag = true", true},   {"flag = Yes", true},  {"flag = ON", true},
      {"flag = 1", true},      {"flag = -2", true},     {"flag = false", false}, {"flag = no", false},
      {"flag = Off", false},   {"flag =", false},       {"flag = 0", false},   {"flag = 10k", std::nullopt},
      {"flag = maybe", std::nullopt},
  };
  TempDir dir;
  const fs::path at = dir.path() / "work";
  fs::create_directories(at);
  git(at, {"init", "-q", "-b", "main"});
  const fs::path file = at / ".git" / "config";
  const std::string plain = read_file(file);
  auto repo = Repo::open(at);
  ASSERT_TRUE(repo) << repo.error().text();
  for (const Case& each : cases) {
    SCOPED_TRACE(each.line);
    std::ofstream(file, std::ios::trunc) << plain << "[quorvell]\n\t" << each.line << "\n";
    auto config = driver::config_of(*repo, *git_folders(repo->root()));
    ASSERT_TRUE(config);
    auto read = (*config)->boolean("quorvell.flag", false);
    EXPECT_EQ(read, each.read);
    process::Command asked{.program = "git", .args = {"-C", at.string(), "config", "--bool", "quorvell.flag"}};
    auto answer = process::run(asked);
    ASSERT_TRUE(answer);
    if (read) EXPECT_EQ(std::string(answer->out.begin(), answer->out.end()), *read ? "true\n" : "false\n");
  }
  std::ofstream(file, std::ios::trunc) << plain;
  auto config = driver::config_of(*repo, *git_folders(repo->root()));
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)->boolean("quorvell.flag", true), true);
  EXPECT_EQ((*config)->boolean("quorvell.flag", false), false);
}

}  // namespace
}  // namespace qv_git::testing
