#pragma once
// The stream's subagent runs and followed workflows as the hub sees them live:
// what the activity view lists and what counts as work beside a turn.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::agent {

struct LiveRun {
  std::string kind;  // "agent" or "workflow"
  std::uint64_t started_ms = 0;
  std::optional<std::uint64_t> ended_ms;  // none while it works
  nlohmann::ordered_json view;            // as the window lists it
};

// The runs held for the stream now; `slot` may be null.
std::vector<LiveRun> live_runs_of(AgentHub& hub, const std::string& stream, const std::shared_ptr<Slot>& slot);
// The subagents of the slot's agent that have not ended.
std::size_t running_subagents(const Slot& slot);
// Whether a subagent or followed workflow worked at or after `since_ms`.
bool worked_since(AgentHub& hub, const std::string& stream, const std::shared_ptr<Slot>& slot, std::uint64_t since_ms);

}  // namespace qv_client_core::agent
