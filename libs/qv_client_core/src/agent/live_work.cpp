// The hub's live runs as the work beside a turn sees them.

#include "live_work.hpp"

#include "qv_client_core/agent/live_runs.hpp"
#include "qv_client_core/agent/runs.hpp"
#include "qv_client_core/agent/turn_handler.hpp"

namespace qv_client_core::agent {

// Reduces the hub's live run views to the kind and times that the tests here need, plus the JSON.
// It passes follow as false, so asking never rebuilds a workflow list from the log.
std::vector<LiveRun> live_runs_of(AgentHub& hub, const std::string& stream, const std::shared_ptr<Slot>& slot) {
  std::vector<LiveRun> runs;
  for (const agent_runs::AgentRunView& run : hub.runs().live_runs(stream, slot, false)) {
    runs.push_back({.kind = run.kind, .started_ms = run.started_ms, .ended_ms = run.ended_ms, .view = run.to_json()});
  }
  return runs;
}

std::size_t running_subagents(const Slot& slot) { return slot.handler ? slot.handler->running_subagents() : 0; }

bool worked_since(AgentHub& hub, const std::string& stream, const std::shared_ptr<Slot>& slot, std::uint64_t since_ms) {
  for (const LiveRun& run : live_runs_of(hub, stream, slot)) {
    // A run without an end counts as working now. With since_ms 500, an end at 500 counts and one
    // at 499 does not.
    if (!run.ended_ms || *run.ended_ms >= since_ms) return true;
  }
  return false;
}

}  // namespace qv_client_core::agent
