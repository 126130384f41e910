/*
 * Lists the team server's streams, pages through them, and takes one up on this computer. The two
 * listings are handed the shared engine without a lock held here, while following a stream locks
 * it for one statement. Following then wakes the sync, so the stream's events need not be there
 * yet when the answer arrives.
 */
#include "commands/team.hpp"

#include "app_state.hpp"
#include "qv_client_core/sync/browse.hpp"
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_client_core/sync/listing.hpp"

namespace quorvell::commands {

Answer remote_streams(AppState& state) {
  auto listed = qv_client_core::sync::remote_streams(*state.engine);
  if (!listed) return std::unexpected(listed.error().text());
  Json streams = Json::array();
  for (const auto& stream : *listed) streams.push_back(stream.to_json());
  return streams;
}

Answer browse_streams(AppState& state, std::string query, std::string section, std::uint64_t offset) {
  auto page = qv_client_core::sync::browse_streams(*state.engine, query, section, offset);
  if (!page) return std::unexpected(page.error().text());
  return page->to_json();
}

Answer follow_stream(AppState& state, std::string stream) {
  if (auto followed = qv_client_core::sync::follow(*state.engine->lock(), stream); !followed) return std::unexpected(followed.error().text());
  // The pass it starts fetches the stream's events; nothing waits for it.
  if (state.sink) {
    // The waker may be absent, as may the sink. The stream is followed either way; it is just that
    // no pass is started from here.
    if (auto waker = state.sink->sync.get()) waker->wake();
  }
  return Json(nullptr);
}

void add_team_commands(CommandTable& table) {
  table.add("browse_streams", Runs::pool, {"query", "section", "offset"}, &browse_streams);
  table.add("follow_stream", Runs::task, {"stream"}, &follow_stream);
  table.add("remote_streams", Runs::pool, {}, &remote_streams);
}

}  // namespace quorvell::commands
