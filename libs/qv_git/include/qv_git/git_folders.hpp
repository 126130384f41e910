#pragma once
// Where a checkout keeps its git state, found from its `.git` entry without
// asking git, for the readers of the git folder and for the watcher that
// stamps it.

#include <filesystem>
#include <optional>

namespace qv_git {

// The git folder of a checkout, and the common folder a linked worktree shares
// with its main checkout (the same folder otherwise).
struct GitFolders {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  friend bool operator==(const GitFolders&, const GitFolders&) = default;
};

// The git folders of the checkout whose top folder is `root`: its `.git`
// folder, or the folder a `.git` file names (a linked worktree's, a
// submodule's under its superproject's modules/), with the common folder its
// `commondir` names. None where git might find them otherwise or not at all:
// no `.git`, a `.git` file of another shape or naming no git folder.
std::optional<GitFolders> git_folders(const std::filesystem::path& root);

}  // namespace qv_git
