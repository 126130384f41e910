/*
 * Opens, clones, lists and forgets projects and their checkouts, and reports the git state of a
 * checkout. Handlers pass the request to the client core, then turn a failure into an error and a
 * success into JSON. The two state commands keep a fixed order: an unknown folder is refused, the
 * folder is marked as looked at, and only then is it read. Short calls lock the engine for one
 * statement, while cloning, adopting and the state commands' reads are handed the engine unlocked.
 * Where a sink exists, it carries progress and changed streams to the window.
 */
#include "commands/projects.hpp"

#include <utility>

#include "app_state.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_client_core/track/checkout.hpp"
#include "qv_client_core/track/checkout_status.hpp"
#include "qv_client_core/track/checkouts.hpp"
#include "qv_client_core/track/git_work.hpp"
#include "qv_client_core/track/observe.hpp"
#include "qv_client_core/track/seen_late.hpp"
#include "qv_client_core/track/workspace_state.hpp"
#include "qv_model/utf8.hpp"

namespace quorvell::commands {
namespace {

// A folder that is no git checkout is told apart: the page offers to start a stream in it instead.
CommandError opening_error(const qv_client_core::EngineError& error) {
  if (error.kind() == qv_client_core::EngineError::Kind::NotAWorktree) {
    return {CommandError::Kind::NotAWorktree, error.text()};
  }
  // Any other error goes out as its text alone, without the kind that makes the page offer a new
  // stream.
  return error.text();
}

}  // namespace

// The lookup's error becomes the value, so callers refuse when the result is filled and go on when
// it is empty.
std::optional<std::string> unknown_workspace(AppState& state, std::string_view workspace) {
  auto known = qv_client_core::track::git::known_checkout(*state.engine->lock(), workspace);
  if (!known) return known.error().text();
  return std::nullopt;
}

void looked_at(AppState& state, std::string_view workspace) {
  // Looked up again even after a caller's own check, because the late-seen record is asked by the
  // checkout's top folder and not by the folder inside it. An unknown folder ends here without an
  // error.
  auto top = qv_client_core::track::git::known_checkout(*state.engine->lock(), workspace);
  // The watcher is woken only when the record answers true, so looking at other checkouts does not
  // start a pass.
  if (top && qv_client_core::track::seen_late().looked_at(*top)) wake_watch(state);
}

Answer list_projects(AppState& state) {
  auto projects = state.engine->lock()->projects();
  if (!projects) return std::unexpected(projects.error().text());
  // No projects gives an empty array, not null.
  Json list = Json::array();
  for (const auto& project : *projects) list.push_back(qv_client_core::engine::project::to_json(project));
  return list;
}

Answer open_workspace(AppState& state, std::string path) {
  // The named guard keeps the engine locked until the function returns, through the conversion of
  // the result as well.
  auto engine = state.engine->lock();
  auto opened = engine->open_workspace(path, qv_client_core::now_ms());
  // Goes through `opening_error` and not plain text, because the page treats a folder outside git
  // differently.
  if (!opened) return std::unexpected(opening_error(opened.error()));
  return qv_client_core::engine::project::to_json(*opened);
}

Answer forget_workspace(AppState& state, std::string path) {
  auto forgotten = state.engine->lock()->forget_workspace(path);
  if (!forgotten) return std::unexpected(forgotten.error().text());
  return Json(nullptr);
}

Answer forget_project(AppState& state, std::string project) {
  auto forgotten = state.engine->lock()->forget_project(project);
  if (!forgotten) return std::unexpected(forgotten.error().text());
  return Json(nullptr);
}

Answer start_project(AppState& state, std::string path, bool create) {
  // Git makes the repository and its first commit with the engine held.
  auto engine = state.engine->lock();
  auto started = engine->start_project(path, create, qv_client_core::now_ms());
  if (!started) return std::unexpected(started.error().text());
  return qv_client_core::engine::project::to_json(*started);
}

Answer set_projects_dir(AppState& state, std::string dir) {
  auto stored = qv_client_core::track::set_projects_dir(*state.engine->lock(), dir);
  if (!stored) return std::unexpected(stored.error().text());
  return Json(nullptr);
}

Answer workspace_state(AppState& state, std::string workspace) {
  // A view into `workspace`, so that string must stay unchanged while `folder` is in use.
  const std::string_view folder = qv_model::utf8::trim(workspace);
  if (auto refused = unknown_workspace(state, folder)) return std::unexpected(*refused);
  // Comes after the refusal and before the look, so the watcher's pass is asked for even if the
  // look then fails.
  looked_at(state, folder);
  // A commit under way in the checkout is waited for, so the state shown holds it.
  auto looked = qv_client_core::track::observe_when_free(*state.engine, folder, qv_client_core::now_ms());
  if (!looked) return std::unexpected(looked.error().text());
  // The lock is released by now: the streams the look changed are told.
  if (state.sink) {
    // `looked` holds a pair: the state for the reply, and the streams this look changed. With two
    // streams in it the sink is called twice; with none, not at all.
    for (const std::string& stream : looked->second) state.sink->stream_changed(stream);
  }
  return qv_client_core::track::workspace::to_json(looked->first);
}

Answer workspace_status(AppState& state, std::string workspace) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  // Marks the checkout as `workspace_state` does, but no streams are told from here: the status is
  // the whole result.
  looked_at(state, workspace);
  auto status = qv_client_core::track::workspace::checkout_status(state.engine, workspace);
  if (!status) return std::unexpected(status.error().text());
  return qv_client_core::track::workspace::to_json(*status);
}

