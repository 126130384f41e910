#pragma once
// The state of one agent session as its slot keeps it, and the plain views of
// it that the window is given ("session-changed" and the session commands).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_agent/acp_config.hpp"
#include "qv_agent/acp_updates.hpp"
#include "qv_agent/agents.hpp"

namespace qv_client_core::session {

// The agent's rate-limit figures, read from whatever it sent.
struct RateLimitView {
  std::optional<std::string> status;
  std::optional<std::string> window;           // the agent's rate-limit type
  std::optional<double> used_percent;          // finite when present
  std::optional<std::uint64_t> resets_at_ms;   // milliseconds since 1970

  // Four nones from a value that is not an object.
  static RateLimitView from_value(const nlohmann::json& value);

  friend bool operator==(const RateLimitView&, const RateLimitView&) = default;
};

// The latest usage the agent reported.
struct UsageView {
  std::uint64_t context_used = 0;
  std::uint64_t context_size = 0;
  std::optional<double> cost;             // none also when the agent's amount is not finite
  std::optional<std::string> currency;    // none only when the agent reported no cost
  std::optional<RateLimitView> rate_limit;

  static UsageView from_update(const qv_agent::acp::SessionUpdate::UsageUpdate& update);

  friend bool operator==(const UsageView&, const UsageView&) = default;
};

struct SessionView {
  std::string stream;
  std::string session;
  std::optional<std::string> agent;  // the name the agent reported
  std::vector<qv_agent::acp::ConfigOption> config;
  std::optional<UsageView> usage;
  bool accepts_images = false;
  bool accepts_files = false;
  bool started = false;              // false for the preview of a stream with no session yet
  std::string agent_id;
  std::vector<qv_agent::AgentChoice> agents;

  friend bool operator==(const SessionView&, const SessionView&) = default;
};

// A slot's session state; its owner keeps it behind the "session lock".
struct SessionState {
  std::optional<UsageView> usage;                     // never cleared once reported
  std::string session;                                // the session id
  std::string agent;                                  // the agent id ("claude", "fake", ...)
  std::vector<qv_agent::AgentChoice> agents;          // the agent list when the slot was made
  std::vector<qv_agent::acp::ConfigOption> config;
  std::optional<std::string> agent_name;              // as the agent reported it at initialisation
  bool accepts_images = false;                        // prompt capability `image`
  bool accepts_files = false;                         // prompt capability `embeddedContext`

  // A copy for the given stream, "started" true; the caller holds the lock.
  SessionView view(std::string_view stream) const;

  friend bool operator==(const SessionState&, const SessionState&) = default;
};

// Keys "status", "window", "usedPercent", "resetsAtMs"; none as null.
nlohmann::ordered_json to_json(const RateLimitView& view);
// Keys "contextUsed", "contextSize", "cost", "currency", "rateLimit"; none as null.
nlohmann::ordered_json to_json(const UsageView& view);
// Keys "stream", "session", "agent", "config", "usage", "acceptsImages",
// "acceptsFiles", "started", "agentId", "agents"; none as null.
nlohmann::ordered_json to_json(const SessionView& view);

}  // namespace qv_client_core::session

namespace qv_client_core {
using session::RateLimitView;
using session::SessionState;
using session::SessionView;
using session::UsageView;
}  // namespace qv_client_core
