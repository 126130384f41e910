/*
 * Carries the Git tab's requests to the tracking library and turns the results into JSON. Reading
 * commands check the workspace with unknown_workspace and then ask for a view. Changing commands
 * work in one of two ways: some pass a git::Run along, whose git_ran flag tells wake_after whether
 * the branch watcher must look again, and others go through on_checkout, which holds the checkout
 * for the work. Commands that take a stream to commit or change on refuse first while its agent is
 * busy.
 */
#include "commands/git.hpp"

#include "app_state.hpp"
#include "commands/projects.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/track/submodules.hpp"
#include "qv_client_core/track/commit_views.hpp"
#include "qv_client_core/track/stream_submodules.hpp"
#include "qv_git/submodules.hpp"
#include "qv_client_core/track/git_changes.hpp"
#include "qv_client_core/track/git_actions.hpp"
#include "qv_client_core/track/git_commits.hpp"
#include "qv_client_core/track/git_work.hpp"

namespace quorvell::commands {
namespace {

namespace workspace = qv_client_core::track::workspace;
namespace git = qv_client_core::track::git;

// Some library functions fail with a bare string. Passing it through EngineError::git gives it the
// same wording as git failures that arrive as engine errors.
std::string git_failure(const std::string& text) { return qv_client_core::EngineError::git(text).text(); }

template <class View>
Answer view_answer(const std::expected<View, std::string>& view) {
  if (!view) return std::unexpected(git_failure(view.error()));
  return workspace::to_json(*view);
}

// Three outcomes stay apart: a failure is an error, a lookup that found no commit is null, and a
// commit is its JSON.
Answer commit_answer(const std::expected<std::optional<workspace::LastCommitView>, std::string>& view) {
  if (!view) return std::unexpected(git_failure(view.error()));
  if (!*view) return Json(nullptr);
  return workspace::to_json(**view);
}

// Returns the refusal text, or nullopt when the work may go on: no stream was named, there is no
// hub, or the stream is idle. The hub is tested before it is asked because it may be null.
std::optional<std::string> agent_at_work(AppState& state, const std::optional<std::string>& stream) {
  if (stream && state.hub && state.hub->is_busy(*stream)) {
    return "the agent is working on this stream; commit when the turn has finished";
  }
  return std::nullopt;
}

// Each command needs a Run of its own, since wake_after reads git_ran from it; a shared one could
// still carry the flag of an earlier command.
git::Run fresh_run() { return git::Run{.now = [] { return qv_client_core::now_ms(); }}; }

// Callers run this before they look at the result, so git that ran and then failed still wakes the
// watcher, as it may have changed the checkout before failing.
void wake_after(AppState& state, const git::Run& run) {
  if (run.git_ran) wake_watch(state);
}

// Runs `work` on the held checkout, lets the checkout go, then wakes the
// watcher; a refusal before git ran wakes nothing.
template <class Work>
Answer on_checkout(AppState& state, const std::string& workspace, Work work,
                   const std::function<qv_client_core::EngineResult<void>(qv_client_core::Engine&)>& check = {}) {
  Answer answer;
  {
    // The check gets the engine while the checkout is being taken, which lets a caller read engine
    // state before its work begins. A refusal returns from here and so skips the wake below.
    auto held = git::hold_checkout(*state.engine, workspace, check);
    if (!held) return std::unexpected(held.error().text());
    // A failure of the work is kept in the answer instead of returning at once, so the wake below
    // happens either way.
    answer = work(held->repo);
  }
  wake_watch(state);
  return answer;
}

// An engine's or git's result: its error's text, or what `write` makes of its value.
template <class Result, class Write>
Answer answer_of(const Result& result, Write write) {
  if (!result) return std::unexpected(result.error().text());
  return write(*result);
}

Json text_of(const std::string& text) { return Json(text); }

}  // namespace

Answer git_last_commit(AppState& state, std::string workspace) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  // The parameter named workspace does not hide the namespace alias: a name before :: is looked up
  // among namespaces and types only, so both uses on this line mean what they should.
  return commit_answer(workspace::last_commit(workspace));
}

Answer git_commit_view(AppState& state, std::string workspace, std::string commit) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  return commit_answer(workspace::commit_view(workspace, commit));
}

Answer branch_commits(AppState& state, std::string workspace, std::optional<std::string> target) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  return view_answer(workspace::branch_commits_of(state.engine, workspace, target));
}

Answer git_other_branch(AppState& state, std::string workspace, std::string branch) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  return view_answer(workspace::other_branch_of(state.engine, workspace, branch));
}

Answer stream_submodule_branches(AppState& state, std::string workspace, std::string stream) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  // The submodule paths are read under the engine's lock, which ends with this statement; the
  // branches are then read from the repositories without it.
  auto paths = qv_client_core::track::stream_submodules(*state.engine->lock(), stream);
  if (!paths) return std::unexpected(paths.error().text());
  Json list = Json::array();
  for (const auto& view : qv_git::submodule_branches(workspace, *paths)) list.push_back(workspace::to_json(view));
  return list;
}

