#pragma once
// Replaying a run of commits onto another commit with git's in-memory merge,
// their submodule pointers rewritten on the way, and the steps the merge queue
// takes around a replay. A replay writes trees and commits only: it moves no
// ref and touches neither the user's index nor any work tree.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::replay {

// How the pointers of one submodule are rewritten during a replay.
struct PointerPlan {
  // A submodule commit as the source commits record it, and the one to record instead.
  std::map<std::string, std::string> rewritten;
  // Recorded for every pointer the table does not name.
  std::optional<std::string> fallback;

  // The table's entry, else the fallback, else the pointer itself.
  std::string for_commit(std::string_view pointer) const;
};

// By submodule path, as git spells it in trees.
using Plans = std::map<std::string, PointerPlan>;

struct Done {
  Oid tip;  // the last new commit, or the start commit when nothing was replayed
  std::vector<std::pair<std::string, std::string>> commits;  // (source, new), in replay order
  friend bool operator==(const Done&, const Done&) = default;
};

struct Conflict {
  std::string stopped_at;           // the source commit the replay stopped at
  std::vector<std::string> paths;   // as git listed them
  friend bool operator==(const Conflict&, const Conflict&) = default;
};

using Replayed = std::variant<Done, Conflict>;

// A submodule entry to write into a tree: (path, commit).
using Link = std::pair<std::string, std::string>;

Result<Replayed> replay_commits(const Repo& repo, std::string_view base, std::string_view head, std::string_view onto);
Result<Replayed> replay_commits_with_pointers(const Repo& repo, std::string_view base, std::string_view head,
                                              std::string_view onto, const Plans& plans);
Result<Oid> tree_with_gitlinks(const Repo& repo, std::string_view tree, const std::vector<Link>& links);
// A new commit of `tree` with the author (and, without `message`, the exact
// message) of `source`; the committer is the local identity at the current time.
Result<Oid> recommit_with(const Repo& repo, std::string_view source, const Oid& tree,
                          const std::optional<std::string>& parent, const std::optional<std::string>& message);

Result<void> push_branch(const Repo& repo, std::string_view remote, std::string_view commit, std::string_view branch);
// A branch that is gone already counts as deleted.
Result<void> delete_remote_branch(const Repo& repo, std::string_view remote, std::string_view branch);
// Moves the current branch to `commit`, local changes kept; `head`, when
// given, is HEAD as the caller read it before.
Result<void> reset_keep(const Repo& repo, std::string_view commit, const std::optional<Oid>& head = std::nullopt);

}  // namespace qv_git::replay
