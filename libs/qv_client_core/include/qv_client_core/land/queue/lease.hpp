#pragma once
// The builder's lease of a queued stream: one computer at a time does its
// merge-queue work, the one the team server grants the lease to. This side
// asks for it, and remembers until when it holds each one.

#include <cstdint>
#include <string_view>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/wire_queue.hpp"

namespace qv_client_core::land::queue {

// Asks for the lease, and renews it alike; the server's answer unchanged. A failure changes nothing held.
engine::sync::SyncResult<qv_sync::wire::QueueLease> claim(qv_model::Locked<Engine>& engine, std::string_view stream);

// How many times this computer gained or lost a lease: a count that moves
// whenever which streams it works on may have changed other than by time.
std::uint64_t lease_changes();

// Whether this computer holds an unexpired lease of the stream, from what the server last answered.
bool works_on(const qv_model::DeviceId& device, std::string_view stream);
// The same at the given wall-clock time.
bool works_on_at(const qv_model::DeviceId& device, std::string_view stream, std::uint64_t now_ms);

}  // namespace qv_client_core::land::queue
