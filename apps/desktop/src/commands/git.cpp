#include "commands/git.hpp"

#include "app_state.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/track/commit_views.hpp"
#include "qv_client_core/track/git_commits.hpp"

namespace quorvell::commands {
namespace {

namespace workspace = qv_client_core::workspace;
namespace git = qv_client_core::git;

Answer commit_answer(const std::expected<std::optional<workspace::LastCommitView>, std::string>& view) {
  if (!view) return std::unexpected(view.error());
  if (!*view) return Json(nullptr);
  return workspace::to_json(**view);
}

std::optional<std::string> agent_at_work(AppState& state, const std::optional<std::string>& stream) {
  if (stream && state.hub && state.hub->is_busy(*stream)) {
    return "the agent is working on this stream; commit when the turn has finished";
  }
  return std::nullopt;
}

git::Run fresh_run() { return git::Run{.now = [] { return qv_client_core::now_ms(); }}; }

// Once git has worked on the checkout, and its lock is let go, the watcher looks at it at once.
void wake_after(AppState& state, const git::Run& run) {
  if (!run.git_ran || !state.sink) return;
  if (auto watch = state.sink->watch.get()) watch->wake();
}

template <class T, class Write>
Answer answer_of(const qv_client_core::EngineResult<T>& result, Write write) {
  if (!result) return std::unexpected(result.error().text());
  return write(*result);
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

Answer git_commit(AppState& state, std::string workspace, std::string message, std::optional<std::string> stream,
                  std::optional<std::vector<std::string>> paths) {
  if (auto busy = agent_at_work(state, stream)) return std::unexpected(*busy);
  git::Run run = fresh_run();
  auto made = git::commit_paths(*state.engine, workspace, message, paths, stream, run);
  wake_after(state, run);
  return answer_of(made, [](const std::string& sha) { return Json(sha); });
}

Answer git_commit_repos(AppState& state, std::string workspace, std::string message,
                        std::optional<std::string> stream, std::optional<std::string> branch,
                        std::vector<git::RepoPaths> selections) {
  if (auto busy = agent_at_work(state, stream)) return std::unexpected(*busy);
  git::Run run = fresh_run();
  auto made = git::commit_repos(*state.engine, workspace, message, branch, selections, stream, run);
  wake_after(state, run);
  return answer_of(made, [](const std::vector<git::RepoCommitView>& views) {
    Json list = Json::array();
    for (const auto& view : views) list.push_back(git::to_json(view));
    return list;
  });
}

Answer git_amend(AppState& state, std::string workspace, git::AmendPlan plan) {
  git::Run run = fresh_run();
  auto done = git::amend_with(*state.engine, workspace, plan, run);
  wake_after(state, run);
  return answer_of(done, [](const git::AmendDone& amended) { return git::to_json(amended); });
}

Answer git_undo_amend(AppState& state, std::string workspace, std::string amended, std::string was) {
  git::Run run = fresh_run();
  auto undone = git::undo_amend(*state.engine, workspace, amended, was, run);
  wake_after(state, run);
  if (!undone) return std::unexpected(undone.error().text());
  return Json(nullptr);
}

Answer git_squash(AppState& state, std::string workspace, std::string message, std::string target) {
  git::Run run = fresh_run();
  auto made = git::squash(*state.engine, workspace, target, message, run);
  return answer_of(made, [](const std::string& sha) { return Json(sha); });
}

void add_git_commands(CommandTable& table) {
  table.add("git_last_commit", Runs::pool, {"workspace"}, &git_last_commit);
  table.add("git_commit_view", Runs::pool, {"workspace", "commit"}, &git_commit_view);
  table.add("branch_commits", Runs::pool, {"workspace", "target"}, &branch_commits);
  // Hooks and signing may take long: the work runs on the pool, under the checkout's own lock.
  table.add("git_commit", Runs::pool, {"workspace", "message", "stream", "paths"}, &git_commit);
  table.add("git_commit_repos", Runs::pool, {"workspace", "message", "stream", "branch", "selections"},
            &git_commit_repos);
  table.add("git_amend", Runs::pool, {"workspace", "plan"}, &git_amend);
  table.add("git_undo_amend", Runs::pool, {"workspace", "amended", "was"}, &git_undo_amend);
  table.add("git_squash", Runs::pool, {"workspace", "message", "target"}, &git_squash);
}

}  // namespace quorvell::commands
