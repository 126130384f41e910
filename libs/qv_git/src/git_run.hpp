#pragma once
// What the driver's operations share among themselves and callers never see.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "qv_git/repo.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {

// Lines split at line feeds, a carriage return before one dropped; a final line
// feed ends the last line rather than starting an empty one.
inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Runs a command whose exit status the caller judges itself.
inline Result<process::Output> run_checked_by_caller(const Command& command, ByteView input = {}) {
  auto run = process::run(command, input);
  if (!run) {
    if (run.error().stage == process::Stage::start) return std::unexpected(GitError::spawn(process::describe(run.error().error)));
    return std::unexpected(GitError::io(run.error().error));
  }
  return std::move(*run);
}

// A ref name that git's own option parser would take for an option.
inline Result<void> refuse_option_like(std::string_view name) {
  if (name.starts_with('-')) {
    return std::unexpected(GitError::message(fmt::format("the ref name \"{}\" begins with \"-\"", qv_model::utf8::lossy(name))));
  }
  return {};
}

// A finished run: standard output followed directly by standard error, as lossy
// UTF-8, untrimmed, with the user information of any URL taken out.
struct Joined {
  process::ExitStatus status;
  std::string text;
};
Result<Joined> run_joined(const Command& command);

}  // namespace qv_git::repo
