#pragma once
// The `TurnStart` record of a turn on a slot, alike for every kind of turn.

#include <string>
#include <vector>

#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::agent {

// The agent as its client named itself, the slot's session and where the
// before snapshot left the checkout; `resumed` and `context_through` as the
// turn's context says.
qv_model::TurnStart turn_start(const std::string& turn_id, const Slot& slot, const BeforeTurn& before,
                               std::vector<qv_model::ConfigChoice> config, bool resumed,
                               std::vector<qv_model::CursorEntry> context_through);

}  // namespace qv_client_core::agent
