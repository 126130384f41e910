/*
 * Answers what the window asks about the running program, and reads the files on the clipboard.
 * Most answers are small lookups that run at once; the clipboard waits on the main loop and so
 * runs in the pool.
 */
#include "commands/app.hpp"

#include "app_state.hpp"
#include "clipboard.hpp"
#include "qv_model/utf8.hpp"
#include "startup.hpp"

namespace quorvell::commands {

Answer app_version(const App& app) { return Json(app.version); }

Answer updated_by() {
  // Only whether a snap name exists counts; the name itself is not answered.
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
  // Both ways out are errors: returning from the restart at all means there is a reason to tell.
  return std::unexpected(app.restart());
}

Answer clipboard_files() {
  // Must not run on the main loop, since the wait would then hold up the very work it waits for.
  // An empty result means no answer came, which differs from a failed read below.
  auto held = clipboard::wait_for(&clipboard::start_on_main_loop);
  if (!held) return std::unexpected(std::string(clipboard::kNoAnswer));
  auto read = held->read();
  if (!read) return std::unexpected(std::move(read.error()));
  Json files = Json::array();
  for (const auto& file : *read) files.push_back(clipboard::to_json(file));
  return files;
}

void add_app_commands(CommandTable& table) {
  table.add("app_version", Runs::at_once, {}, &app_version);
  table.add("updated_by", Runs::at_once, {}, &updated_by);
  table.add("startup_problems", Runs::at_once, {}, &startup_problems);
  table.add("relay_path_of", Runs::at_once, {}, &relay_path_of);
  table.add("restart_app", Runs::at_once, {}, &restart_app);
  table.add("clipboard_files", Runs::pool, {}, &clipboard_files);
}

}  // namespace quorvell::commands
