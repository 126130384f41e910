#include "commands/architecture.hpp"

#include "app_state.hpp"
#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/prefill.hpp"

namespace quorvell::commands {

namespace architecture = qv_client_core::architecture;

Answer prefill_architecture(AppState& state, std::string stream) {
  architecture::read_ahead().ask(state.engine, std::move(stream));
  return Json(nullptr);
}

Answer architecture_progress(AppState&) {
  return Json::parse(architecture::progress_json(architecture::reading_progress()));
}

void add_architecture_commands(CommandTable& table) {
  table.add("prefill_architecture", Runs::at_once, {"stream"}, &prefill_architecture);
  table.add("architecture_progress", Runs::at_once, {}, &architecture_progress);
}

}  // namespace quorvell::commands
