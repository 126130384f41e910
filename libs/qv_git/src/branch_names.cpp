// Whether a name can be a new branch's, as git itself judges it, and what is
// wrong with it in words a person can act on.

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "git_run.hpp"
#include "qv_git/ops.hpp"

namespace qv_git::ops {
namespace {

bool control_in(std::string_view name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// The first of git's rules for ref names that `name` breaks, said as a sentence;
// git's verdict decides, this only tells it.
std::string why_not(std::string_view name) {
  if (name == "HEAD") return "“HEAD” is git's own name, not a branch's.";
  if (name.find(' ') != std::string_view::npos) return "A branch name cannot hold spaces.";
  if (control_in(name)) return "A branch name cannot hold tabs or other control characters.";
  for (std::string_view piece : std::array<std::string_view, 4>{"..", "@{", "//", "\\"}) {
    if (name.find(piece) != std::string_view::npos) return fmt::format("A branch name cannot hold “{}”.", piece);
  }
  for (char c : std::string_view("~^:?*[")) {
    if (name.find(c) != std::string_view::npos) return fmt::format("A branch name cannot hold “{}”.", c);
  }
  for (std::string_view start : std::array<std::string_view, 2>{"-", "/"}) {
    if (name.starts_with(start)) return fmt::format("A branch name cannot start with “{}”.", start);
  }
  for (std::string_view end : std::array<std::string_view, 3>{"/", ".", ".lock"}) {
    if (name.ends_with(end)) return fmt::format("A branch name cannot end with “{}”.", end);
  }
  for (std::size_t from = 0; from <= name.size();) {
    std::size_t slash = std::min(name.find('/', from), name.size());
    std::string_view part = name.substr(from, slash - from);
    if (part.starts_with('.')) return "No part of a branch name between “/” can start with “.”.";
    if (part.ends_with(".lock")) return "No part of a branch name between “/” can end with “.lock”.";
    from = slash + 1;
  }
  return fmt::format("git does not take “{}” as a branch name.", qv_model::utf8::lossy(name));
}

}  // namespace

Result<std::optional<std::string>> branch_name_problem(std::string_view name) {
  // A leading "-" would reach git's option parser; git refuses such names anyway.
  if (name.starts_with('-')) return std::optional<std::string>(why_not(name));
  // Outside any repository, so that no "@{-1}" or "@" is read as a branch of the program's own folder.
  process::Command command = repo::git_command({"check-ref-format", "--branch", std::string(name)});
  command.cwd = "/";
  command.set_env("LC_ALL", "C");
  auto run = repo::run_checked_by_caller(command);
  if (!run) return std::unexpected(run.error());
  if (!run->status.success()) return std::optional<std::string>(why_not(name));
  // git names what a shorthand such as "@" stands for: such a name is not taken as it is.
  std::string said = repo::lossy(run->out);
  said.resize(qv_model::utf8::trim_end(said).size());
  if (said != name) return std::optional<std::string>(fmt::format("“{}” stands for another name in git.", qv_model::utf8::lossy(name)));
  return std::optional<std::string>();
}

Result<void> refuse_bad_branch_name(std::string_view name) {
  auto problem = branch_name_problem(name);
  if (!problem) return std::unexpected(problem.error());
  if (*problem) return std::unexpected(GitError::message(std::move(**problem)));
  return {};
}

}  // namespace qv_git::ops
