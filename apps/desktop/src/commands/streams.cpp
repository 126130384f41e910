/*
 * Serves the stream page and the stream list: a command takes plain values from the page, asks the
 * engine, the hub or the track functions, and answers with JSON or the error's text. Direct work
 * on the engine goes through state.engine->lock(), either as a temporary that ends with its
 * statement or as a named guard held until the return. Calls to the hub are made without that
 * guard. Some of the commands that change streams go on to tell the sink or wake the watch, which
 * they do only after the change has succeeded.
 */
#include "commands/streams.hpp"

#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app_state.hpp"
#include "commands/projects.hpp"
#include "qv_client_core/account/access.hpp"
#include "qv_client_core/context/withhold.hpp"
#include "qv_client_core/engine/page.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_client_core/engine/removal.hpp"
#include "qv_client_core/engine/summary.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_client_core/engine/view.hpp"
#include "qv_client_core/history/branch_steps.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/checkouts.hpp"
#include "qv_client_core/track/workspace_state.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/process.hpp"
#include "qv_model/utf8.hpp"

namespace quorvell::commands {

Answer stream_events(AppState& state, std::string stream) {
  // The rendered list shares the engine's cache without needing the lock, so
  // it is written out after the lock is let go.
  auto events = state.engine->lock()->stream_events(stream);
  if (!events) return std::unexpected(events.error().text());
  Json list = Json::array();
  for (const auto& event : *events) list.push_back(qv_client_core::to_json(event));
  return list;
}

Answer stream_page(AppState& state, std::string stream, Json query) {
  // The query is parsed before the lock is taken, so a malformed one is answered without the
  // engine and is reported under the command's and the argument's name.
  auto read = qv_client_core::engine::page::read_query(query);
  if (!read) return std::unexpected(detail::bad_value("stream_page", "query", read.error()));
  auto page = state.engine->lock()->stream_page(stream, std::move(*read));
  if (!page) return std::unexpected(page.error().text());
  return qv_client_core::engine::page::to_json(*page);
}

Answer stream_busy(AppState& state, std::string stream) { return Json(state.hub->is_busy(stream)); }

Answer create_stream(AppState& state, std::string title, std::optional<std::string> repo) {
  // The view points into `repo`, which is this function's own copy and so outlives the engine
  // call. Without a repo it stays empty, which is not the same as a view of an empty string.
  std::optional<std::string_view> folder;
  if (repo) folder = *repo;
  auto engine = state.engine->lock();
  // The time is read once the lock is held, so events keep the order of their times.
  auto made = engine->create_stream(title, folder, qv_client_core::now_ms());
  if (!made) return std::unexpected(made.error().text());
  return qv_client_core::to_json(*made);
}

// Turns the page's three loose values into one typed start, so that the code after it need not
// look at the name again. It touches neither engine nor git.
std::expected<qv_client_core::engine::track::StreamStart, std::string> stream_start_named(
    const std::string& start, const std::optional<std::string>& branch, const std::optional<std::string>& from) {
  using qv_client_core::engine::track::StreamStart;
  if (start == "later") return StreamStart{StreamStart::Later{}};
  if (start == "current-branch") return StreamStart{StreamStart::CurrentBranch{}};
  // Both values must be present, though they may be empty strings here. With branch "fix" and no
  // start point the test fails and falls through to the last line, giving "unknown start
  // new-branch".
  if (start == "new-branch" && branch && from) return StreamStart{StreamStart::NewBranch{*branch, *from}};
  return std::unexpected("unknown start " + start);
}

Answer start_stream(AppState& state, std::string workspace, std::string title, std::string start,
                    std::optional<std::string> branch, std::optional<std::string> from) {
  // A name the page does not know is answered before the engine or git is asked anything.
  auto named = stream_start_named(start, branch, from);
  if (!named) return std::unexpected(std::move(named.error()));
  // unknown_workspace hands back a text when it refuses and nothing when it accepts. It is asked
  // before this function takes the engine lock.
  if (auto refused = unknown_workspace(state, qv_model::utf8::trim(workspace))) return std::unexpected(*refused);
  auto made = qv_client_core::track::create_stream_on(*state.engine->lock(), workspace, title, *named, qv_client_core::now_ms());
  if (!made) return std::unexpected(made.error().text());
  // The guard was a temporary of the statement that made the stream, so the engine is free again
  // here. A failed start has already returned and wakes nothing.
  wake_watch(state);
  return qv_client_core::to_json(*made);
}

// What is wrong with a branch name as the user types it: in the open checkout,
// or, without one, only by git's rules.
Answer new_branch_problem(AppState& state, std::optional<std::string> workspace, std::string branch) {
  // Two layers: the outer result fails when git itself could not answer, and the optional inside
  // holds what is wrong with the name, or nothing when the name will do. Both branches below
  // assign it before it is read.
  qv_git::Result<std::optional<std::string>> problem;
  if (workspace) {
    if (auto refused = unknown_workspace(state, *workspace)) return std::unexpected(*refused);
    auto repo = qv_git::Repo::open(*workspace);
    if (!repo) return std::unexpected("git: " + repo.error().text());
    problem = qv_client_core::track::workspace::new_branch_problem(*repo, branch);
  } else {
    problem = qv_git::ops::branch_name_problem(qv_model::utf8::trim(branch));
  }
  if (!problem) return std::unexpected("git: " + problem.error().text());
  // A bad name is a successful answer, not an error: {"problem": "..."} with the reason, or
  // {"problem": null} when there is none. Only a refused workspace or a failure of git takes the
  // error side.
  return Json{{"problem", *problem ? Json(**problem) : Json(nullptr)}};
}

Answer start_stream_in_checkout(AppState& state, std::string project, std::string path, std::string title,
                                std::optional<std::string> branch) {
  std::optional<std::string_view> wanted;
  if (branch) wanted = *branch;
  // The named guard lives until the return, so the stream is made, and its result turned into
  // JSON, within one hold of the lock.
  auto engine = state.engine->lock();
  auto made = qv_client_core::track::start_stream_in_checkout(*engine, project, path, title, wanted, qv_client_core::now_ms());
  if (!made) return std::unexpected(made.error().text());
  return qv_client_core::to_json(*made);
}

Answer new_stream_from(AppState& state, std::string stream, std::string workspace) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  // The hub takes the engine lock itself and lets it go while the summarizer writes.
  auto made = state.hub->new_stream_from(stream, workspace);
  if (!made) return std::unexpected(made.error().text());
  return qv_client_core::to_json(*made);
}

