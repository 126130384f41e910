#pragma once
// The runs that work beside a stream's agent: its subagents and the
// background workflows the hub follows, merged with those its log records.
// This piece changes the followed workflows in the streams' records, and keeps
// the streams' run tables.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/subagents.hpp"

namespace qv_client_core::agent {

struct HubCore;

class LiveRuns {
 public:
  LiveRuns(AgentHub& hub, HubCore& core);
  ~LiveRuns();

  // The stream's followed workflows, made from its recorded launches on first use.
  std::shared_ptr<subagents::Workflows> followed(const std::string& stream);
  // The runs live in the slot and the stream's followed workflows; without
  // `follow` only a list already followed is looked at.
  std::vector<agent_runs::AgentRunView> live_runs(const std::string& stream, const std::shared_ptr<Slot>& slot,
                                                  bool follow);
  // The recorded runs with the live ones merged in.
  HubResult<std::vector<agent_runs::AgentRunView>> stream_agents(const std::string& stream);
  // The subagents and workflows of the stream's session that still work; 0 without a slot.
  std::uint32_t running_agents(const std::string& stream);

 private:
  agent_runs::Tables& tables();  // made on first use, under the engine lock

  AgentHub& hub_;
  HubCore& core_;
  // Each stream's run table, touched only while the engine lock is held.
  std::unique_ptr<agent_runs::Tables> run_tables_;
};

}  // namespace qv_client_core::agent
