#pragma once
// The state of a working tree as git's porcelain status tells it, ignore rules,
// and small helpers the other git operations share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::ops {

// One file entry of a status.
struct StatusFile {
  std::string path;                     // the current path
  std::optional<std::string> orig_path; // where a rename or copy came from
  char x = '.';                         // the index against HEAD
  char y = '.';                         // the work tree against the index
  // For a submodule: "commit", "modified", "untracked" as they apply; none for other paths.
  std::optional<std::vector<std::string>> submodule;
  bool unmerged = false;                // an unresolved merge conflict
  friend bool operator==(const StatusFile&, const StatusFile&) = default;
};

struct Status {
  std::optional<std::string> branch;    // none when detached
  std::optional<std::string> head;      // none before the first commit
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<StatusFile> files;        // in git's order

  // The two steps of reading `git status --porcelain=v2 --branch -z`.
  static void read_header(Status& status, std::string_view line);
  // `records` is the rest of the NUL-separated records; a rename takes its old path from there.
  static void read_entry(Status& status, std::string_view line, std::vector<std::string>::const_iterator& next,
                         std::vector<std::string>::const_iterator end);
  // The whole output of the status command.
  static Status parse(ByteView output);
};

// Quotes the characters a git regular expression treats specially.
std::string regex_escape(std::string_view text);

// What keeps `name` from being a branch's name, as `git check-ref-format
// --branch` judges it, as a sentence to show; none when git takes it as it is.
Result<std::optional<std::string>> branch_name_problem(std::string_view name);
// The same judgement for a caller that refuses the name: that sentence as a GitError::message.
Result<void> refuse_bad_branch_name(std::string_view name);

// A new private folder under the system's temporary folder; the caller removes it.
Result<std::filesystem::path> tempfile_dir();
// Removes the folders of `tempfile_dir` that a Quorvell left there when it was
// killed before it could remove them, such as a commit's message.
void remove_leftover_tempfile_dirs();

// The non-empty NUL-separated records of git's output, each read as lossy UTF-8.
std::vector<std::string> nul_records(ByteView bytes);

// ":(literal)" + path + NUL for each path: a pathspec list for git's standard input.
Bytes literal(const std::vector<std::string>& paths);

}  // namespace qv_git::ops
