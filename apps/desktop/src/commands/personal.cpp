/*
 * Reads or removes a stream's personal policy under the engine's lock.
 */
#include "commands/personal.hpp"

#include "app_state.hpp"
#include "qv_client_core/review/personal.hpp"

namespace quorvell::commands {

Answer personal_policy(AppState& state, std::string stream) {
  auto view = qv_client_core::review::personal::personal_policy(*state.engine->lock(), stream);
  if (!view) return std::unexpected(view.error().text());
  // The result has two layers: the outer one failed or not, as tested above, and the inner one is
  // empty when there is no policy, which is a null reply and no error.
  if (!*view) return Json(nullptr);
  return (*view)->to_json();
}

Answer remove_personal_policy(AppState& state, std::string stream) {
  auto removed = qv_client_core::review::personal::remove_personal_policy(*state.engine->lock(), stream);
  if (!removed) return std::unexpected(removed.error().text());
  wake_watch(state);
  return Json(nullptr);
}

void add_personal_commands(CommandTable& table) {
  table.add("personal_policy", Runs::at_once, {"stream"}, &personal_policy);
  table.add("remove_personal_policy", Runs::at_once, {"stream"}, &remove_personal_policy);
}

}  // namespace quorvell::commands
