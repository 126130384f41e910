/*
 * Answers two questions about the past: a page of a workspace's history, and why a line of a file
 * is there. Both pass the engine itself, unlocked, together with json_exchange to the history
 * library.
 */
#include "commands/history.hpp"

#include <algorithm>
#include <limits>

#include "app_state.hpp"
#include "commands/projects.hpp"
#include "qv_client_core/history/page.hpp"
#include "qv_client_core/history/why.hpp"
#include "qv_client_core/sync/client.hpp"

namespace quorvell::commands {

namespace history = qv_client_core::history;

// The query is checked before the workspace, so a malformed one is reported as a bad value of this
// command even when the workspace is unknown too.
Answer history_page(AppState& state, std::string workspace, Json query) {
  auto read = history::read_query(query);
  if (!read) return std::unexpected(detail::bad_value("history_page", "query", read.error()));
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  auto page = history::history(state.engine, workspace, *read, qv_client_core::sync::json_exchange);
  if (!page) return std::unexpected(page.error().text());
  return history::to_json(*page);
}

// The line is capped before it is narrowed to 32 bits: 4294967296 becomes 4294967295, where a bare
// cast would wrap it to 0 and point at the file's start.
Answer why_line(AppState& state, std::string stream, std::string path, std::uint64_t line, std::string text,
                std::optional<std::string> submodule) {
  // Only the nearest equal line is looked for, so a number past any file's end picks the last one.
  auto number = static_cast<std::uint32_t>(std::min<std::uint64_t>(line, std::numeric_limits<std::uint32_t>::max()));
  auto why = qv_client_core::history::why::why_line(state.engine, stream, path, number, text, submodule, qv_client_core::sync::json_exchange);
  if (!why) return std::unexpected(why.error().text());
  return qv_client_core::history::why::to_json(*why);
}

void add_history_commands(CommandTable& table) {
  table.add("history_page", Runs::pool, {"workspace", "query"}, &history_page);
  table.add("why_line", Runs::pool, {"stream", "path", "line", "text", "submodule"}, &why_line);
}

}  // namespace quorvell::commands
