#pragma once
// A sync pass: every stream this computer drives shared, every shared stream
// pushed and pulled, and the server's listing reconciled with this computer.

#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/wire_streams.hpp"

namespace qv_client_core::sync {

// What a pass did: the ids of the streams whose log changed (those a pull
// took new events into, in the order synced, then those just followed, in
// listing order), the first refusal of a stream's sync or mirror push, and
// the streams whose events of this device the server acknowledged further
// (what the window shows as on the server changed with them). A
// stream the server refuses (its access withdrawn, the stream gone) ends its
// own sync only; otherwise one such stream would hold up every stream after it for good.
struct PassOutcome {
  std::vector<std::string> changed;
  std::optional<engine::sync::SyncError> refused;
  std::vector<std::string> acknowledged;
  std::vector<qv_sync::wire::RemoteStream> listed;  // the server's listing, read last
};
// A failure to reach the server, a sign-out or a failing store ends the pass.
// Every pass first sends the revokes of sign-outs the server has not answered.
engine::sync::SyncResult<PassOutcome> run_pass(qv_model::Locked<Engine>& engine);
// The changed ids, or the pass's first error.
engine::sync::SyncResult<std::vector<std::string>> sync_all(qv_model::Locked<Engine>& engine);
// A pass at once, for a command that needs the server to have everything now.
engine::sync::SyncResult<std::vector<std::string>> sync_once(qv_model::Locked<Engine>& engine);
// One stream pushed and pulled at once, shared or not; true when its log changed.
engine::sync::SyncResult<bool> sync_one(qv_model::Locked<Engine>& engine, std::string_view stream);
// Follows this account's streams made on other computers and opens its landed
// ones to the team; the ids followed, each synced from the start.
engine::sync::SyncResult<std::vector<std::string>> reconcile_listing(
    qv_model::Locked<Engine>& engine, Client& client, std::vector<qv_sync::wire::RemoteStream>* listed = nullptr);
// The server's listing of the streams the account may read, alone: one request.
engine::sync::SyncResult<std::vector<qv_sync::wire::RemoteStream>> listing(const SyncConfig& config);

}  // namespace qv_client_core::sync
