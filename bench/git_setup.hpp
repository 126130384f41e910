#pragma once
// Set-up of the repositories the git benchmarks generate.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qv_git/process.hpp"

namespace qv_bench {

inline void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what);
    std::exit(1);
  }
}

inline qv_git::process::Command git_command(const std::filesystem::path& root, std::vector<std::string> args) {
  qv_git::process::Command command{.program = "git"};
  command.args = {"-C", root.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.set_env("LC_ALL", "C");
  return command;
}

// git's output without its final line ends; a failed run ends the benchmark.
inline std::string git(const std::filesystem::path& root, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  qv_git::process::Command command = git_command(root, args);
  for (auto& [name, value] : env) command.set_env(name, value);
  auto output = qv_git::process::run(command);
  must(output && output->status.success(), args.front().c_str());
  std::string out(output->out.begin(), output->out.end());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace qv_bench
