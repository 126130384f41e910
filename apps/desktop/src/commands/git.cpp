#include "commands/git.hpp"

#include "app_state.hpp"
#include "qv_client_core/track/commit_views.hpp"
#include "qv_git/submodules.hpp"

namespace quorvell::commands {
namespace {

namespace workspace = qv_client_core::workspace;

std::string git_failure(const std::string& text) { return qv_client_core::EngineError::git(text).text(); }

template <class View>
Answer view_answer(const std::expected<View, std::string>& view) {
  if (!view) return std::unexpected(git_failure(view.error()));
  return workspace::to_json(*view);
}

Answer commit_answer(const std::expected<std::optional<workspace::LastCommitView>, std::string>& view) {
  if (!view) return std::unexpected(git_failure(view.error()));
  if (!*view) return Json(nullptr);
  return workspace::to_json(**view);
}

}  // namespace

Answer git_last_commit(std::string workspace) { return commit_answer(workspace::last_commit(workspace)); }

Answer git_commit_view(std::string workspace, std::string commit) {
  return commit_answer(workspace::commit_view(workspace, commit));
}

Answer branch_commits(AppState& state, std::string workspace, std::optional<std::string> target) {
  return view_answer(workspace::branch_commits_of(state.engine, workspace, target));
}

Answer git_other_branch(AppState& state, std::string workspace, std::string branch) {
  return view_answer(workspace::other_branch_of(state.engine, workspace, branch));
}

Answer stream_submodule_branches(AppState& state, std::string workspace, std::string stream) {
  auto paths = state.engine->lock()->stream_submodules(stream);
  if (!paths) return std::unexpected(paths.error().text());
  Json list = Json::array();
  for (const auto& view : qv_git::submodule_branches(workspace, *paths)) list.push_back(workspace::to_json(view));
  return list;
}

void add_git_commands(CommandTable& table) {
  table.add("git_last_commit", Runs::pool, {"workspace"}, &git_last_commit);
  table.add("git_commit_view", Runs::pool, {"workspace", "commit"}, &git_commit_view);
  table.add("branch_commits", Runs::pool, {"workspace", "target"}, &branch_commits);
  table.add("git_other_branch", Runs::pool, {"workspace", "branch"}, &git_other_branch);
  table.add("stream_submodule_branches", Runs::pool, {"workspace", "stream"}, &stream_submodule_branches);
}

}  // namespace quorvell::commands
