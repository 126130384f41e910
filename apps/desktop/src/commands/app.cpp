#include "commands/app.hpp"

#include <cstdlib>

#include "app_state.hpp"
#include "startup.hpp"
#include "qv_model/utf8.hpp"

namespace quorvell::commands {
namespace {

bool runs_as_snap() {
  const char* name = std::getenv("SNAP_NAME");
  if (!name || !*name || !qv_model::utf8::valid(name)) return false;
  return std::getenv("SNAP") != nullptr;
}

}  // namespace

Answer app_version(const App& app) { return Json(app.version); }

Answer updated_by() { return runs_as_snap() ? Json("snap") : Json(nullptr); }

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
