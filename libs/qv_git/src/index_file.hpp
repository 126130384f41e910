#pragma once
// What a git index file lists, read without running git: enough for a snapshot
// to compare two index files and to see flagged entries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_git::index_file {

struct Entries {
  std::vector<std::string> paths;  // each once, in the file's order, which is by bytes
  bool flagged = false;            // some entry is marked assume-unchanged or skip-worktree
  std::vector<std::string> gitlinks;  // the paths of the submodule entries
};

// None for bytes that are not a whole index of version 2, 3 or 4, and for a split
// index, whose entries live in another file.
std::optional<Entries> read(std::string_view bytes);

}  // namespace qv_git::index_file
