#pragma once
// One look at a checkout for the window: the branch checked out, where its
// work lands, the stream that follows the branch here, and a digest of its
// status that changes whenever the status does.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::track::workspace {

struct WorkspaceState {
  std::string workspace;              // the checkout's top folder
  std::optional<std::string> branch;  // none on a detached HEAD
  std::optional<std::string> target;  // the branch work here lands on
  std::optional<std::string> stream;  // the stream of this checkout that follows the branch
  bool branch_taken = false;          // the branch is not free for a new stream
  std::string digest;                 // 16 hex digits over the status and HEAD
  // Why changes made in the work tree outside the program are seen late
  // ("it has more than 20000 folders"); none where the watcher hears them.
  std::optional<std::string> seen_late;
  friend bool operator==(const WorkspaceState&, const WorkspaceState&) = default;
};

// {"workspace", "branch", "target", "stream", "branchTaken", "digest", "seenLate"}, in that order.
nlohmann::ordered_json to_json(const WorkspaceState& state);

// What keeps `name` (trimmed) from naming a new branch of `repo`: git's rules
// for branch names, the branch work lands on, or a branch that exists already;
// none when the branch can be made.
qv_git::Result<std::optional<std::string>> new_branch_problem(const qv_git::Repo& repo, std::string_view name);

}  // namespace qv_client_core::track::workspace
