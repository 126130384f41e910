#pragma once
// The streams of the team this account may see, as the team server lists them.

#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/wire_streams.hpp"

namespace qv_client_core::sync {

// In the server's order, each marked hidden as this computer hides it.
SyncResult<std::vector<qv_sync::wire::RemoteStream>> remote_streams(qv_model::Locked<Engine>& engine);

}  // namespace qv_client_core::sync
