#pragma once
// A diff as the window and the tool server receive it: its two ends, one view
// per changed file, the submodules involved and a note that explains a replay.
// Computing one runs git and may take long, so the last sixteen diffs between
// fixed object ids are kept for the whole process.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/history/range.hpp"
#include "qv_git/patch.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::history::diff {

// One changed file of a diff.
struct FileDiffView {
  std::string path;                     // from the top of the workspace
  std::optional<std::string> old_path;  // before a rename
  std::string op;                       // "A", "D", "M", "R" or "T"
  std::optional<std::string> source;    // of the turn's recorded change of the path
  bool binary = false;
  std::string patch;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  bool truncated = false;
  std::uint64_t patch_lines = 0;
  std::optional<std::string> submodule;  // the submodule the file lies in
  bool uncommitted = false;
  bool pointer = false;                  // a moved submodule pointer, not a file
  std::optional<std::string> new_blob;
  std::optional<std::string> old_blob;
  friend bool operator==(const FileDiffView&, const FileDiffView&) = default;
};

// One submodule of a diff.
struct SubmoduleDiffView {
  std::string path;
  std::optional<std::string> branch;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::vector<std::string> commits;  // short id, a blank and the subject; newest first
  bool unrecorded = false;           // moved since its parent recorded it
  std::uint64_t uncommitted = 0;
  std::optional<std::string> note;   // why files cannot be shown
  friend bool operator==(const SubmoduleDiffView&, const SubmoduleDiffView&) = default;
};

struct DiffView {
  std::string from;
  std::string to;
  std::vector<FileDiffView> files;
  std::optional<std::string> note;
  std::vector<SubmoduleDiffView> submodules;
  friend bool operator==(const DiffView&, const DiffView&) = default;
};

nlohmann::ordered_json to_json(const FileDiffView& view);
nlohmann::ordered_json to_json(const SubmoduleDiffView& view);
nlohmann::ordered_json to_json(const DiffView& view);

// The view of one patch; `prefix` is empty in the top repository, else the
// submodule's path from the top and "/".
FileDiffView file_view(qv_git::patch::FilePatch patch, const std::string& prefix, std::optional<std::string> source,
                       bool uncommitted);

inline constexpr std::string_view kRebasedNote =
    "The branch was updated onto its target between turns, and the target's changes overlap the stream's, so they "
    "are included here. What lands shows the stream's changes alone.";
inline constexpr std::string_view kReviewedNote =
    "The branch was rebased onto a target that conflicts with the reviewed version, so this compares the two "
    "versions directly and includes the target's changes.";

// Settles the range and computes its view, served from the recent diffs when
// both ends are fixed object ids. Runs git: never under the engine lock.
qv_git::Result<DiffView> compute(const DiffRange& range);
// The view of a settled range in an open repository; `committed_submodules`
// reads what each moved submodule pointer moved over; `found` holds the
// changes between the range's ends where they were read already.
qv_git::Result<DiffView> compute_in(const qv_git::Repo& repo, const DiffRange& range, bool committed_submodules,
                                    std::optional<std::vector<qv_git::Change>> found = std::nullopt);
// The tree to compare from, after a replay, and the note when the replay conflicted.
qv_git::Result<std::pair<qv_git::Oid, std::optional<std::string>>> replayed_from(const qv_git::Repo& repo,
                                                                                 const DiffRange& range);
// Empties the recent diffs, once objects missing before may be present.
void forget_recent();
// The recent-diffs key of a range.
std::string recent_key(const DiffRange& range);

// The uncommitted work of a workspace against its HEAD, submodules included.
qv_git::Result<DiffView> worktree(const std::filesystem::path& folder);
// What a moved submodule pointer moved over, appended to `into`.
void committed_submodule(const qv_git::Repo& top, const std::string& path, const std::optional<qv_git::Oid>& from,
                         const std::optional<qv_git::Oid>& to, std::uint32_t depth, DiffView& into);
// The view without new uncommitted files inside submodules that no stream
// made (`made`, paths from the top), such as build output.
DiffView without_build_output(DiffView view, const std::set<std::string>& made);
// The submodule paths `.gitmodules` of the folder lists, in file order.
std::vector<std::string> submodule_paths(const std::filesystem::path& folder);
// The first 10 characters of an object id.
std::string short_(const qv_git::Oid& id);

}  // namespace qv_client_core::history::diff
