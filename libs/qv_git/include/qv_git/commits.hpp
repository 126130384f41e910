#pragma once
// Writing commits on the current branch: commits of all or of chosen paths,
// amends, undoing a commit while keeping its files, and the squash of a branch.

#include <cstdint>
#include <string>
#include <vector>

#include "qv_git/log.hpp"
#include "qv_git/repo.hpp"

namespace qv_git::ops {

// One file a commit changed.
struct CommitFile {
  std::string path;             // as git printed it
  std::string status;           // one letter of git's name-status ("A", "D", "M", "T")
  std::uint32_t additions = 0;  // lines added; 0 for a binary file
  std::uint32_t deletions = 0;  // lines removed; 0 for a binary file
  friend bool operator==(const CommitFile&, const CommitFile&) = default;
};

struct SquashResult {
  Oid head;                         // the new commit
  std::vector<CommitInfo> commits;  // the squashed commits, oldest first
};

}  // namespace qv_git::ops
