#pragma once
// Cloning a repository with its submodules while git's progress is passed on.
// The pointers a superproject records and the steps taken inside a submodule
// are operations of `Repo`.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace qv_git::submodules

namespace qv_git {
using submodules::clone_repo;
}  // namespace qv_git
