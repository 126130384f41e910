/*
 * Plans, starts and carries out the landing of a stream, and keeps its place in the merge queue.
 * Each handler makes its call into the landing code, returns the error text if that fails, and
 * only after a success wakes the services that must notice the change. The queue commands share
 * one conversion, so they all answer with the queue's listing.
 */
#include "commands/landing.hpp"

#include <utility>

#include "app_state.hpp"
#include "qv_client_core/land/autoland.hpp"
#include "qv_client_core/land/direct.hpp"
#include "qv_client_core/land/queue/queue.hpp"

namespace quorvell::commands {

Answer land_plan(AppState& state, std::string stream) {
  auto plan = qv_client_core::land::land_plan(*state.engine, stream);
  if (!plan) return std::unexpected(plan.error().text());
  return qv_client_core::land::to_json(*plan);
}

Answer land_stream(AppState& state, std::string stream, bool switch_after) {
  auto landed = qv_client_core::land::land(*state.engine, stream, switch_after);
  if (!landed) return std::unexpected(landed.error().text());
  // Reached only after a landing that went through; a failed one has returned above and wakes
  // nothing.
  wake_sync(state);
  wake_watch(state);
  return qv_client_core::land::to_json(*landed);
}

Answer land_when_ready(AppState& state, std::string stream, bool on, bool switch_after) {
  // The engine is locked only while this initialiser runs, so the sink below is told with the
  // engine free.
  if (auto set = qv_client_core::land::autoland::set_land_intent(*state.engine->lock(), stream, on, switch_after); !set) {
    return std::unexpected(set.error().text());
  }
  state.hub->sink()->stream_changed(stream);
  return Json(nullptr);
}

Answer start_landing(AppState& state, std::string stream) {
  // Two steps can fail: building the run, and handing it to the hub, which takes it by move. Null
  // therefore means started, not landed.
  auto run = qv_client_core::land::landing_run(*state.engine, stream);
  if (!run) return std::unexpected(run.error().text());
  auto started = qv_client_core::AgentHub::start_check(state.hub, stream, std::move(*run), qv_client_core::land::check_ends());
  if (!started) return std::unexpected(started.error().text());
  return Json(nullptr);
}

Answer rebase_stream(AppState& state, std::string stream) {
  auto conflicts = qv_client_core::land::rebase_for_landing(*state.engine, stream);
  // Conflicts are a successful answer. A list of two files still wakes the sync and reaches the
  // page as an array; only a rebase that could not be done is an error.
  if (!conflicts) return std::unexpected(conflicts.error().text());
  wake_sync(state);
  return Json(*conflicts);
}

namespace {

Answer listing_of(qv_client_core::engine::sync::SyncResult<qv_sync::wire::QueueListing> listing) {
  if (!listing) return std::unexpected(listing.error().text());
  return Json(listing->to_json());
}

}  // namespace

Answer queue_listing(AppState& state, std::string stream) {
  return listing_of(qv_client_core::land::queue::queue_listing(*state.engine, stream));
}

Answer enqueue_stream(AppState& state, std::string stream) {
  auto listing = qv_client_core::land::queue::enqueue(*state.engine, stream);
  // Must stay before the move: after it, `listing` no longer holds a value to rely on.
  if (listing) wake_queue(state);
  return listing_of(std::move(listing));
}

Answer leave_queue(AppState& state, std::string stream) {
  // Built in its own statement, so the lock taken for the author's name is gone before the queue
  // call gets the engine. Author "Sam" gives "Sam took it out of the queue."
  std::string reason = state.engine->lock()->author() + " took it out of the queue.";
  auto listing = qv_client_core::land::queue::leave_queue(*state.engine, stream, std::move(reason));
  if (listing) wake_queue(state);
  return listing_of(std::move(listing));
}

void add_landing_commands(CommandTable& table) {
  table.add("enqueue_stream", Runs::pool, {"stream"}, &enqueue_stream);
  table.add("leave_queue", Runs::pool, {"stream"}, &leave_queue);
  table.add("queue_listing", Runs::pool, {"stream"}, &queue_listing);
  table.add("land_plan", Runs::pool, {"stream"}, &land_plan);
  table.add("land_stream", Runs::pool, {"stream", "switchAfter"}, &land_stream);
  table.add("land_when_ready", Runs::pool, {"stream", "on", "switchAfter"}, &land_when_ready);
  table.add("rebase_stream", Runs::pool, {"stream"}, &rebase_stream);
  table.add("start_landing", Runs::pool, {"stream"}, &start_landing);
}

}  // namespace quorvell::commands
