#pragma once
// The files written through streams in a workspace, kept per stream in the
// engine and brought up to date with only the events added since.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "qv_client_core/engine/engine.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::history::made {

// A stream's made set and the part of its log that it covers.
struct Part {
  std::set<std::string> set;  // relative to the stream's folder, parts joined by "/"
  qv_log::VersionVector covers;
};

// The engine's entry of one stream.
struct Made {
  std::optional<std::string> folder;  // as worked out when the log held `events` events
  std::size_t events = std::numeric_limits<std::size_t>::max();
  std::optional<Part> part;
};

// What one event adds; a payload that is not its kind's record adds nothing.
void note_made(std::set<std::string>& set, const qv_model::Kind& kind, const qv_model::Payload& payload,
               const std::filesystem::path& folder);

// With a previous part, only the events beyond what it covers are read.
Part read(const qv_log::StreamLog& log, const std::filesystem::path& folder, std::optional<Part> previous);

// What `made_in` read of each stream.
struct Cache {
  std::map<qv_model::StreamId, Made> streams;
};

// The files that the streams driven here and working in `workspace` made, by path.
std::set<std::string> made_in(const Engine& engine, const std::filesystem::path& workspace);

}  // namespace qv_client_core::history::made
