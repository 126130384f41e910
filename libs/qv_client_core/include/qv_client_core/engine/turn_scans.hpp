#pragma once
// The questions undo, detours and the fork point ask of a stream's turns:
// which were undone, which ended and how, which prompt asked for each, where
// each started, and which agent sessions must not be resumed. Each scan reads
// the log's entries of one kind in log order and passes over, without a word,
// an entry whose payload is missing or does not read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::engine::turn_scans {

using Entries = std::span<const qv_log::OrderEntry>;

// The turns a `turn_reverted` names.
std::set<std::string> collect_reverted(const qv_log::StreamLog& log, Entries reverted);
// The turns a `turn_end` names.
std::set<std::string> collect_ended_turns(const qv_log::StreamLog& log, Entries ends);
// Each turn's last `TurnEnd`.
std::map<std::string, qv_model::TurnEnd> collect_turn_ends(const qv_log::StreamLog& log, Entries ends);
// Each turn's first prompt that the program did not send itself.
std::map<std::string, qv_model::Prompt> prompts_backwards(const qv_log::StreamLog& log, Entries prompts);
// Each turn's number among the starts that read, from 0; a turn started twice keeps the later.
std::map<std::string, std::uint64_t> turn_start_ordinals(const qv_log::StreamLog& log, Entries starts);

// A turn start with its event.
struct Started {
  const qv_model::Event* event = nullptr;
  qv_model::TurnStart start;
};
// The next start that reads from `position` on, which moves past it; none at the end.
std::optional<Started> turn_starts(const qv_log::StreamLog& log, Entries starts, std::size_t& position);
// The latest start that passes `test`.
std::optional<qv_model::TurnStart> latest_turn_start(const qv_log::StreamLog& log, Entries starts,
                                                     const std::function<bool(const qv_model::TurnStart&)>& test);

// The sessions that ran an undone turn, or a turn before the stream's newest
// context summary: what they hold of the stream is no longer what happened.
std::set<std::string> collect_tainted_sessions(const qv_log::StreamLog& log, const std::set<std::string>& reverted);

// One turn, as the detours list it.
struct TurnBrief {
  std::string turn_id;
  std::string prompt;                  // its first prompt that is no nudge; empty without one
  std::optional<std::string> stopped;  // its end's error, else "cancelled" when cancelled
  bool check = false;                  // it ran a check
  bool ended = false;
  bool reverted = false;
  friend bool operator==(const TurnBrief&, const TurnBrief&) = default;
};

// One brief per start that reads, in log order.
std::vector<TurnBrief> turn_briefs(const qv_log::StreamLog& log);
EngineResult<std::vector<TurnBrief>> turn_briefs(const Engine& engine, std::string_view stream);

}  // namespace qv_client_core::engine::turn_scans
