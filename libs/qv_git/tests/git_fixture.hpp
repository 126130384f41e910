#pragma once
// Throw-away repositories for tests: a private HOME with a git identity, so that
// nothing of the machine's own configuration reaches git, and folders that are
// removed when the test ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../src/driver/config.hpp"
#include "../src/driver/object_reader.hpp"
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

// Sets every file under `folder` to one time long past, as a checkout at rest
// has it; a file changed since shows by its size or inode alone.
inline void at_rest(const fs::path& folder) {
  using namespace std::chrono;
  const auto long_ago = file_clock::from_sys(sys_seconds(sys_days{year(2020) / January / 1}));
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && !it->is_symlink()) fs::last_write_time(it->path(), long_ago, error);
  }
}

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

// git for the test's own set-up of local submodules, which git refuses to clone
// over the file protocol unless told; the product never tells it.
inline std::string git_files_allowed(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return git(folder, std::move(args));
}

// A superproject with submodules cloned from repositories of the test's own.
class SubmoduleFixture : public RepoFixture {
 protected:
  // A repository under the test's folder with one commit of `files`.
  fs::path make_origin(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path origin = dir_.path() / "origins" / name;
    fs::create_directories(origin);
    git(origin, {"init", "-q", "-b", "main"});
    commit_in(origin, files);
    return origin;
  }

  // Commits `files` in the repository at `folder`; gives the new HEAD.
  std::string commit_in(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& message = "commit") {
    for (const auto& [path, content] : files) write_file(folder / path, content);
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", message});
    return git(folder, {"rev-parse", "HEAD"});
  }

  // Clones `origin` as a submodule at `path` of the repository at `folder`, with
  // its own submodules, and commits that.
  void add_submodule(const fs::path& folder, const fs::path& origin, const std::string& path) {
    git_files_allowed(folder, {"submodule", "add", "-q", origin.string(), path});
    git_files_allowed(folder, {"submodule", "update", "-q", "--init", "--recursive", "--", path});
    git(folder, {"commit", "-q", "-m", "add " + path});
  }

  // The work tree holding "libs/lib" (with its own submodule "deep" holding
  // "deep.txt") and "libs/other", each with "lib.txt" and "other.txt" and a
  // file "bin/run" that may be executed.
  void make_nested() {
    fs::path deep = make_origin("deep", {{"deep.txt", "deep\n"}});
    fs::path lib = make_origin("lib", {{"lib.txt", "lib\n"}, {"bin/run", "#!/bin/sh\n"}});
    git(lib, {"update-index", "--chmod=+x", "bin/run"});
    git(lib, {"commit", "-q", "-m", "executable"});
    add_submodule(lib, deep, "deep");
    fs::path other = make_origin("other", {{"other.txt", "other\n"}});
    commit_files({{"readme.txt", "readme\n"}});
    add_submodule(root_, lib, "libs/lib");
    add_submodule(root_, other, "libs/other");
  }
};

// What a tree holds under `folder`, by path: the mode and the blob's content, or
// a submodule's commit.
inline std::map<std::string, std::pair<std::string, std::string>> tree_listing(const fs::path& repo,
                                                                               const std::string& tree,
                                                                               const std::string& folder) {
  std::map<std::string, std::pair<std::string, std::string>> listing;
  std::string out = git(repo, {"ls-tree", "-r", "-z", tree, "--", folder});
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    std::string record = out.substr(start, end - start);
    start = end + 1;
    std::size_t tab = record.find('\t');
    std::string mode = record.substr(0, record.find(' '));
    std::string id = record.substr(tab - 40, 40);
    listing[record.substr(tab + 1)] = {mode, mode == "160000" ? id : git(repo, {"cat-file", "blob", id})};
  }
  return listing;
}

// A process that waits until the test drops it; killed then, and reaped by the Child.
struct Sleeper {
  process::Child child;
  ~Sleeper() { ::kill(child.pid(), SIGKILL); }
};

inline Sleeper sleeping(const std::string& program) {
  auto child = process::spawn(
      {.program = program, .args = {"600"}, .stdout_ = process::Stdio::null, .stderr_ = process::Stdio::null});
  if (!child) throw std::runtime_error(program + ": " + child.error().message());
  return Sleeper{std::move(*child)};
}

// "sleep" copied into `bin` as `name`: one program under several names, since a
// live process is told by its program's name.
inline std::string sleep_named(const fs::path& bin, const std::string& name) {
  fs::path copy = bin / name;
  fs::create_directories(bin);
  fs::copy_file(fs::read_symlink(fmt::format("/proc/{}/exe", sleeping("sleep").child.pid())), copy);
  return copy.string();
}

inline std::string our_name() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// The id of a process that has ended, which nothing runs as for now.
inline pid_t gone_pid() {
  auto ended = process::spawn({.program = "true"});
  if (!ended) throw std::runtime_error("true: " + ended.error().message());
  const pid_t gone = ended->pid();
  (void)ended->wait();
  return gone;
}

// Points PATH at nothing for its lifetime, so any git run fails to start.
class NoGitOnPath {
 public:
  NoGitOnPath() {
    // A long-lived object reader goes on with the git it started with, and a
    // configuration read before lets refs be read from their files without
    // git once its files are older than a tick: what is tested is a read that
    // must start git.
    driver::close_readers();
    driver::forget_configs();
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

// The git first found on PATH, as this test's own runs of it find it.
inline fs::path git_on_path() {
  std::string_view path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = std::min(path.find(':', at), path.size());
    fs::path candidate = fs::path(std::string(path.substr(at, end - at))) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "git";
}

// A git of the test's own, first on PATH for its lifetime: the shell script
// `body` in `folder`, where "$git" is the git found on PATH before. The
// readers started before are ended, so that the next read starts this one.
class StandInGit {
 public:
  StandInGit(const fs::path& folder, std::string_view body) {
    write_file(folder / "git", fmt::format("#!/bin/sh\ngit='{}'\n{}", git_on_path().string(), body));
    fs::permissions(folder / "git", fs::perms::owner_all, fs::perm_options::add);
    driver::close_readers();
    if (const char* path = std::getenv("PATH")) saved_ = path;
    ::setenv("PATH", (folder.string() + ":" + saved_.value_or("")).c_str(), 1);
  }
  StandInGit(const StandInGit&) = delete;
  StandInGit& operator=(const StandInGit&) = delete;
  ~StandInGit() {
    driver::close_readers();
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
