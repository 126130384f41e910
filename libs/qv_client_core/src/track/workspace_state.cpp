/*
 * Turns a workspace's state into JSON with its keys in a fixed order, and checks a name proposed
 * for a new branch.
 */
#include "qv_client_core/track/workspace_state.hpp"

#include "qv_git/ops.hpp"
#include "qv_model/or_null.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track::workspace {

nlohmann::ordered_json to_json(const WorkspaceState& state) {
  using Json = nlohmann::ordered_json;
  return {
      {"workspace", state.workspace},
      {"branch", qv_model::or_null<Json>(state.branch)},
      {"target", qv_model::or_null<Json>(state.target)},
      {"stream", qv_model::or_null<Json>(state.stream)},
      {"branchTaken", state.branch_taken},
      {"digest", state.digest},
      {"seenLate", qv_model::or_null<Json>(state.seen_late)},
  };
}

// An error means the repository could not be read, a text says what is wrong with the name, and
// nullopt means it can be used. Only the first problem found is told.
qv_git::Result<std::optional<std::string>> new_branch_problem(const qv_git::Repo& repo, std::string_view name) {
  const std::string branch(qv_model::utf8::trim(name));
  auto format = qv_git::ops::branch_name_problem(branch);
  // This hands on both a failed check and a problem it found.
  if (!format || *format) return format;
  auto target = repo.default_target();
  if (!target) return std::unexpected(target.error());
  if (qv_client_core::engine::workspace::on_target(branch, *target))
    return branch + " is where work lands; give the new branch a name of its own.";
  // The full ref name is asked for, so a tag of the same name is no obstacle.
  auto existing = repo.resolve("refs/heads/" + branch);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return "A branch named " + branch + " exists already; pick another name.";
  return std::optional<std::string>();
}

}  // namespace qv_client_core::track::workspace
