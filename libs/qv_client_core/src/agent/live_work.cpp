// The hub's live runs as the work beside a turn sees them. The turn handler
// keeps no subagent runs and the hub follows no workflows yet, so there is
// nothing live to list; these are the one place that changes when they come.

#include "live_work.hpp"

namespace qv_client_core::agent {

std::vector<LiveRun> live_runs_of(AgentHub&, const std::string&, const std::shared_ptr<Slot>&) { return {}; }

std::size_t running_subagents(const Slot&) { return 0; }

bool worked_since(AgentHub& hub, const std::string& stream, const std::shared_ptr<Slot>& slot, std::uint64_t since_ms) {
  for (const LiveRun& run : live_runs_of(hub, stream, slot)) {
    if (!run.ended_ms || *run.ended_ms >= since_ms) return true;
  }
  return false;
}

}  // namespace qv_client_core::agent
