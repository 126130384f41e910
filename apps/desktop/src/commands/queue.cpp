#include "commands/queue.hpp"

#include "app_state.hpp"

namespace quorvell::commands {

Answer queue_help(AppState& state) { return Json(state.engine->lock()->helps_queue()); }

Answer set_queue_help(AppState& state, bool on) {
  auto set = state.engine->lock()->set_helps_queue(on);
  if (!set) return std::unexpected(set.error().text());
  return Json(nullptr);
}

void add_queue_commands(CommandTable& table) {
  table.add("queue_help", Runs::at_once, {}, &queue_help);
  table.add("set_queue_help", Runs::at_once, {"on"}, &set_queue_help);
}

}  // namespace quorvell::commands
