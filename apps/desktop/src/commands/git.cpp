#include "commands/git.hpp"

#include "app_state.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/track/commit_views.hpp"
#include "qv_client_core/track/git_changes.hpp"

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

Answer git_change(AppState& state, std::string workspace, workspace::GitChange change,
                  std::optional<std::string> stream) {
  if (stream && state.hub->is_busy(*stream)) {
    return std::unexpected(std::string("the agent is working on this stream; wait until the turn has finished"));
  }
  if (auto refused = workspace::refusal(change)) return std::unexpected(refused->text());
  if (auto known = workspace::known_checkout(*state.engine, workspace); !known) {
    return std::unexpected(known.error().text());
  }
  auto done = workspace::git_change(*state.engine, workspace, change, qv_client_core::now_ms());
  if (state.sink) {
    if (auto watch = state.sink->watch.get()) watch->wake();
  }
  if (!done) return std::unexpected(done.error().text());
  return workspace::to_json(*done);
}

void add_git_commands(CommandTable& table) {
  table.add("git_last_commit", Runs::pool, {"workspace"}, &git_last_commit);
  table.add("git_commit_view", Runs::pool, {"workspace", "commit"}, &git_commit_view);
  table.add("branch_commits", Runs::pool, {"workspace", "target"}, &branch_commits);
  table.add("git_change", Runs::pool, {"workspace", "change", "stream"}, &git_change);
}

}  // namespace quorvell::commands
