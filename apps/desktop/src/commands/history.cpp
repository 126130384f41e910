#include "commands/history.hpp"

#include "app_state.hpp"
#include "qv_client_core/history/page.hpp"

namespace quorvell::commands {

namespace history = qv_client_core::history;

Answer history_page(AppState& state, std::string workspace, Json query) {
  auto read = history::read_query(query);
  if (!read) return std::unexpected(detail::bad_value("history_page", "query", read.error()));
  auto page = history::history(state.engine, workspace, *read);
  if (!page) return std::unexpected(page.error().text());
  return history::to_json(*page);
}

void add_history_commands(CommandTable& table) {
  table.add("history_page", Runs::pool, {"workspace", "query"}, &history_page);
}

}  // namespace quorvell::commands
