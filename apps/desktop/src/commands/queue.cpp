/*
 * Reads and stores whether this computer helps the merge queue, each in one call on the locked
 * engine.
 */
#include "commands/queue.hpp"
#include "qv_client_core/queue_service/help.hpp"

#include "app_state.hpp"

namespace quorvell::commands {

// Reading yields a plain value with no error to check, unlike storing it below.
Answer queue_help(AppState& state) { return Json(qv_client_core::queue_service::helps_queue(*state.engine->lock())); }

Answer set_queue_help(AppState& state, bool on) {
  auto set = qv_client_core::queue_service::set_helps_queue(*state.engine->lock(), on);
  if (!set) return std::unexpected(set.error().text());
  return Json(nullptr);
}

void add_queue_commands(CommandTable& table) {
  table.add("queue_help", Runs::at_once, {}, &queue_help);
  table.add("set_queue_help", Runs::at_once, {"on"}, &set_queue_help);
}

}  // namespace quorvell::commands
