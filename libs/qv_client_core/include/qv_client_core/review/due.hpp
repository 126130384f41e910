#pragma once
// When a stream's checks may be due: the times at which its review status
// changes by time alone, the cheap test made before computing it, and the
// turns a check report is told apart by.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv_client_core/review/status.hpp"
#include "qv_log/stream_log.hpp"

namespace qv_client_core::review {

// The ends of check turns' running time and the recheck times of reports;
// unsorted, with repeats. `facts` are up to date for `log`.
std::vector<std::uint64_t> time_breaks(const TurnFacts& facts, const qv_log::StreamLog& log);

// The stream has a head whose policy reads and has a check or a `[land]` table.
bool may_be_due(const qv_log::StreamLog& log);

// The turns that have a turn end.
std::set<std::string> ended_turns(const qv_log::StreamLog& log);

// The latest started turn that has not ended: the turn a report comes from.
std::optional<std::string> reporting_turn(const qv_log::StreamLog& log, const std::set<std::string>& ended);

}  // namespace qv_client_core::review
