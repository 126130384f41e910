#pragma once
// What a git index file lists, read without running git: enough for a snapshot
// to compare two index files, to see flagged entries, and to tell files changed
// since git last looked at them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_git::index_file {

// What git noted of a file when it last hashed it, each field as the index holds it.
struct Stat {
  std::uint32_t ctime_seconds = 0, ctime_nanoseconds = 0, mtime_seconds = 0, mtime_nanoseconds = 0;
  std::uint32_t dev = 0, ino = 0, mode = 0, uid = 0, gid = 0, size = 0;
  friend bool operator==(const Stat&, const Stat&) = default;
};

struct Entries {
  std::vector<std::string> paths;  // each once, in the file's order, which is by bytes
  std::vector<Stat> stats;         // of each path's first entry
  bool flagged = false;            // some entry is marked assume-unchanged or skip-worktree
  std::vector<std::string> gitlinks;  // the paths of the submodule entries
};

// None for bytes that are not a whole index of version 2, 3 or 4, and for a split
// index, whose entries live in another file.
std::optional<Entries> read(std::string_view bytes);

}  // namespace qv_git::index_file
