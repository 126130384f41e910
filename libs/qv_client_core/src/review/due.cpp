/*
 * Reads a stream's log for what decides when checks fall due: moments that can change the answer,
 * whether the newest head's policy asks for anything, and which turn is still open.
 */
#include "qv_client_core/review/due.hpp"

#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/review/policy.hpp"

namespace qv_client_core::review {

using namespace qv_model;
using qv_log::decoded;
using qv_log::StreamLog;

// Unsorted, and may hold past or repeated moments; status_at sorts them around its own clock
// reading.
std::vector<std::uint64_t> time_breaks(const TurnFacts& facts, const StreamLog& log) {
  std::vector<std::uint64_t> breaks;
  for (const PromptFact& prompt : facts.prompts) {
    if (prompt.check) breaks.push_back(prompt.at_ms + kCheckRunsFor);
  }
  for (const Event* event : log.ordered_of(KnownKind::gate_result)) {
    auto report = decoded<GateResult>(log, *event);
    if (report && report->recheck_ms) breaks.push_back(*report->recheck_ms);
  }
  return breaks;
}

// A cheap test on the newest head alone: its policy must parse and hold a check or a land part.
bool may_be_due(const StreamLog& log) {
  auto latest = engine::review::latest_head(log);
  if (!latest) return false;
  const auto& text = latest->first.policy;
  auto policy = Policy::parse(text ? std::optional<std::string_view>(*text) : std::nullopt);
  return policy && (!policy->check.empty() || policy->land);
}

std::set<std::string> ended_turns(const StreamLog& log) {
  std::set<std::string> ended;
  for (const Event* event : log.ordered_of(KnownKind::turn_end)) {
    if (auto end = decoded<TurnEnd>(log, *event)) ended.insert(std::move(end->turn_id));
  }
  return ended;
}

// Walks the starts backwards, so with turns A, B, C started and C ended the answer is B.
std::optional<std::string> reporting_turn(const StreamLog& log, const std::set<std::string>& ended) {
  auto starts = log.ordered_of(KnownKind::turn_start);
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    auto start = decoded<TurnStart>(log, **it);
    if (start && !ended.contains(start->turn_id)) return std::move(start->turn_id);
  }
  return std::nullopt;
}

}  // namespace qv_client_core::review
