/*
 * Passes the engine's reports on to the page and wakes whatever has to react to them. The handlers
 * that wake services emit their event first; a service, hub or notice slot that is still empty is
 * skipped. EventBatch works apart from the sink: add keeps the newest text piece open as JSON so
 * that later pieces can grow it, and take closes it before writing out the batch.
 */
#include "window_sink.hpp"

#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/session_state.hpp"

namespace quorvell {

namespace {

constexpr std::string_view kDelta = "agent-delta";

// Invalid UTF-8 becomes the replacement character here instead of making dump throw. Because a
// growing piece is dumped only once it is closed, a character split across two pieces is whole
// again by then.
std::string text_of(const nlohmann::ordered_json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether `next` goes on the same block of text as `last`.
bool same_block(const nlohmann::ordered_json& last, const nlohmann::ordered_json& next) {
  for (const char* key : {"stream", "turn", "block", "kind"}) {
    if (!next.contains(key) || !last.contains(key) || next[key] != last[key]) return false;
  }
  // add reads the text as a string reference, which throws for any other JSON type.
  return next.contains("text") && next["text"].is_string();
}

}  // namespace

void EventBatch::close_delta() {
  if (!delta_) return;
  // The open delta is the last entry, since add closes it before appending another; its text was
  // left empty until now.
  events_.back().second = text_of(*delta_);
  delta_.reset();
}

void EventBatch::add(std::string_view event, const nlohmann::ordered_json& payload) {
  if (event == kDelta && delta_ && same_block(*delta_, payload)) {
    (*delta_)["text"].get_ref<std::string&>() += payload["text"].get_ref<const std::string&>();
    return;
  }
  close_delta();
  const bool grows = event == kDelta && payload.is_object() && payload.contains("text") && payload["text"].is_string();
  events_.emplace_back(std::string(event), grows ? std::string() : text_of(payload));
  if (grows) delta_ = payload;
}

std::string EventBatch::take() {
  close_delta();
  std::string batch = "[";
  for (const auto& [name, payload] : events_) {
    if (batch.size() > 1) batch += ',';
    batch += nlohmann::json(name).dump();
    batch += ',';
    batch += payload;
  }
  batch += ']';
  events_.clear();
  return batch;
}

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
  // The copied pointer keeps the hub alive through both calls.
  if (auto kept = hub.get()) {
    qv_client_core::AgentHub::answer_requests(*kept, outcome.stream);
    qv_client_core::AgentHub::continue_queued(*kept, outcome.stream);
  }
}

void WindowSink::session_changed(const qv_client_core::SessionView& view) {
  app_->emit("session-changed", qv_client_core::session::to_json(view));
}

// The status is kept before it is emitted, so a page that asks for it on the event finds this one
// or a newer one. The lock ends with its statement and isn't held during emit.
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
