#pragma once
// The author's choice of a stream's agent and of its session settings, taken
// at once by a live session, else kept for the stream's next one, and the view
// of the session the stream's next turn would open.

#include <optional>
#include <string>
#include <vector>

#include "qv_agent/acp_config.hpp"
#include "qv_agent/agents.hpp"
#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::agent {

struct HubCore;

// Whether `agent` is among the offered choices and can run here.
HubResult<void> check_offered(const std::vector<qv_agent::AgentChoice>& choices, const std::string& agent);
// The agents this computer offers: the test agent alone where every agent is the scripted one.
std::vector<qv_agent::AgentChoice> agent_choices(HubCore& core);
// The agent the stream's next session starts; none when it cannot be read.
std::optional<std::string> agent_of(HubCore& core, const std::string& stream);
// The live session's view, else the one the stream's next session would get
// from what its agent showed last; starts nothing.
HubResult<SessionView> session_preview(AgentHub& hub, const std::string& stream);
// Switches the stream to `agent`: its next turn opens a session of that agent.
HubResult<SessionView> set_agent(AgentHub& hub, const std::string& stream, const std::string& agent);
// A live session takes the setting at once; without one it waits for the stream's next session.
HubResult<SessionView> set_config(AgentHub& hub, const std::string& stream, const std::string& id,
                                  const qv_agent::acp::ConfigValue& value);

}  // namespace qv_client_core::agent