Answer start_stream_in_folder(AppState& state, std::string path, std::string title, std::optional<std::string> branch) {
  std::optional<std::string_view> wanted;
  if (branch) wanted = *branch;
  auto started = qv_client_core::track::start_stream_in_folder(*state.engine->lock(), path, title, wanted, qv_client_core::now_ms());
  if (!started) return std::unexpected(started.error().text());
  // By now the lock taken for the call above is released, as the guard ended with that statement.
  wake_watch(state);
  return qv_client_core::engine::project::to_json(*started);
}

namespace {

// The sink is never called with the engine held, so the changes are told once it is let go.
void tell_changed(AppState& state, std::initializer_list<std::string_view> streams) {
  // Without a sink there is nobody to tell, and the command that called this still succeeds.
  if (!state.sink) return;
  // The list holds views into the caller's strings, so each id is copied into a string of its own
  // for the sink. The views need to last only for this call.
  for (std::string_view stream : streams) state.sink->stream_changed(std::string(stream));
}

}  // namespace

// Makes the step through the hub first; telling, waking and carrying the reviewers follow only
// when that worked, and none of them can turn the made step into an error.
Answer next_step(AppState& state, std::string stream, std::string title, bool summary, std::optional<std::string> agent) {
  auto made = state.hub->next_step(stream, title, summary, agent);
  if (!made) return std::unexpected(made.error().text());
  // Both ends are told: the stream that was gone on from and the new one.
  tell_changed(state, {stream, made->id});
  wake_watch(state);
  // Reviewers are carried over the network, so nobody waits for it and its answer reaches nobody.
  try {
    // The thread gets its own copies of the engine handle and both ids, because it may still run
    // after this function has returned. Capturing `stream` or `made` by reference would leave it
    // reading destroyed objects.
    std::thread([engine = state.engine, earlier = stream, later = made->id] {
      (void)qv_client_core::account::carry_reviewers(*engine, earlier, later);
    }).detach();
  } catch (const std::system_error&) {
    // The step is made all the same: it goes without the earlier step's
    // reviewers, as when carrying them fails.
  }
  return qv_client_core::to_json(*made);
}

