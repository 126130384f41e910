#pragma once
// Who may see or review a shared stream on the team server: the reviewers
// chosen in the window and those carried to a branch's next step.

#include <string_view>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/sync/error.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/wire_streams.hpp"

namespace qv_client_core::account {

// Locks the engine only to read the settings; the request runs without it.
sync::SyncResult<void> change_access(qv_model::Locked<Engine>& engine, std::string_view stream,
                                     const qv_sync::wire::AccessChange& change);

}  // namespace qv_client_core::account
