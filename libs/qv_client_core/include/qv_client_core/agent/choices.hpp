#pragma once
// The author's choice of a stream's agent and of its session settings, taken
// at once by a live session, else kept for the stream's next one.

#include <string>
#include <vector>

#include "qv_agent/agents.hpp"
#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::agent {

// Whether `agent` is among the offered choices and can run here.
HubResult<void> check_offered(const std::vector<qv_agent::AgentChoice>& choices, const std::string& agent);

}  // namespace qv_client_core::agent
