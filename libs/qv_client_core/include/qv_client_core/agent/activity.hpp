#pragma once
// What a stream's agent is doing right now, read from the hub's live state
// without asking the agent.

#include <string>

#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::agent {

// Never fails: what cannot be read gives a plainer state.
ActivityView activity(AgentHub& hub, const std::string& stream);

}  // namespace qv_client_core::agent