Answer project_source(AppState& state, std::string stream) {
  // The engine is held only for this statement; the reply is built once it is free.
  auto source = qv_client_core::track::checkout::project_source(*state.engine->lock(), stream);
  if (!source) return std::unexpected(source.error().text());
  return qv_client_core::track::checkout::to_json(*source);
}

Answer checkout_place(AppState& state, std::string project) {
  auto place = qv_client_core::track::checkout::checkout_place(*state.engine->lock(), project);
  if (!place) return std::unexpected(place.error().text());
  return qv_client_core::track::checkout::to_json(*place);
}

Answer get_project(AppState& state, std::string stream, std::string url, std::string dest, bool submodules,
                   bool checkout_branch) {
  // Each line goes to the window as it comes, from this worker, with the engine not held.
  auto progress = [&](const std::string& line) {
    // Captures by reference, so the callback is good only during this call. Without a sink the
    // lines are dropped and the clone goes on.
    if (state.sink) state.sink->checkout_progress(stream, line);
  };
  auto got = qv_client_core::track::checkout::get_project(*state.engine, stream, url, dest, submodules, checkout_branch,
                                                   progress);
  if (!got) return std::unexpected(got.error().text());
  // The watcher looks at the new checkout at once.
  if (state.sink) {
    // Only a finished clone gets this far. The watcher itself may be absent even when there is a
    // sink, hence the second test.
    if (auto watch = state.sink->watch.get()) watch->wake();
  }
  return qv_client_core::track::checkout::to_json(*got);
}

Answer use_checkout(AppState& state, std::string stream, std::string path) {
  auto top = qv_client_core::track::checkout::use_checkout(*state.engine, stream, path);
  if (!top) return std::unexpected(top.error().text());
  return Json(*top);
}

// The listed names are the request's fields in the order of the handler's parameters after
// `state`, so the two must change together. The commands marked `task` each make one call on the
// locked engine; `pool` takes the others, and also `start_project`, whose git work happens under
// the lock.
void add_project_commands(CommandTable& table) {
  table.add("checkout_place", Runs::task, {"project"}, &checkout_place);
  table.add("forget_project", Runs::task, {"project"}, &forget_project);
  table.add("forget_workspace", Runs::task, {"path"}, &forget_workspace);
  table.add("get_project", Runs::pool, {"stream", "url", "dest", "submodules", "checkoutBranch"}, &get_project);
  table.add("list_projects", Runs::task, {}, &list_projects);
  table.add("open_workspace", Runs::task, {"path"}, &open_workspace);
  table.add("project_source", Runs::task, {"stream"}, &project_source);
  table.add("set_projects_dir", Runs::task, {"dir"}, &set_projects_dir);
  table.add("start_project", Runs::pool, {"path", "create"}, &start_project);
  table.add("use_checkout", Runs::pool, {"stream", "path"}, &use_checkout);
  table.add("workspace_state", Runs::pool, {"workspace"}, &workspace_state);
  table.add("workspace_status", Runs::pool, {"workspace"}, &workspace_status);
}

}  // namespace quorvell::commands