Answer explain_change(AppState& state, std::string stream, std::string target, std::string question) {
  auto answer = state.hub->explain_change(stream, target, question);
  if (!answer) return std::unexpected(answer.error().text());
  return Json(*answer);
}

Answer take_branch(AppState& state, std::string stream) {
  // The guard is a temporary of the initializer and is gone before the condition is tested, so the
  // sink and the watch below are reached with the engine free. Naming the guard in this function
  // would hold the lock across both.
  if (auto taken = qv_client_core::history::branch_steps::take_branch(*state.engine->lock(), stream, qv_client_core::now_ms()); !taken) {
    return std::unexpected(taken.error().text());
  }
  tell_changed(state, {stream});
  wake_watch(state);
  return Json(nullptr);
}

Answer join_steps(AppState& state, std::string earlier, std::string later) {
  // The order of the two ids carries the meaning: the first becomes the earlier step, so swapping
  // them asks for the opposite link. As in take_branch, the lock ends with the initializer.
  if (auto joined = qv_client_core::history::branch_steps::join_steps(*state.engine->lock(), earlier, later, qv_client_core::now_ms()); !joined) {
    return std::unexpected(joined.error().text());
  }
  tell_changed(state, {earlier, later});
  wake_watch(state);
  return Json(nullptr);
}

Answer list_streams(AppState& state) {
  // The summaries are taken in one short hold and turned into JSON after it, so a long list does
  // not keep the engine from others. With no streams the answer is [].
  auto streams = state.engine->lock()->streams();
  Json list = Json::array();
  for (const auto& summary : streams) list.push_back(qv_client_core::to_json(summary));
  return list;
}

Answer rename_stream(AppState& state, std::string stream, std::string title) {
  // Taking the lock in a statement of its own makes sure that now_ms is read while it is held, as
  // in create_stream. move_stream and post_chat keep the same order; folding the guard into the
  // call would leave it open which of the two comes first.
  auto engine = state.engine->lock();
  auto renamed = engine->rename_stream(stream, title, qv_client_core::now_ms());
  if (!renamed) return std::unexpected(renamed.error().text());
  return qv_client_core::to_json(*renamed);
}

Answer move_stream(AppState& state, std::string stream, std::string workspace) {
  // Checked before the guard below exists, so a refused workspace never waits for the engine on
  // this function's account.
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  auto engine = state.engine->lock();
  auto moved = qv_client_core::track::move_stream(*engine, stream, workspace, qv_client_core::now_ms());
  if (!moved) return std::unexpected(moved.error().text());
  return qv_client_core::to_json(*moved);
}

Answer set_hidden(AppState& state, std::string stream, bool hidden) {
  auto marked = state.engine->lock()->set_hidden(stream, hidden);
  if (!marked) return std::unexpected(marked.error().text());
  return Json(nullptr);
}

// A reading at one moment: the lock is let go before the answer reaches the page, so the stream
// can change before remove_stream is called. That command reports what it touched itself.
Answer stream_removal(AppState& state, std::string stream) {
  auto removal = state.engine->lock()->removal(stream);
  if (!removal) return std::unexpected(removal.error().text());
  return qv_client_core::to_json(*removal);
}

Answer remove_stream(AppState& state, std::string stream) {
  // The hub asks whether the agent works before it takes the engine lock.
  auto removed = state.hub->remove_stream(stream);
  if (!removed) return std::unexpected(removed.error().text());
  return qv_client_core::to_json(*removed);
}

// The JSON is built within the same statement as the temporary guard, so it has its own text
// before the lock is let go.
Answer local_user_name(AppState& state) { return Json(state.engine->lock()->author()); }

