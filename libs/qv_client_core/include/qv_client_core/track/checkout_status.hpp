#pragma once
// A checkout's whole git state for the Git page: every changed file with line
// counts, the submodules with their own changes nested below them, branches,
// remote, target, stashes, the operation under way and its conflicts.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/history/page.hpp"
#include "qv_client_core/track/git_page.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::track::workspace {

// The files the streams working in a checkout made, by path from its top folder.
using MadeFiles = std::optional<std::set<std::string>>;

// Submodules nested deeper than this are shown without their own files.
inline constexpr std::size_t kDeepestSubmodule = 4;
inline constexpr std::size_t kSubmoduleWorkers = 8;

// One repository enclosing the one being read, with the path from its top folder to it ("lib/").
struct Outer {
  qv_git::Repo repo;
  std::string prefix;
};
using Chain = std::vector<Outer>;  // outermost first

// What reading one status entry as a submodule gives.
struct Found {
  std::vector<StatusFileView> children;
  std::optional<std::string> branch;
  std::optional<SubmoduleSyncView> sync;
  bool hidden = false;  // nothing of it is left to show
};

// The status of the checkout that holds `folder`, with the files its streams made.
qv_git::Result<StatusView> checkout_status(const SharedEngine& engine, std::string_view folder);
qv_git::Result<StatusView> status_with(const std::filesystem::path& folder, const MadeFiles& made);
// A new folder's files are listed up to this many.
inline constexpr std::size_t kNewFilesShown = 2000;
// The untracked, not ignored files under `dir` of the repository whose top
// folder is `folder` (the checkout's or a submodule's), sorted by bytes, the
// first `kNewFilesShown`. `dir` must lie inside it; git takes it literally.
qv_git::Result<std::vector<std::string>> new_files(const std::filesystem::path& folder, std::string_view dir);
std::vector<StatusFileView> file_views(const qv_git::Repo& repo, std::vector<qv_git::ops::StatusFile> entries,
                                       const Chain& chain, const MadeFiles& made);
Found submodule_of(const qv_git::Repo& parent, const qv_git::ops::StatusFile& entry, const Chain& chain,
                   const MadeFiles& made);

}  // namespace qv_client_core::track::workspace

namespace qv_client_core::track::submodules {

// How the submodule at `path` of `repo` stands to the commit `repo`'s index
// records; none when they agree or either cannot be read.
std::optional<track::workspace::SubmoduleSyncView> sync_of(const qv_git::Repo& repo, std::string_view path);

}  // namespace qv_client_core::track::submodules
