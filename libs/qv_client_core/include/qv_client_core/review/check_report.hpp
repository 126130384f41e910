#pragma once
// A check's verdict as its agent (the tool server's `report_check`) or its
// script (the checks service) reports it, before the engine records it as a
// gate result of the stream; and the runs the engine builds itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/policy.hpp"
#include "qv_model/payload.hpp"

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

// Check runs and the verdicts checks report.
EngineResult<CheckRun> check_run(const Engine& engine, std::string_view stream, std::string_view name);
// With the author's own copy of the check's skill, when they keep one.
std::string check_prompt(Engine& engine, std::string_view stream, const CheckRun& run);
EngineResult<qv_model::GateResult> record_report(Engine& engine, std::string_view stream, std::string_view name,
                                                 const CheckReport& report, std::uint64_t now_ms);
// The runs due now, for the checks service: of a stream driven here, or only its queue checks.
EngineResult<std::vector<CheckRun>> due_checks(Engine& engine, std::string_view stream, std::uint64_t now_ms);
EngineResult<std::vector<CheckRun>> due_queue_checks(Engine& engine, std::string_view stream, std::uint64_t now_ms);
// The conflict resolution of the stream's head; the files are only named to the agent.
EngineResult<CheckRun> resolve_run(const Engine& engine, std::string_view stream,
                                   const std::vector<std::string>& files);

}  // namespace qv_client_core::review
