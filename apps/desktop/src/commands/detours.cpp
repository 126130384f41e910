/*
 * Folds turns of a stream into a detour, relabels, unfolds or redoes one, and compresses a stream
 * to a summary. Folding, redoing and compressing go through the hub; relabelling and unfolding are
 * engine calls made under its lock. Failures come back as the error's text.
 */
#include "commands/detours.hpp"

#include <utility>

#include "app_state.hpp"
#include "qv_client_core/review/detour.hpp"

namespace quorvell::commands {

namespace {

// For engine calls that yield nothing but success or an error.
Answer null_or(const qv_client_core::EngineResult<void>& done) {
  if (!done) return std::unexpected(done.error().text());
  return Json(nullptr);
}

}  // namespace

Answer fold_turns(AppState& state, std::string stream, std::vector<std::string> turns, std::optional<std::string> lesson) {
  auto folded = state.hub->fold_detour(stream, turns, lesson);
  if (!folded) return std::unexpected(folded.error().text());
  // Only the id is answered, not the whole record.
  return Json(folded->id);
}

Answer relabel_detour(AppState& state, std::string stream, std::string detour, std::string lesson) {
  auto engine = state.engine->lock();
  // The lock lives until the function returns, so it also covers the writing of this small answer.
  return null_or(qv_client_core::review::detour::relabel_detour(*engine, stream, detour, lesson, qv_client_core::now_ms()));
}

Answer unfold_detour(AppState& state, std::string stream, std::string detour) {
  auto engine = state.engine->lock();
  return null_or(qv_client_core::review::detour::unfold(*engine, stream, detour, qv_client_core::now_ms()));
}

Answer redo_detour(AppState& state, std::string stream, std::string detour, bool pitfalls) {
  // Called on the class with the hub's own handle as its first argument, unlike the member calls
  // around it.
  auto redone = qv_client_core::AgentHub::redo_detour(state.hub, stream, detour, pitfalls);
  if (!redone) return std::unexpected(redone.error().text());
  return Json(nullptr);
}

Answer compress_stream(AppState& state, std::string stream) {
  auto summary = state.hub->compress(stream);
  if (!summary) return std::unexpected(summary.error().text());
  return Json(std::move(*summary));
}

void add_detour_commands(CommandTable& table) {
  // The hub's operations run in the pool, the two short engine changes as tasks.
  table.add("compress_stream", Runs::pool, {"stream"}, &compress_stream);
  table.add("fold_turns", Runs::pool, {"stream", "turns", "lesson"}, &fold_turns);
  table.add("redo_detour", Runs::pool, {"stream", "detour", "pitfalls"}, &redo_detour);
  table.add("relabel_detour", Runs::task, {"stream", "detour", "lesson"}, &relabel_detour);
  table.add("unfold_detour", Runs::task, {"stream", "detour"}, &unfold_detour);
}

}  // namespace quorvell::commands
