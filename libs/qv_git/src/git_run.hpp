#pragma once
// What the driver's operations share among themselves and callers never see.

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lines.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {

// git as the driver starts it: it ends with the program, so that the commit,
// push or rebase of a program killed meanwhile goes no further. SIGTERM lets
// git take its lock files away as it goes, where a kill would leave the
// user's index locked.
inline Command git_command(std::vector<std::string> args = {}) {
  return Command{.program = "git", .args = std::move(args), .death_signal = SIGTERM};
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

// Standard output of a finished run, or the error of a failed one, worded for `command`.
Result<Bytes> finish(const Command& command, std::expected<process::Output, process::RunError> run);

// Runs a command and hands each record of its output, those that end in
// `end`, to `take` as it arrives, without that mark; `take` answers false to
// end git there, or an error to end the call with. A run that was stopped
// succeeds whatever git's exit status.
Result<void> read_records(const process::Command& command, char end,
                          const std::function<Result<bool>(std::string_view)>& take);

// Writes all of `text` to the open file `fd`.
inline Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(GitError::io(std::error_code(errno, std::system_category())));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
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

// Runs the rebase of `args`. One that stops is aborted and gives the paths in
// conflict, or, with none, the failure of the command `name`. A rebase, merge,
// cherry-pick or revert already in progress is left alone and the rebase's
// failure given.
Result<std::vector<std::string>> rebase_or_conflicts(const Repo& repo, std::vector<std::string> args,
                                                     std::string name);

}  // namespace qv_git::repo
