#include "window_sink.hpp"

#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/session_state.hpp"

namespace quorvell {

void WindowSink::wake(SetOnce<Waker>& slot) {
  if (auto waker = slot.get()) waker->wake();
}

void WindowSink::stream_changed(const std::string& stream) {
  app_->emit("stream-changed", {{"stream", stream}});
  if (auto send = notices.get()) (*send)(stream);
  wake(sync);
  wake(checks);
  wake(queue);
  wake(land);
  if (auto kept = hub.get()) qv_client_core::AgentHub::answer_requests(*kept, stream);
}

void WindowSink::agent_delta(const std::string& stream, const std::string& turn, std::uint32_t block,
                             std::string_view kind, const std::string& text) {
  app_->emit("agent-delta", {{"stream", stream}, {"turn", turn}, {"block", block}, {"kind", kind}, {"text", text}});
}

void WindowSink::permission_requested(const qv_client_core::PermissionView& view) {
  app_->emit("permission-request", qv_client_core::to_json(view));
}

void WindowSink::permission_closed(const std::string& id) { app_->emit("permission-closed", {{"id", id}}); }

void WindowSink::turn_finished(const qv_client_core::TurnOutcome& outcome) {
  app_->emit("turn-finished", outcome.to_json());
  wake(sync);
  wake(watch);
  wake(checks);
  if (auto kept = hub.get()) {
    qv_client_core::AgentHub::answer_requests(*kept, outcome.stream);
    qv_client_core::AgentHub::continue_queued(*kept, outcome.stream);
  }
}

void WindowSink::session_changed(const qv_client_core::SessionView& view) {
  app_->emit("session-changed", qv_client_core::session::to_json(view));
}

void WindowSink::sync_status(const nlohmann::ordered_json& status) {
  *status_.lock() = status;
  app_->emit("sync-status", status);
}

void WindowSink::workspace_changed(const nlohmann::ordered_json& state) { app_->emit("workspace-changed", state); }

void WindowSink::checkout_progress(const std::string& stream, const std::string& line) {
  app_->emit("checkout-progress", {{"stream", stream}, {"line", line}});
}

nlohmann::ordered_json WindowSink::kept_status() { return *status_.lock(); }

}  // namespace quorvell
