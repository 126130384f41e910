#pragma once
// Who may see or review a shared stream on the team server: the reviewers
// chosen in the window and those carried to a branch's next step.

#include <string>
#include <string_view>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/wire_streams.hpp"

namespace qv_client_core::account {

// Locks the engine only to read the settings; the request runs without it.
engine::sync::SyncResult<void> change_access(qv_model::Locked<Engine>& engine, std::string_view stream,
                                             const qv_sync::wire::AccessChange& change);

// Gives the new step the reviewers the earlier step has on the team server;
// it locks the engine only to read the server's settings. Nothing is done
// when no team server is set up. Its caller drops the answer.
engine::sync::SyncResult<void> carry_reviewers(qv_model::Locked<Engine>& engine, const std::string& earlier,
                                               const std::string& later);

}  // namespace qv_client_core::account
