#pragma once
// What a stopped rebase, merge, cherry-pick or revert leaves to resolve.

#include <cstddef>
#include <string>

namespace qv_git::rework {

// One unmerged entry of the status.
struct ConflictFile {
  std::string path;
  std::string code;         // the two letters of the unmerged entry, such as "UU"
  std::size_t blocks = 0;   // conflict blocks still in the file; 0 when it cannot be read as text
  // Both sides changed or added the file, and it was read and holds no conflict block:
  // it can be staged as it is.
  bool settled = false;
  friend bool operator==(const ConflictFile&, const ConflictFile&) = default;
};

}  // namespace qv_git::rework
