/*
 * Records requests to a stream's agent, and sends on or declines the waiting ones. Recording and
 * declining happen under the engine's lock, and the sync or the window is told only after it is
 * released. Sending on goes to the agent hub instead, which is handed the request without the
 * engine being locked here.
 */
#include "commands/requests.hpp"

#include "app_state.hpp"
#include "qv_client_core/questions/requests.hpp"

namespace quorvell::commands {

Answer post_request(AppState& state, std::string stream, std::string intent, std::string text) {
  // The lambda limits the lock: the guard ends with it, so the error check and the wake below run
  // with the engine free.
  auto posted = [&] {
    auto engine = state.engine->lock();
    return qv_client_core::questions::post_request(*engine, stream, intent, text, qv_client_core::now_ms());
  }();
  if (!posted) return std::unexpected(posted.error().text());
  wake_sync(state);
  return qv_client_core::to_json(*posted);
}

Answer send_request(AppState& state, std::string stream, std::string request) {
  // Success means the hub accepted the request; its refusal comes back as text.
  if (auto sent = qv_client_core::AgentHub::send_request(state.hub, stream, request); !sent) {
    return std::unexpected(sent.error().text());
  }
  return Json(nullptr);
}

Answer decline_request(AppState& state, std::string stream, std::string request) {
  auto declined = [&] {
    auto engine = state.engine->lock();
    return qv_client_core::questions::decline_request(*engine, stream, request, qv_client_core::now_ms());
  }();
  // A failed decline returns before anyone is told, so the window keeps showing the request as
  // waiting.
  if (!declined) return std::unexpected(declined.error().text());
  // The feedback no longer waits: the sidebar's wait for it goes only when told.
  state.hub->sink()->stream_changed(stream);
  wake_sync(state);
  return Json(nullptr);
}

Answer ask_about_comment(AppState& state, std::string stream, std::string comment, std::string text) {
  auto asked = [&] {
    auto engine = state.engine->lock();
    return qv_client_core::questions::ask_about_comment(*engine, stream, comment, text, qv_client_core::now_ms());
  }();
  if (!asked) return std::unexpected(asked.error().text());
  // Told after the lock's scope has closed, as in `decline_request`.
  state.hub->sink()->stream_changed(stream);
  return Json(nullptr);
}

void add_request_commands(CommandTable& table) {
  table.add("ask_about_comment", Runs::task, {"stream", "comment", "text"}, &ask_about_comment);
  table.add("decline_request", Runs::task, {"stream", "request"}, &decline_request);
  table.add("post_request", Runs::task, {"stream", "intent", "text"}, &post_request);
  table.add("send_request", Runs::task, {"stream", "request"}, &send_request);
}

}  // namespace quorvell::commands
