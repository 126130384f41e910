#pragma once
// The streams of the team this account may see, as the team server lists
// them, and the change of who may see or review one of them.

#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/wire_streams.hpp"

namespace qv_client_core::sync {

// The team-server settings, under the caller's engine lock; NotSetUp without them.
engine::sync::SyncResult<SyncConfig> configured(Engine& engine);
// A client over the stored settings, read under the engine lock; signed out is NotSetUp.
engine::sync::SyncResult<Client> configured_client(qv_model::Locked<Engine>& engine);

// Ids that are not stream ids never reach the request's path.
engine::sync::SyncResult<void> put_access(Client& client, std::string_view stream,
                                          const qv_sync::wire::AccessChange& change);

// In the server's order, each marked hidden as this computer hides it.
engine::sync::SyncResult<std::vector<qv_sync::wire::RemoteStream>> remote_streams(qv_model::Locked<Engine>& engine);

}  // namespace qv_client_core::sync
