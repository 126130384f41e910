/*
 * Sends access changes for a stream to the team server, and copies the members of one step to the
 * step after it. carry_reviewers lists the remote streams, collects the earlier step's members,
 * syncs the later step and then goes through change_access for the invitation.
 */
#include "qv_client_core/account/access.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "qv_client_core/sync/listing.hpp"
#include "qv_client_core/sync/pass.hpp"

namespace qv_client_core::account {

engine::sync::SyncResult<void> change_access(qv_model::Locked<Engine>& engine, std::string_view stream,
                                             const qv_sync::wire::AccessChange& change) {
  auto client = sync::configured_client(engine);
  if (!client) return std::unexpected(std::move(client.error()));
  return sync::put_access(*client, stream, change);
}

engine::sync::SyncResult<void> carry_reviewers(qv_model::Locked<Engine>& engine, const std::string& earlier,
                                               const std::string& later) {
  auto config = engine.lock()->sync_config();
  if (!config) return std::unexpected(engine::sync::SyncError::engine_failure(config.error()));
  // Working without a team server is no failure: there is nobody to carry over.
  if (!*config) return {};
  auto listed = sync::remote_streams(engine);
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto step = std::ranges::find(*listed, earlier, &qv_sync::wire::RemoteStream::id);
  if (step == listed->end()) return {};
  std::vector<std::string> invitees;
  // With members ann and bo and owner ann, only bo is invited; a step listed without an owner has
  // all its members invited.
  for (const std::string& member : step->members) {
    if (!step->owner || member != *step->owner) invitees.push_back(member);
  }
  if (invitees.empty()) return {};
  // The server must hold the new step before its access can change.
  if (auto synced = sync::sync_one(engine, later); !synced) return std::unexpected(std::move(synced.error()));
  return account::change_access(engine, later, {.visibility = std::nullopt, .invite = std::move(invitees), .uninvite = {}});
}

}  // namespace qv_client_core::account
