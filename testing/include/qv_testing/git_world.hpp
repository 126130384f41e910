#pragma once
// A throw-away git repository under a private HOME, so that nothing of the
// machine's own git configuration reaches the test, and the file helpers that
// go with it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_git/process.hpp"
#include "qv_git/tree.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_testing {

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's lines without their line feeds.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The command of git in `folder`, for the two ways of running it below.
inline qv_git::process::Command git_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  qv_git::process::Command command{.program = "git"};
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

// git in `folder` for the test's own set-up, with `env` over the test's own
// environment; its output without the last line break.
inline std::string git(const std::filesystem::path& folder, std::vector<std::string> args,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
  qv_git::process::Command command = git_in(folder, args);
  for (const auto& [name, value] : env) command.set_env(name, value);
  auto output = qv_git::process::run(command);
  if (!output || !output->status.success()) {
    ADD_FAILURE() << "git " << (args.empty() ? "" : args.front()) << " failed";
    return {};
  }
  std::string out(output->out.begin(), output->out.end());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// git whose failure the test expects now and then, as a merge or a
// cherry-pick that stops on conflicts, or deleting what may not be there;
// whether it worked. An editor it would open takes the message as it is.
inline bool git_may_fail(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  qv_git::process::Command command = git_in(folder, args);
  command.set_env("GIT_EDITOR", "true");
  auto output = qv_git::process::run(command);
  return output && output->status.success();
}

// A repository of its own at `folder` whose main holds one commit of `files`.
inline void one_commit_repo(const std::filesystem::path& folder,
                            const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::create_directories(folder);
  git(folder, {"init", "-q", "-b", "main"});
  for (const auto& [path, text] : files) write_file(folder / path, text);
  git(folder, {"add", "-A"});
  git(folder, {"commit", "-q", "-m", "first"});
}

// A private HOME holding a git identity, and in it the repository "work" with
// one commit of README.md.
struct GitWorld {
  TempDir home;
  std::filesystem::path repo;

  GitWorld() {
    write_file(home.path() / ".gitconfig",
               "[user]\n\tname = Test Author\n\temail = author@example.test\n[init]\n\tdefaultBranch = main\n"
               "[commit]\n\tgpgsign = false\n");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("QUORVELL_LOGIN_SHELL", "off", 1);
    repo = std::filesystem::canonical(home.path()) / "work";
    std::filesystem::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    write_file(repo / "README.md", "hello\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "first"});
  }
};

// The git processes `work` started, counted from git's own event trace,
// which is written to `folder`.
template <class Work>
std::size_t git_runs(const std::filesystem::path& folder, Work work) {
  const auto trace = folder / "trace.json";
  std::filesystem::remove(trace);
  ::setenv("GIT_TRACE2_EVENT", trace.c_str(), 1);
  work();
  ::unsetenv("GIT_TRACE2_EVENT");
  const std::string traced = read_file(trace);
  std::size_t runs = 0;
  for (auto at = traced.find("\"event\":\"start\""); at != std::string::npos;
       at = traced.find("\"event\":\"start\"", at + 1)) {
    ++runs;
  }
  return runs;
}

// The gits `work` started or asked anything of: the long-lived object readers
// are ended first, so that a read it asks of one starts a git the trace counts.
template <class Work>
std::size_t git_asked(const std::filesystem::path& folder, Work work) {
  qv_git::tree::end_object_readers();
  return git_runs(folder, work);
}

}  // namespace qv_testing
