/*
 * Passes the page's notices to the app's notice bus; without a bus, showing one is an error while
 * clearing still answers null.
 */
#include "commands/notices.hpp"

#include "notice_bus.hpp"

namespace quorvell::commands {

Answer show_notice(const App& app, std::string title, std::string body, std::optional<std::string> stream, bool keep) {
  if (!app.notices) return std::unexpected(std::string("desktop notices are not set up"));
  auto shown = app.notices->show(title, body, stream, keep);
  if (!shown) return std::unexpected(std::move(shown.error()));
  return Json(nullptr);
}

Answer clear_notices(const App& app, std::string stream) {
  // With no bus there is nothing on screen to clear, so that case is skipped in silence.
  if (app.notices) app.notices->clear(stream);
  return Json(nullptr);
}

void add_notice_commands(CommandTable& table) {
  table.add("clear_notices", Runs::task, {"stream"}, &clear_notices);
  table.add("show_notice", Runs::task, {"title", "body", "stream", "keep"}, &show_notice);
}

}  // namespace quorvell::commands
