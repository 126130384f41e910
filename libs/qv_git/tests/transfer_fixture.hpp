#pragma once
// A work repository cloned from a local bare "origin", with a second clone that
// plays the teammate who moves the remote; and histories that stop a rebase,
// merge, cherry-pick or revert at a conflict.

#include <stdexcept>
#include <string>
#include <vector>

#include "git_fixture.hpp"

namespace qv_git::testing {

// The error text of a result that must have failed, or "(succeeded)".
template <class T>
std::string failure_text(const Result<T>& result) {
  if (result) return "(succeeded)";
  return result.error().text();
}

// git in `folder` when a non-zero exit is part of the set-up (an operation that stops).
inline process::Output git_may_fail(const fs::path& folder, std::vector<std::string> args) {
  process::Command command{.program = "git"};
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.set_env("LC_ALL", "C").set_env("GIT_EDITOR", "true");
  auto output = process::run(command);
  if (!output) throw std::runtime_error("git could not run");
  return std::move(*output);
}

inline void commit_in(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& message) {
  for (const auto& [path, content] : files) write_file(folder / path, content);
  git(folder, {"add", "-A"});
  git(folder, {"commit", "-q", "-m", message});
}

class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_ = dir_.path() / "origin.git";
    root_ = dir_.path() / "work";
    other_ = dir_.path() / "other";
    fs::path seed = dir_.path() / "seed";
    fs::create_directories(seed);
    git(seed, {"init", "-q", "-b", "main"});
    commit_in(seed, {{"a.txt", "base\n"}}, "base");
    git(dir_.path(), {"clone", "-q", "--bare", seed.string(), origin_.string()});
    git(dir_.path(), {"clone", "-q", origin_.string(), root_.string()});
    git(dir_.path(), {"clone", "-q", origin_.string(), other_.string()});
  }

  Repo open() const { return ok(Repo::open(root_)); }
  std::string rev(const fs::path& folder, const std::string& revision) const {
    return git(folder, {"rev-parse", revision});
  }
  // The teammate's commit, pushed to origin's main.
  std::string teammate_pushes(const std::string& file, const std::string& content) {
    git(other_, {"pull", "-q", "--ff-only"});
    commit_in(other_, {{file, content}}, "teammate " + file);
    git(other_, {"push", "-q", "origin", "main"});
    return rev(other_, "HEAD");
  }

  TempDir dir_;
  fs::path origin_, root_, other_;
};

// A repository stopped in the middle of `operation` ("rebase", "merge",
// "cherry-pick" or "revert"), with "a.txt" and "b é.txt" in conflict: "main"
// and "side" both change them from "base".
class StoppedFixture : public RepoFixture {
 protected:
  static constexpr const char* kOther = "b \xc3\xa9.txt";

  void SetUp() override {
    RepoFixture::SetUp();
    commit_files({{"a.txt", "base\n"}, {kOther, "base\n"}}, "base");
    git(root_, {"switch", "-q", "-c", "side"});
    commit_files({{"a.txt", "side\n"}, {kOther, "side\n"}}, "side");
    side_ = rev("HEAD");
    git(root_, {"switch", "-q", "main"});
    commit_files({{"a.txt", "main\n"}, {kOther, "main\n"}}, "main");
    main_ = rev("HEAD");
  }

  void stop_in(const std::string& operation) {
    process::Output run;
    if (operation == "rebase") {
      git(root_, {"switch", "-q", "side"});
      run = git_may_fail(root_, {"rebase", "main"});
    } else if (operation == "merge") {
      run = git_may_fail(root_, {"merge", "side"});
    } else if (operation == "cherry-pick") {
      run = git_may_fail(root_, {"cherry-pick", "side"});
    } else {
      commit_files({{"a.txt", "after\n"}, {kOther, "after\n"}}, "after");
      run = git_may_fail(root_, {"revert", "HEAD~1"});
    }
    ASSERT_FALSE(run.status.success()) << operation << " went through";
  }

  std::string rev(const std::string& revision) { return git(root_, {"rev-parse", revision}); }

  std::string main_, side_;  // where the two branches were made
};

}  // namespace qv_git::testing
