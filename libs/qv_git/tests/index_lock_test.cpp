// The program's looks at a user's repository leave the user's index alone, so
// that an agent's own git commands never meet the program's lock on it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>

#include "git_fixture.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/rework.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_git::testing {
namespace {

struct Look {
  const char* name;
  std::function<bool(const Repo&)> run;  // whether it answered
};

std::vector<Look> looks() {
  return {
      {"status", [](const Repo& repo) { return repo.status().has_value(); }},
      {"status digest", [](const Repo& repo) { return repo.status_digest().has_value(); }},
      {"tracked changes", [](const Repo& repo) { return repo.has_tracked_changes().has_value(); }},
      {"staged changes", [](const Repo& repo) { return repo.has_staged_changes().has_value(); }},
      {"change counts", [](const Repo& repo) { return rework::change_counts(repo).has_value(); }},
      {"snapshot", [](const Repo& repo) { return repo.snapshot({}, std::nullopt, "look").has_value(); }},
  };
}

struct IndexFileState {
  ino_t inode = 0;
  std::string bytes;
  friend bool operator==(const IndexFileState&, const IndexFileState&) = default;
};

IndexFileState index_state(const fs::path& root) {
  struct stat info{};
  ::stat((root / ".git" / "index").c_str(), &info);
  return {info.st_ino, read_file(root / ".git" / "index")};
}

class IndexLockTest : public RepoFixture {
 protected:
  // Files whose times moved on since git last hashed them, with the same content:
  // a look that refreshes the index would write it.
  void touch_all() {
    for (const char* name : {"a.txt", "b.txt"}) {
      fs::path path = root_ / name;
      fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
    }
  }
};

TEST_F(IndexLockTest, LooksNeverWriteTheUsersIndex) {
  commit_files({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  Repo repo = open();
  for (const auto& look : looks()) {
    SCOPED_TRACE(look.name);
    touch_all();
    IndexFileState before = index_state(root_);
    ASSERT_TRUE(look.run(repo));
    EXPECT_EQ(index_state(root_), before);
  }
}

// An agent (a shell of its own) commits in a loop while the program takes the
// looks of a turn's end; none of its commits may meet a lock of ours.
TEST_F(IndexLockTest, AnAgentCommittingInALoopNeverMeetsOurLock) {
  commit_files({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  Repo repo = open();
  process::Command agent{.program = "/bin/sh"};
  agent.args = {"-c",
                "i=0; while [ $i -lt 100 ]; do i=$((i+1)); echo $i > a.txt; "
                "git commit -q -a -m round$i 2>\"$1\" || exit 1; done",
                "agent", (dir_.path() / "agent.err").string()};
  agent.cwd = root_.string();
  agent.stdout_ = process::Stdio::null;
  agent.stderr_ = process::Stdio::null;
  agent.set_env("LC_ALL", "C");
  auto child = process::spawn(agent);
  ASSERT_TRUE(child.has_value());
  auto waited = [&] {
    for (;;) {
      for (const auto& look : looks()) {
        touch_all();
        (void)look.run(repo);
        auto done = child->try_wait();
        if (!done) return process::ExitStatus{.code = -1};
        if (*done) return **done;
      }
    }
  }();
  EXPECT_TRUE(waited.success()) << read_file(dir_.path() / "agent.err");
  EXPECT_EQ(git(root_, {"log", "-1", "--format=%s"}), "round100");
}

}  // namespace
}  // namespace qv_git::testing
