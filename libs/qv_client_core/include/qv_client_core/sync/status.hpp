#pragma once
// The state of team-server sync as the window shows it, and how long the
// sync thread waits after a pass that ended so.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qv_client_core/sync/pass.hpp"

namespace qv_client_core::sync {

struct SyncStatus {
  enum class State { local, online, offline, signed_out };
  State state = State::local;
  std::string server;         // the stored address, exactly as kept
  std::uint64_t streams = 0;  // shared with the server; online only
  std::string error;          // offline: the whole error text; signed out: the server's own words

  // "state" first, then the keys its state has, never null.
  nlohmann::ordered_json to_json() const;
};

// The status after a pass; `server` none when no team server is set up.
SyncStatus status_of(const std::optional<std::string>& server, const engine::sync::SyncResult<PassOutcome>& pass,
                     std::uint64_t streams);

// The wait before the next pass: 10 s while online or local, 60 s signed
// out, and while offline 2 s at first, then doubling up to 60 s.
std::chrono::milliseconds next_wait(SyncStatus::State state, std::chrono::milliseconds wait);

}  // namespace qv_client_core::sync
