#pragma once
// What the engine keeps of each stream's review status between computations.

#include <cstdint>
#include <map>
#include <vector>

#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_model/ids.hpp"

namespace qv_client_core::review {

// One stream's status with what it was computed from.
struct KeptStatus {
  std::vector<std::uint64_t> key;
  qv_model::DeviceId device;
  std::uint64_t from = 0;   // inclusive
  std::uint64_t until = 0;  // exclusive
  ReviewStatus status;
  std::vector<CheckRun> due;
};

struct Kept {
  std::map<qv_model::StreamId, KeptStatus> statuses;
  std::map<qv_model::StreamId, TurnFacts> facts;

  // A stream taken off this computer may come back with a log that lacks
  // payloads its facts were folded from: it starts afresh then.
  void forget(const qv_model::StreamId& stream) {
    statuses.erase(stream);
    facts.erase(stream);
  }
};

}  // namespace qv_client_core::review
