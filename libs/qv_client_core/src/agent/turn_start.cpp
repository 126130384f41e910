/*
 * Builds a turn's start record from the slot, the state before the turn and the caller's values.
 * The slot must hold a client, whose info is read first.
 */
#include "turn_start.hpp"

namespace qv_client_core::agent {

qv_model::TurnStart turn_start(const std::string& turn_id, const Slot& slot, const BeforeTurn& before,
                               std::vector<qv_model::ConfigChoice> config, bool resumed,
                               std::vector<qv_model::CursorEntry> context_through) {
  const qv_agent::AgentInfo& info = slot.client->info();
  // An absent snapshot or head leaves its field empty; a client without a name is recorded as
  // "agent".
  return qv_model::TurnStart{
      .turn_id = turn_id,
      .agent = info.name.value_or("agent"),
      .agent_version = info.version,
      .snapshot_before = before.snapshot ? std::optional(before.snapshot->commit.text()) : std::nullopt,
      .config = std::move(config),
      .session = slot.session,
      .resumed = resumed,
      .context_through = std::move(context_through),
      .head = before.head ? std::optional(before.head->text()) : std::nullopt,
      .branch = before.branch,
  };
}

}  // namespace qv_client_core::agent
