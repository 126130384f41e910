#pragma once
// Cloning a repository with its submodules while git's progress is passed on.
// The pointers a superproject records and the steps taken inside a submodule
// are operations of `Repo`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_git/repo.hpp"
#include "qv_git/tree.hpp"

namespace qv_git::submodules {

// Takes one line of git's progress.
using Progress = std::function<void(const std::string&)>;

// Clones `address` into `destination`, with its submodules (each cut to its
// recorded commit) when `recurse` is set, and opens the clone. Each line git
// prints reaches `progress` as it arrives, a redrawn progress line once per
// redraw. Transports that run a program of the address's choosing ("ext::",
// "fd::") are refused, and a URL's user information never reaches a line or the
// error. A failed clone leaves whatever git left in `destination`.
Result<Repo> clone_repo(std::string_view address, const std::filesystem::path& destination, bool recurse,
                        const Progress& progress);

// The folder of the submodule at `path` of `parent` when every step from the
// parent's top folder down to it is a real folder: a link could lead a read out
// of the checkout, or back into an outer repository and round again.
std::optional<std::filesystem::path> folder_inside(const Repo& parent, std::string_view path);
// The submodule's own repository; none when its folder is missing, empty, a
// link, or no repository of its own (git would find the parent's instead).
std::optional<Repo> open_submodule(const Repo& parent, std::string_view path);

// One submodule's branch and whether its work there is pushed.
struct SubmoduleBranchView {
  std::string path;  // as asked for
  std::optional<std::string> branch;  // none on a detached HEAD
  std::uint32_t ahead = 0;            // commits its upstream lacks
  bool pushed = false;                // on a branch with an upstream, and not ahead
  friend bool operator==(const SubmoduleBranchView&, const SubmoduleBranchView&) = default;
};

// The branch of each of `paths` of the checkout at `root`, in the order given.
// The paths may come from a teammate's record: only those the checkout's index
// records as submodules (nested ones through their parents), compared once
// links are resolved, are opened; any other, and one that cannot be read, is
// left out. Never fails: a `root` that is no checkout gives the empty list.
std::vector<SubmoduleBranchView> submodule_branches(const std::filesystem::path& root,
                                                    const std::vector<std::string>& paths);

}  // namespace qv_git::submodules

namespace qv_git {
using submodules::clone_repo;
using submodules::submodule_branches;
}  // namespace qv_git
