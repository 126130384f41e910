#pragma once
// One stream brought in step with the team server: this device's events that
// the server lacks go up, what it holds beyond the pulled position comes down.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::sync {

inline constexpr std::size_t PUSH_BATCH = 200;
inline constexpr std::size_t PULL_PAGE = 2000;

// True when a pulled event was new to the stream's log, or when withholding a
// secret before the push sealed events here. Takes the engine lock
// for short sections only; every request runs outside it.
engine::sync::SyncResult<bool> sync_stream(qv_model::Locked<Engine>& engine, Client& client, std::string_view stream,
                                           std::uint64_t since);

}  // namespace qv_client_core::sync