Answer git_change(AppState& state, std::string workspace, workspace::GitChange change,
                  std::optional<std::string> stream) {
  // The stream serves only for this test and is not passed on to the change itself. The wording
  // differs from agent_at_work because the change need not be a commit.
  if (stream && state.hub && state.hub->is_busy(*stream)) {
    return std::unexpected(std::string("the agent is working on this stream; wait until the turn has finished"));
  }
  git::Run run = fresh_run();
  auto done = workspace::git_change(*state.engine, workspace, change, run);
  wake_after(state, run);
  return answer_of(done, [](const workspace::GitDone& reply) { return workspace::to_json(reply); });
}

Answer git_commit(AppState& state, std::string workspace, std::string message, std::optional<std::string> stream,
                  std::optional<std::vector<std::string>> paths) {
  if (auto busy = agent_at_work(state, stream)) return std::unexpected(*busy);
  git::Run run = fresh_run();
  // Hooks and signing can fail after git has started, so the Run is passed in and read afterwards,
  // whatever the result says.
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
  // The views keep the order in which the commits were made, which the caller relies on to find
  // the top repository last.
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
  // There is no value to write on success, so this answers null directly instead of going through
  // answer_of.
  if (!undone) return std::unexpected(undone.error().text());
  return Json(nullptr);
}

Answer git_squash(AppState& state, std::string workspace, std::string message, std::string target) {
  git::Run run = fresh_run();
  // The library takes the target before the message, the reverse of this command's own order. Both
  // are strings, so a swap would compile without a warning.
  auto made = git::squash(*state.engine, workspace, target, message, run);
  return answer_of(made, [](const std::string& sha) { return Json(sha); });
}

Answer git_action(AppState& state, std::string workspace, std::string action, std::optional<std::string> branch,
                  std::optional<std::string> from) {
  // The action is worked out before the checkout is held, so an unknown name is refused without
  // waiting for the checkout or waking the watcher. This error is already plain text.
  auto named = git::git_action_named(action, branch, from);
  if (!named) return std::unexpected(named.error());
  return on_checkout(state, workspace, [&](const qv_git::Repo& repo) { return answer_of(git::run(repo, *named), text_of); });
}

Answer git_rebase(AppState& state, std::string workspace, std::string onto) {
  git::Run run = fresh_run();
  // Conflicts are a successful answer, not an error: the list names the files, and a caller must
  // test whether it is empty to know that the rebase is done.
  auto conflicts = git::rebase_recorded(*state.engine, workspace, onto, run);
  wake_after(state, run);
  return answer_of(conflicts, [](const std::vector<std::string>& paths) { return Json(paths); });
}

Answer git_update_submodules(AppState& state, std::string workspace, std::vector<std::string> paths) {
  return on_checkout(state, workspace, [&](const qv_git::Repo& repo) {
    return answer_of(qv_client_core::track::submodules::update_submodules(repo.root().string(), paths), text_of);
  });
}

Answer git_push_repos(AppState& state, std::string workspace, std::string stream) {
  std::vector<std::string> paths;
  // Fills paths while the checkout is being taken, and the work lambda reads them afterwards. Both
  // capture the same local by reference, which holds because on_checkout runs them before it
  // returns.
  auto listed = [&](qv_client_core::Engine& engine) -> qv_client_core::EngineResult<void> {
    auto found = qv_client_core::track::stream_submodules(engine, stream);
    if (!found) return std::unexpected(found.error());
    paths = std::move(*found);
    return {};
  };
  return on_checkout(
      state, workspace, [&](const qv_git::Repo& repo) { return answer_of(git::push_repos(repo, paths), text_of); },
      listed);
}

// Names follow each handler's parameters after state. For git_squash that means message before
// target, although the library call takes them the other way round.
void add_git_commands(CommandTable& table) {
  table.add("git_last_commit", Runs::pool, {"workspace"}, &git_last_commit);
  table.add("git_commit_view", Runs::pool, {"workspace", "commit"}, &git_commit_view);
  table.add("branch_commits", Runs::pool, {"workspace", "target"}, &branch_commits);
  table.add("git_other_branch", Runs::pool, {"workspace", "branch"}, &git_other_branch);
  table.add("stream_submodule_branches", Runs::pool, {"workspace", "stream"}, &stream_submodule_branches);
  table.add("git_change", Runs::pool, {"workspace", "change", "stream"}, &git_change);
  // Hooks and signing may take long: the work runs on the pool, under the checkout's own lock.
  table.add("git_commit", Runs::pool, {"workspace", "message", "stream", "paths"}, &git_commit);
  table.add("git_commit_repos", Runs::pool, {"workspace", "message", "stream", "branch", "selections"},
            &git_commit_repos);
  table.add("git_amend", Runs::pool, {"workspace", "plan"}, &git_amend);
  table.add("git_undo_amend", Runs::pool, {"workspace", "amended", "was"}, &git_undo_amend);
  table.add("git_squash", Runs::pool, {"workspace", "message", "target"}, &git_squash);
  table.add("git_action", Runs::pool, {"workspace", "action", "branch", "from"}, &git_action);
  table.add("git_rebase", Runs::pool, {"workspace", "onto"}, &git_rebase);
  table.add("git_update_submodules", Runs::pool, {"workspace", "paths"}, &git_update_submodules);
  table.add("git_push_repos", Runs::pool, {"workspace", "stream"}, &git_push_repos);
}

}  // namespace quorvell::commands
