#pragma once
// Which agent works on a stream and which of its settings the author wants,
// kept as settings of the store rather than as stream events, and the last
// known face of each agent's session (its profile), for showing a stream's
// session before one runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_agent/acp.hpp"
#include "qv_agent/acp_config.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_model/payload.hpp"
#include "qv_store/store.hpp"

namespace qv_client_core::session {
struct SessionState;
}

namespace qv_client_core::agent {

// The agent a stream works with when neither it nor the default names one.
inline constexpr std::string_view kFallbackAgent = "claude";
inline constexpr std::string_view kDefaultAgentKey = "agent.default";

// "agent.stream:" + stream id: the agent chosen for the stream.
std::string stream_agent_key(std::string_view stream);
// "agent.pending:" + stream id: the settings chosen while the stream had no live session.
std::string pending_key(std::string_view stream);
// "agent.profile" for "claude", "agent.profile:" + agent id for every other agent.
std::string profile_key(std::string_view agent);

// The last known face of an agent's session.
struct Profile {
  std::optional<std::string> agent;                 // the name it reported at initialisation
  std::vector<qv_agent::acp::ConfigOption> config;  // as they stood right after the session opened
  qv_agent::acp::PromptCapabilities caps;

  static Profile of(const session::SessionState& state);
  // {"agent", "config", "caps"} in that order, compact.
  std::string to_text() const;
  // Also the array form [agent, config, caps]; a repeated member or a missing
  // "config" or "caps" reads as no profile.
  static std::optional<Profile> parse(std::string_view text);

  friend bool operator==(const Profile&, const Profile&) = default;
};

// The stream's own choice, else the default, else "claude". The caller holds the engine lock.
EngineResult<std::string> chosen_agent(qv_store::Store& store, std::string_view stream);
// The stream's pending settings; a list that does not read is empty.
EngineResult<std::vector<qv_model::ConfigChoice>> pending_choices(qv_store::Store& store, std::string_view stream);
// The last turn start's settings with the pending ones laid over them.
EngineResult<std::vector<qv_model::ConfigChoice>> wanted_choices(Engine& engine, std::string_view stream);
// One choice per option, as a turn start records the session's settings.
std::vector<qv_model::ConfigChoice> current_choices(const std::vector<qv_agent::acp::ConfigOption>& options);
// The value a wanted choice gives the option: a switch is on exactly for
// "true"; a select takes only a value it offers, and none otherwise.
std::optional<qv_agent::acp::ConfigValue> value_for(const qv_agent::acp::ConfigOption& option,
                                                    const qv_model::ConfigChoice& choice);
// The options with the first wanted choice of each laid over its current value.
std::vector<qv_agent::acp::ConfigOption> with_choices(std::vector<qv_agent::acp::ConfigOption> options,
                                                      const std::vector<qv_model::ConfigChoice>& wanted);

}  // namespace qv_client_core::agent
