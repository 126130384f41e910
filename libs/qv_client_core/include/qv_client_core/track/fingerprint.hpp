#pragma once
// What tells the branch watcher, without starting git, that a checkout may
// have changed since its last look: the stat data of everything a look reads
// in the git folders, and the part of the program's own store a look reads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::track {

// The stat data of one path; all zero when nothing is there.
struct Stamp {
  std::string path;
  bool exists = false;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Where a checkout keeps its git state, found from its ".git" entry.
struct GitFolders {
  std::filesystem::path git;     // the checkout's own git folder
  std::filesystem::path common;  // the shared one of a linked worktree; else the same as `git`
  std::vector<std::filesystem::path> submodules;  // the submodules' git folders, nested ones too
};

// As qv_git finds them, with the submodules' git folders under the common
// folder's modules/; none where qv_git finds none.
std::optional<GitFolders> git_folders(const std::filesystem::path& checkout);

struct Fingerprint {
  GitFolders folders;
  std::vector<Stamp> stamps;  // in a fixed order: alike when nothing moved
  // A stamp was changed within the clock tick the fingerprint was taken in:
  // another change in that same tick would leave the same time, so it proves nothing.
  bool racy = false;
};

// The stamps of the ".git" entry, HEAD, packed-refs, config, index,
// FETCH_HEAD, every folder under refs/ and logs/ and logs/HEAD, of the git
// folder, the common folder and every submodule's git folder. None when the
// git folder cannot be found.
std::optional<Fingerprint> fingerprint(const std::filesystem::path& checkout);
bool same_stamps(const Fingerprint& a, const Fingerprint& b);

// What a look at the checkout reads of the program's own store, as one text:
// the stream waiting there, the author's policy file of the project, and the
// streams of the project with their logs' generations. Taken under the engine
// lock, from `streams` as listed once for the pass.
std::string store_side(Engine& engine, std::string_view workspace, std::string_view project,
                       const std::vector<StreamSummary>& streams);

}  // namespace qv_client_core::track
