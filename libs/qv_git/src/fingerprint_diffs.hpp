#pragma once
// How a fingerprint gets the text diffs of its changed files. Both ways give
// the same digest; the tests and the benchmark hold them side by side.

#include "qv_git/fingerprint.hpp"

namespace qv_git::fingerprint::detail {

enum class Diffs {
  together,      // as few git runs as give every file's diff exactly as its own run would
  one_per_file,  // one `git diff` of the two blobs per file
};

Result<Fingerprint> fingerprint(const Repo& repo, const Oid& from, const Oid& to, Diffs diffs);

}  // namespace qv_git::fingerprint::detail
