#pragma once
// The team server's side of a stream, as the engine holds it: what this
// device still owes the server, and what teammates' devices sent through it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::sync {

// An event with its payload bytes, or none when it travels without them.
using EventPair = std::pair<Event, std::optional<qv_model::Payload>>;

// This device's events that the server's version vector (device id text to
// highest sequence) lacks, in sequence order; secrets are withheld first and
// go without their payload.
EngineResult<std::vector<EventPair>> outgoing(Engine& engine, std::string_view stream,
                                              const std::map<std::string, std::uint64_t>& devices);
// Takes events the server sent into the stream's log and the store; answers
// how many were new. Those the log refuses, or that name this device as
// their writer, are skipped.
EngineResult<std::size_t> ingest_remote(Engine& engine, std::string_view stream, std::vector<EventPair> pairs);
// Follows a stream of the team: an empty log that the next sync fills, shared, no longer marked removed.
EngineResult<void> follow(Engine& engine, std::string_view stream);

}  // namespace qv_client_core::sync
