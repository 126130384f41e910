#pragma once
// How far the team server acknowledged this device's events of a stream, kept
// in "acked:" + stream id.

#include <cstdint>
#include <string_view>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::engine::review {

// How far the team server acknowledged this device's events of the stream.
EngineResult<std::uint64_t> acked(Engine& engine, std::string_view stream);
// Raises the acknowledged sequence; it never goes down.
EngineResult<void> set_acked(Engine& engine, std::string_view stream, std::uint64_t sequence);

}  // namespace qv_client_core::engine::review
