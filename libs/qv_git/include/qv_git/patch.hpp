#pragma once
// The unified diff of every file changed between two trees, several files per
// git run and several runs at once, cut to a byte budget per file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::changes {

using repo::Change;
using ChangeKind = Change::Status;

// git's status letter of a change: "A", "D", "M", "R" or "T".
std::string_view status_letter(ChangeKind kind);
// The output of `diff-tree -r -z --raw`, rename records included.
Result<std::vector<Change>> parse_raw(ByteView output);

}  // namespace qv_git::changes

namespace qv_git::patch {

// What the diff views ask for per file.
inline constexpr std::uint64_t kViewBudget = 262144;

// The patch of one changed file. The counts and the binary mark describe the
// whole patch, also when the text was cut.
struct FilePatch {
  Change change;
  std::string patch;  // from its "diff --git" line on
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::uint64_t patch_lines = 0;
  bool binary = false;
  bool truncated = false;
  friend bool operator==(const FilePatch&, const FilePatch&) = default;
};

// Plain changes in runs of at most 64 (or `least`, when more), about eight runs
// for a short list, with the paths of one run near 16 KiB.
std::vector<std::vector<Change>> batches(std::vector<Change> changes, std::size_t least = 1);
// Git quotes such a path in a diff header even with core.quotePath off, so a run
// of several files could not tell it apart from another.
bool quoted_by_git(std::string_view path);
// Each file's section of a diff of several files, from its "diff --git a/<path> b/<path>"
// line on, by that path; files whose header names two paths, or quoted ones, are left out.
std::unordered_map<std::string_view, std::string_view> sections_by_path(std::string_view diff);
// The arguments of a patch run; pathspecs follow the last, "--".
std::vector<std::string> diff_args(std::string_view from, std::string_view to);
FilePatch file_patch(Change change, std::string_view text, std::uint64_t budget);
// A window of whole lines after `skip` lines that fits `budget` unless its
// first line alone is longer: its start and end offsets, and whether it reaches the end.
std::tuple<std::size_t, std::size_t, bool> lines_from(std::string_view text, std::size_t skip, std::uint64_t budget);

// One change between two snapshots; a change inside a submodule carries the
// submodule's own trees and the prefix its path adds.
struct SnapshotItem {
  struct Inner {
    Oid from;
    Oid to;
    std::string prefix;
  };
  Change change;
  std::optional<Inner> inner;
};

Result<FilePatch> snapshot_change_patch(const Repo& repo, std::string_view from, std::string_view to,
                                        std::uint64_t budget, const SnapshotItem& item);
// The patches of `items` between `from` and `to`, in the items' order: plain
// changes several to a git run, renames, awkward paths and changes inside
// submodules one to a run, the runs spread over a few workers. A moved
// submodule pointer gets git's own patch. With `whole` (`Repo::whole_diff` of
// `from` and `to`), the plain changes take their patches from it.
Result<std::vector<FilePatch>> item_patches(const Repo& repo, std::string_view from, std::string_view to,
                                            const std::vector<SnapshotItem>& items, std::uint64_t budget,
                                            std::size_t least_per_batch = 1, const std::string* whole = nullptr);

}  // namespace qv_git::patch
