#pragma once
// Throw-away repositories for tests: a private HOME with a git identity, so that
// nothing of the machine's own configuration reaches git, and folders that are
// removed when the test ends.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv_git/process.hpp"
#include "qv_git/repo.hpp"
#include "qv_testing/temp_dir.hpp"
#include "result_checks.hpp"

namespace qv_git::testing {

namespace fs = std::filesystem;

using qv_testing::TempDir;

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives every test process a private HOME holding only a git identity.
class GitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempDir>();
    write_file(home_->path() / ".gitconfig",
               "[user]\n\tname = Test Author\n\temail = author@example.test\n"
               "[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n");
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_CONFIG_GLOBAL");
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempDir> home_;
};

// Runs git in `folder` for the test's own set-up, failing the test when git fails.
inline std::string git(const fs::path& folder, std::vector<std::string> args) {
  process::Command command{.program = "git"};
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.set_env("LC_ALL", "C");
  auto output = process::run(command);
  if (!output) {
    ADD_FAILURE() << "git could not run";
    return {};
  }
  std::string out(output->out.begin(), output->out.end());
  if (!output->status.success()) {
    std::string err(output->err.begin(), output->err.end());
    std::string line;
    for (const auto& arg : args) line += " " + arg;
    ADD_FAILURE() << "git" << line << " failed: " << err;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A new repository on "main" at `folder` whose one commit holds `files`.
inline void repo_with(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& message = "commit") {
  fs::create_directories(folder);
  git(folder, {"init", "-q", "-b", "main"});
  for (const auto& [path, content] : files) write_file(folder / path, content);
  git(folder, {"add", "-A"});
  git(folder, {"commit", "-q", "-m", message});
}

// A new repository with one commit holding `files`, in its own temporary folder.
class RepoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "work";
    fs::create_directories(root_);
    git(root_, {"init", "-q", "-b", "main"});
  }

  void commit_files(const std::vector<std::pair<std::string, std::string>>& files, const std::string& message = "commit") {
    for (const auto& [path, content] : files) write_file(root_ / path, content);
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", message});
  }

  // Starts over with an empty repository in the same place.
  void fresh() {
    fs::remove_all(root_);
    fs::create_directories(root_);
    git(root_, {"init", "-q", "-b", "main"});
  }

  Repo open() {
    auto repo = Repo::open(root_);
    if (!repo) throw std::runtime_error(repo.error().text());
    return *repo;
  }

  TempDir dir_;
  fs::path root_;
};

// Points PATH at nothing for its lifetime, so any git run fails to start.
class NoGitOnPath {
 public:
  NoGitOnPath() {
    if (const char* path = std::getenv("PATH")) saved_ = path;
    ::setenv("PATH", "/nonexistent-qv-path", 1);
  }
  ~NoGitOnPath() {
    if (saved_) ::setenv("PATH", saved_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_;
};

// Points HOME and XDG_CONFIG_HOME at an empty folder for its lifetime: git then knows no identity.
class NoGitIdentity {
 public:
  NoGitIdentity() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::setenv(name, empty_.path().c_str(), 1);
    }
  }
  ~NoGitIdentity() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  TempDir empty_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qv_git::testing
