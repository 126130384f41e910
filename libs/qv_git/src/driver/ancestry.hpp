#pragma once
// Merge bases and ancestry walked in this process over commits read through
// the long-lived object reader, in git's own way so that the answers are
// git's. None means "ask git": replace objects or grafts in the repository, a
// walk past its bound, two bases equally new, a reader that could not answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// None too when the line is longer than `longest` commits.
std::optional<std::vector<RangeCommit>> walked_line(const Repo& repo, std::string_view range,
                                                    std::optional<std::size_t> longest = std::nullopt);

// How far `a` and `b` went apart: the commits reachable from `a` and not from
// `b`, and those reachable from `b` and not from `a`, as `git rev-list
// --left-right --count a...b` counts them. None to ask git, as above, and for
// a revision that names no commit (git words the error) or a history where a
// commit met is older than a parent of its, where git's stopping rule guesses.
std::optional<std::pair<std::uint32_t, std::uint32_t>> walked_apart(const Repo& repo, std::string_view a,
                                                                   std::string_view b);

// Commits a walk may visit before it leaves the question to git.
inline constexpr std::size_t kWalkBound = 50'000;
std::size_t walk_bound();
// Another bound for the walks that start after it, for tests of the walks
// past it; 0 gives kWalkBound back.
void set_walk_bound(std::size_t bound);

}  // namespace qv_git::driver
