#include "commands/git.hpp"

#include "app_state.hpp"
#include "qv_client_core/track/commit_views.hpp"

namespace quorvell::commands {
namespace {

namespace workspace = qv_client_core::workspace;

Answer commit_answer(const std::expected<std::optional<workspace::LastCommitView>, std::string>& view) {
  if (!view) return std::unexpected(view.error());
  if (!*view) return Json(nullptr);
  return workspace::to_json(**view);
}

}  // namespace

Answer git_last_commit(std::string workspace) { return commit_answer(workspace::last_commit(workspace)); }

Answer git_commit_view(std::string workspace, std::string commit) {
  return commit_answer(workspace::commit_view(workspace, commit));
}

Answer branch_commits(AppState& state, std::string workspace, std::optional<std::string> target) {
  auto view = workspace::branch_commits_of(state.engine, workspace, target);
  if (!view) return std::unexpected(view.error());
  return workspace::to_json(*view);
}

void add_git_commands(CommandTable& table) {
  table.add("git_last_commit", Runs::pool, {"workspace"}, &git_last_commit);
  table.add("git_commit_view", Runs::pool, {"workspace", "commit"}, &git_commit_view);
  table.add("branch_commits", Runs::pool, {"workspace", "target"}, &branch_commits);
}

}  // namespace quorvell::commands
