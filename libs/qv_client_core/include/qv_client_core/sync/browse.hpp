#pragma once
// The team streams view: every stream the team server shows this account,
// page by page and by section, as the server sends it.

#include <cstdint>
#include <string_view>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/wire_browse.hpp"

namespace qv_client_core::sync {

// The section is passed on as given; the page is the server's, nothing added or filtered.
engine::sync::SyncResult<qv_sync::wire::BrowsePage> browse_streams(qv_model::Locked<Engine>& engine,
                                                                   std::string_view query, std::string_view section,
                                                                   std::uint64_t offset);

}  // namespace qv_client_core::sync
