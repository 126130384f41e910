#pragma once
// Trees and commits read and written through long-lived git processes, one
// request at a time, so that a replay of many commits starts git a few times
// rather than a few times per commit.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::rework {

// One long-lived git process that answers each request before it reads the next.
class GitPipe {
 public:
  static Result<GitPipe> start(const Repo& repo, std::vector<std::string> args);
  GitPipe(GitPipe&&) noexcept = default;
  GitPipe& operator=(GitPipe&&) noexcept = default;
  ~GitPipe();

  Result<void> send(std::string_view request);
  // The next line of the answer, without its line feed.
  Result<std::string> line();
  // The next `size` bytes of the answer.
  Result<std::string> bytes(std::size_t size);

 private:
  GitPipe(std::string name, process::Child child) : name_(std::move(name)), child_(std::move(child)) {}
  // The process's own account of why it stopped answering.
  GitError ended();
  Result<void> fill();

  std::string name_;
  process::Child child_;
  std::string buffer_;
  std::size_t offset_ = 0;
};

// One entry of a tree.
struct TreeEntry {
  std::uint32_t mode = 0;  // git's mode, 040000 for a folder
  std::string id;
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// A tree's entries by name; git sorts them itself when the tree is written.
using TreeEntries = std::map<std::string, TreeEntry>;

inline constexpr std::uint32_t kFolderMode = 040000;
inline constexpr std::uint32_t kLinkMode = 0160000;

class Objects {
 public:
  // Starts the readers and writers at once, so that their start-ups overlap.
  static Result<Objects> start(const Repo& repo);
  Objects(Objects&& other) noexcept;
  Objects& operator=(Objects&&) = delete;
  ~Objects();

  Result<const TreeEntries*> tree(const std::string& id);
  Result<std::string> write_tree(const TreeEntries& entries);
  // Writes a raw commit object (headers, a blank line, the message).
  Result<std::string> write_commit(std::string_view object);
  // The raw object of a commit, and its id; `name` may be any revision.
  Result<std::pair<std::string, std::string>> commit(std::string_view name);

  // The entry at `path` ("a/b/c") of the tree `root`.
  Result<std::optional<TreeEntry>> entry_at(const std::string& root, std::string_view path);
  // `root` with each (path, entry) set, folders made on the way where missing.
  Result<std::string> with_entries(const std::string& root, const std::vector<std::pair<std::string, TreeEntry>>& set);

 private:
  Objects(GitPipe reader, GitPipe trees, GitPipe commits, std::filesystem::path folder)
      : reader_(std::move(reader)), trees_(std::move(trees)), commits_(std::move(commits)), folder_(std::move(folder)) {}
  // The answer of cat-file for one object: its id and its bytes, none when missing.
  Result<std::optional<std::pair<std::string, std::string>>> read(std::string_view name, std::string_view type);

  GitPipe reader_;
  GitPipe trees_;
  GitPipe commits_;
  std::filesystem::path folder_;  // where the commit being written waits for git
  std::map<std::string, TreeEntries> known_;
};

// The three-way merge of trees where the two sides changed no path in common:
// each path takes the side that changed it. None when a path changed on both
// sides (even in the same way), where git's merge must judge renames and contents.
Result<std::optional<std::string>> merge_apart(Objects& objects, const std::string& base, const std::string& ours,
                                               const std::string& theirs);

}  // namespace qv_git::rework
