#pragma once
// The window's side of the engine's reports: every report becomes a named
// window event, and a stream change or a finished turn also wakes the
// services and the hub, so that they act at once instead of at their next pass.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/engine/wake.hpp"
#include "qv_model/locked.hpp"

namespace quorvell {

// Delivers one named event with its JSON payload to every window; a closed
// page or no window drops it.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// The events gathered for the page between two of its deliveries, in order. A
// run of pieces of one block of the agent's text becomes one event whose text
// is theirs joined: the page draws at most once a frame, and so a frame's
// pieces cost it one event, however small the agent cut them.
class EventBatch {
 public:
  void add(std::string_view event, const nlohmann::ordered_json& payload);
  bool empty() const { return events_.empty(); }
  // [name, payload, name, payload, ...] as one JSON text, as the page's bridge reads it; the batch is empty after it.
  std::string take();

 private:
  void close_delta();
  std::vector<std::pair<std::string, std::string>> events_;  // name and payload text
  std::optional<nlohmann::ordered_json> delta_;               // the last event's payload while it is a delta
};

// A value set once during start-up and only read afterwards.
template <class T>
class SetOnce {
 public:
  // False, and the value dropped, when one was set already.
  bool set(T value) {
    auto kept = value_.lock();
    if (*kept) return false;
    kept->emplace(std::move(value));
    return true;
  }
  std::optional<T> get() { return *value_.lock(); }

 private:
  qv_model::Locked<std::optional<T>> value_{"set-once value"};
};

class WindowSink : public qv_client_core::Sink {
 public:
  explicit WindowSink(std::shared_ptr<Emitter> app) : app_(std::move(app)) {}

  void stream_changed(const std::string& stream) override;
  void agent_delta(const std::string& stream, const std::string& turn, std::uint32_t block, std::string_view kind,
                   const std::string& text) override;
  void permission_requested(const qv_client_core::PermissionView& view) override;
  void permission_closed(const std::string& id) override;
  void turn_finished(const qv_client_core::TurnOutcome& outcome) override;
  void session_changed(const qv_client_core::SessionView& view) override;
  void sync_status(const nlohmann::ordered_json& status) override;
  void workspace_changed(const nlohmann::ordered_json& state) override;

  // One line of a project's clone for the stream, as "checkout-progress".
  void checkout_progress(const std::string& stream, const std::string& line);

  // The last sync status reported; "local" before the first report.
  nlohmann::ordered_json kept_status();

  using Waker = qv_client_core::engine::wake::Waker;
  SetOnce<Waker> sync, watch, checks, queue, land;
  SetOnce<std::shared_ptr<qv_client_core::AgentHub>> hub;
  // Each stream change as its stream id, for the thread that gathers notices.
  SetOnce<std::function<void(std::string)>> notices;

 private:
  void wake(SetOnce<Waker>& slot);
  std::shared_ptr<Emitter> app_;
  qv_model::Locked<nlohmann::ordered_json> status_{"status lock", nlohmann::ordered_json{{"state", "local"}}};
};

}  // namespace quorvell
