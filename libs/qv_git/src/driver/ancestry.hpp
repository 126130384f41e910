#pragma once
// Merge bases and ancestry walked in this process over commits read through
// the long-lived object reader, in git's own way so that the answers are
// git's. None means "ask git": replace objects or grafts in the repository, a
// walk past its bound, two bases equally new, a reader that could not answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::driver {

// What `git merge-base a b` prints: none for no common history or a revision
// that names no commit.
std::optional<std::optional<Oid>> walked_merge_base(const Repo& repo, std::string_view a, std::string_view b);
// Whether `git merge-base --is-ancestor a b` succeeds.
std::optional<bool> walked_is_ancestor(const Repo& repo, std::string_view a, std::string_view b);

// What `git rev-list --reverse a..b` lists for the range "a..b", each commit
// with its parent, when b comes down to a by commits of one parent each: then
// the range is that line and git's order is its own. None for any other range
// or shape of history.
struct RangeCommit {
  std::string id;
  std::string parent;
};
std::optional<std::vector<RangeCommit>> walked_line(const Repo& repo, std::string_view range);

// Commits a walk may visit before it leaves the question to git.
inline constexpr std::size_t kWalkBound = 50'000;

}  // namespace qv_git::driver