Answer post_chat(AppState& state, std::string stream, std::string body) {
  auto engine = state.engine->lock();
  auto posted = engine->post_chat(stream, body, qv_client_core::now_ms());
  if (!posted) return std::unexpected(posted.error().text());
  return qv_client_core::to_json(*posted);
}

Answer open_url(std::string url) {
  // Only web links: a file or another scheme would have xdg-open run whatever handles it.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return std::unexpected(std::string("only web links open"));
  // The opener shares this program's own input and output streams, so there are no pipes to read
  // or close for it.
  qv_git::process::Command command{.program = "xdg-open",
                                   .stdin_ = qv_git::process::Stdio::inherit,
                                   .stdout_ = qv_git::process::Stdio::inherit,
                                   .stderr_ = qv_git::process::Stdio::inherit};
  command.arg(url);
  auto started = qv_git::process::spawn(command);
  // Reports only an opener that could not be started, for example when xdg-open is not installed.
  // One that starts and then fails goes unreported, since its exit is waited for on another thread
  // and dropped.
  if (!started) return std::unexpected("cannot open " + url + ": " + qv_git::process::describe(started.error()));
  // Nobody waits for the opener's answer, but it is reaped so that it leaves no zombie.
  std::thread([child = std::move(*started)]() mutable { (void)child.wait(); }).detach();
  return Json(nullptr);
}

Answer share_preview(AppState& state, std::string stream) {
  auto findings = qv_client_core::context::withhold::share_preview(*state.engine->lock(), stream);
  if (!findings) return std::unexpected(findings.error().text());
  // No findings give an empty array, which the page can tell from a failed search, as that is an
  // error.
  Json answer = Json::array();
  for (const qv_client_core::context::withhold::Finding& finding : *findings) answer.push_back(qv_client_core::context::withhold::to_json(finding));
  return answer;
}

// The argument names stand in the order of the function's parameters after `state`, so a parameter
// added or moved there has to be added or moved here too. The command names share one table with
// the other groups and must differ from theirs.
void add_stream_commands(CommandTable& table) {
  table.add("create_stream", Runs::task, {"title", "repo"}, &create_stream);
  table.add("explain_change", Runs::pool, {"stream", "target", "question"}, &explain_change);
  table.add("join_steps", Runs::pool, {"earlier", "later"}, &join_steps);
  table.add("list_streams", Runs::task, {}, &list_streams);
  table.add("local_user_name", Runs::task, {}, &local_user_name);
  table.add("move_stream", Runs::task, {"stream", "workspace"}, &move_stream);
  table.add("new_branch_problem", Runs::pool, {"workspace", "branch"}, &new_branch_problem);
  table.add("new_stream_from", Runs::pool, {"stream", "workspace"}, &new_stream_from);
  table.add("next_step", Runs::pool, {"stream", "title", "summary", "agent"}, &next_step);
  table.add("open_url", Runs::task, {"url"}, &open_url);
  table.add("post_chat", Runs::task, {"stream", "body"}, &post_chat);
  table.add("remove_stream", Runs::pool, {"stream"}, &remove_stream);
  table.add("rename_stream", Runs::task, {"stream", "title"}, &rename_stream);
  table.add("set_hidden", Runs::task, {"stream", "hidden"}, &set_hidden);
  table.add("share_preview", Runs::task, {"stream"}, &share_preview);
  table.add("start_stream", Runs::pool, {"workspace", "title", "start", "branch", "from"}, &start_stream);
  table.add("start_stream_in_checkout", Runs::task, {"project", "path", "title", "branch"}, &start_stream_in_checkout);
  table.add("start_stream_in_folder", Runs::pool, {"path", "title", "branch"}, &start_stream_in_folder);
  table.add("stream_busy", Runs::task, {"stream"}, &stream_busy);
  table.add("stream_events", Runs::task, {"stream"}, &stream_events);
  table.add("stream_page", Runs::task, {"stream", "query"}, &stream_page);
  table.add("stream_removal", Runs::task, {"stream"}, &stream_removal);
  table.add("take_branch", Runs::pool, {"stream"}, &take_branch);
}

}  // namespace quorvell::commands
