#pragma once
// git's stable patch id (`git patch-id --stable`) computed in the process
// from the diffs git prints, so that no patch-id runs beside the diff.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_git::driver {

// (commit id, stable patch id) of each commit in `diffs` that has a patch, in
// their order, as patch-id prints them: `diffs` holds commit id lines (bare,
// or after "commit "), each followed by its diff in git's patch format. The
// ids are of the hash of the commit ids' length: SHA-1 for 40 digits, SHA-256 for 64.
std::vector<std::pair<std::string, std::string>> stable_patch_ids(std::string_view diffs);

}  // namespace qv_git::driver
