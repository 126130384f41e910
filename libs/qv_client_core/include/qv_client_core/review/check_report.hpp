#pragma once
// A check's verdict as its agent (the tool server's `report_check`) or its
// script (the checks service) reports it, before the engine records it as a
// gate result of the stream; and the runs the engine builds itself.

#include <cstdint>
#include <optional>
#include <string>

#include "qv_client_core/review/policy.hpp"

namespace qv_client_core::review {

struct CheckReport {
  std::string verdict;  // "pass", "fail" or "pending"
  std::string summary;  // may be empty
  std::optional<std::string> url;
  std::optional<std::uint64_t> recheck_after_minutes;  // a "pending" report's wait; 10 when none
  bool needs_author = false;                           // what the check waits for is the author's to do
};

// The built-in conflict resolution: "conflicts", run "resolve", which may push fixes.
CheckRule conflicts_rule();

}  // namespace qv_client_core::review
