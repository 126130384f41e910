/*
 * Reports and records reviews, starts the agent's check and conflict runs, and changes who reviews
 * a stream. Both kinds of run are built under the engine's lock and then pass through one helper
 * that hands them to the hub, so a null reply means the run has started, not that it is done.
 * Changing reviewers is the one command here that syncs first, and its steps must keep their
 * order.
 */
#include "commands/review.hpp"

#include <utility>

#include "app_state.hpp"
#include "qv_client_core/account/access.hpp"
#include "qv_client_core/land/direct.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/pass.hpp"

namespace quorvell::commands {

namespace {

// Hands the run to the hub once the engine is let go; the turn's progress reaches the window as its events.
Answer start(AppState& state, const std::string& stream, qv_client_core::EngineResult<qv_client_core::review::CheckRun> run) {
  // Takes the result unopened, so that callers need not test for a run that could not be built.
  if (!run) return std::unexpected(run.error().text());
  auto started = qv_client_core::AgentHub::start_check(state.hub, stream, std::move(*run), qv_client_core::land::check_ends());
  if (!started) return std::unexpected(started.error().text());
  return Json(nullptr);
}

}  // namespace

Answer review_status(AppState& state, std::string stream) {
  auto status = qv_client_core::review::review_status(*state.engine->lock(), stream, qv_client_core::now_ms());
  if (!status) return std::unexpected(status.error().text());
  return qv_client_core::review::to_json(*status);
}

Answer review_stream(AppState& state, std::string stream, std::string verdict, std::optional<std::string> note) {
  std::uint64_t now = qv_client_core::now_ms();
  // The view points into `note`, which lives until the function returns. A missing note stays
  // missing and is not turned into an empty one.
  auto status = qv_client_core::review::review(*state.engine->lock(), stream, verdict, note ? std::optional<std::string_view>(*note) : std::nullopt, now);
  if (!status) return std::unexpected(status.error().text());
  state.hub->sink()->stream_changed(stream);
  return qv_client_core::review::to_json(*status);
}

Answer run_check(AppState& state, std::string stream, std::string check) {
  auto run = qv_client_core::review::check_run(*state.engine->lock(), stream, check);
  // Set before the run is moved away, and only if there is one; a failed build passes on to
  // `start`, which reports it.
  if (run) run->by_hand = true;
  return start(state, stream, std::move(run));
}

Answer resolve_conflicts(AppState& state, std::string stream, std::vector<std::string> files) {
  // The lock ends with this statement, so the hub is called with the engine free.
  auto run = qv_client_core::review::resolve_run(*state.engine->lock(), stream, files);
  return start(state, stream, std::move(run));
}

Answer set_reviewers(AppState& state, std::string stream, std::vector<std::string> invite, std::vector<std::string> uninvite) {
  // The server must hold the stream and its events before its access changes,
  // and the stream goes up for review only once the server took the invitation.
  if (auto synced = qv_client_core::sync::sync_once(*state.engine); !synced) {
    return std::unexpected(synced.error().text());
  }
  // Must be read before `invite` is moved into the call below, after which its contents can no
  // longer be relied on.
  const bool inviting = !invite.empty();
  auto changed = qv_client_core::account::change_access(
      *state.engine, stream, {.visibility = std::nullopt, .invite = std::move(invite), .uninvite = std::move(uninvite)});
  if (!changed) return std::unexpected(changed.error().text());
  // With only removals, say no one invited and one person uninvited, the access changes but no
  // review is asked for.
  if (inviting) {
    if (auto asked = qv_client_core::review::ask_review(*state.engine->lock(), stream, qv_client_core::now_ms()); !asked) {
      return std::unexpected(asked.error().text());
    }
  }
  // Reached only when each step before it succeeded.
  state.hub->sink()->stream_changed(stream);
  return Json(nullptr);
}

void add_review_commands(CommandTable& table) {
  table.add("resolve_conflicts", Runs::task, {"stream", "files"}, &resolve_conflicts);
  table.add("review_status", Runs::task, {"stream"}, &review_status);
  table.add("review_stream", Runs::task, {"stream", "verdict", "note"}, &review_stream);
  table.add("run_check", Runs::task, {"stream", "check"}, &run_check);
  // On the pool, unlike the others, since it syncs and changes access on the server before it
  // answers.
  table.add("set_reviewers", Runs::pool, {"stream", "invite", "uninvite"}, &set_reviewers);
}

}  // namespace quorvell::commands
