#pragma once
// How the engine side reports to the window. The desktop shell implements it;
// every operation becomes one window event, and each may be called from any
// thread, never under the engine lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_client_core {

struct PermissionView;
namespace session {
struct SessionView;
}
using session::SessionView;

// The payload of "turn-finished": how one turn ended.
struct TurnOutcome {
  std::string stream;
  std::string turn;  // empty for a turn that failed before it had one
  std::optional<std::string> stop_reason;
  std::optional<std::string> error;
  std::uint64_t changed_files = 0;
  std::vector<std::string> skipped;
  // Of a turn that ended before it was recorded: the prompt the author sent,
  // which the window keeps, and the agent that was to take it.
  std::optional<std::string> prompt;
  std::optional<std::string> agent;

  // {"stream", "turn", "stopReason", "error", "changedFiles", "skipped"}, in
  // that order, then "prompt" and "agent" where they are set.
  nlohmann::ordered_json to_json() const;
  // A turn that failed before anything of it was recorded.
  static TurnOutcome failed(std::string stream, std::string error);
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void stream_changed(const std::string& stream) = 0;
  // `kind` is "message" or "thought".
  virtual void agent_delta(const std::string& stream, const std::string& turn, std::uint32_t block, std::string_view kind,
                           const std::string& text) = 0;
  virtual void permission_requested(const PermissionView& view) = 0;
  virtual void permission_closed(const std::string& id) = 0;
  virtual void turn_finished(const TurnOutcome& outcome) = 0;
  virtual void session_changed(const SessionView& view) = 0;
  // The team-server connection's state and a workspace's git page, passed on as the window shows them.
  virtual void sync_status(const nlohmann::ordered_json& status) = 0;
  virtual void workspace_changed(const nlohmann::ordered_json& state) = 0;
};

}  // namespace qv_client_core
