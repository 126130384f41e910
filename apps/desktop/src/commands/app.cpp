#include "commands/app.hpp"

#include "app_state.hpp"
#include "qv_model/utf8.hpp"
#include "startup.hpp"

namespace quorvell::commands {

Answer app_version(const App& app) { return Json(app.version); }

Answer updated_by() {
  return startup::snap_name(startup::Environment::of_process()) ? Json("snap") : Json(nullptr);
}

Answer startup_problems(AppState& state) { return Json(state.startup_problems); }

Answer relay_path_of() {
  auto relay = startup::relay();
  if (!relay) return Json(nullptr);
  return Json(qv_model::utf8::lossy(relay->native()));
}

Answer restart_app(const App& app) {
  if (!app.restart) return std::unexpected(std::string("this window cannot restart the app"));
  return std::unexpected(app.restart());
}

void add_app_commands(CommandTable& table) {
  table.add("app_version", Runs::at_once, {}, &app_version);
  table.add("updated_by", Runs::at_once, {}, &updated_by);
  table.add("startup_problems", Runs::at_once, {}, &startup_problems);
  table.add("relay_path_of", Runs::at_once, {}, &relay_path_of);
  table.add("restart_app", Runs::at_once, {}, &restart_app);
}

}  // namespace quorvell::commands
