#pragma once
// Taking back the latest finished turn: each file it changed is put back as
// the turn's start snapshot holds it, unless something changed the file since.

#include <string>

#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::agent {

// Refused while the agent works, or while its subagents and workflows still do.
HubResult<UndoOutcome> undo_last_turn(AgentHub& hub, const std::string& stream);

}  // namespace qv_client_core::agent
