#pragma once
// Detours: runs of a stream's turns that went down a path that did not work,
// folded under one line, their lesson. They come from `Detour` events, and
// from a check's earlier looks at one head, folded behind its verdict. Both
// are worked out from the events whenever asked; nothing is kept.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/turn_scans.hpp"
#include "qv_client_core/engine/view.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::review::detour {

// One folded run of turns.
struct DetourView {
  std::string id;                        // the `detour_id`, or "check:" + gate + ":" + head
  std::vector<std::string> turns;        // as the event or the looks gave them; never empty
  std::string lesson;                    // shown in place of the turns
  std::string by;                        // a person's name, "agent" or "quorvell"
  std::optional<std::string> redone_by;  // the turn of the first prompt that did it again
  std::uint64_t at_ms = 0;               // of the fold that made it so, or of a check's first look
  bool check = false;                    // a check's earlier looks
  friend bool operator==(const DetourView&, const DetourView&) = default;
};

// One verdict of a check.
struct Look {
  std::string turn;  // empty when the result names none
  std::string verdict;
  std::uint64_t at_ms = 0;
  friend bool operator==(const Look&, const Look&) = default;
};

// A check's looks at one head, in log order.
struct LookGroup {
  std::string gate;
  std::string head;
  std::vector<Look> looks;
  friend bool operator==(const LookGroup&, const LookGroup&) = default;
};

// The detours the `Detour` events leave, `redone_by` filled in.
std::vector<DetourView> folded_detours(const qv_log::StreamLog& log);
// The check verdicts grouped by check and head, groups in the order of their first look.
std::vector<LookGroup> check_looks(const qv_log::StreamLog& log);
// The earlier looks of a check that is no longer pending, but for turns in `folded`.
std::optional<DetourView> check_look_detour(const LookGroup& group, const std::set<std::string>& folded);
// Where the detour sorts: its first turn's start number; one without a start sorts last.
std::uint64_t sort_key(const DetourView& detour, const std::map<std::string, std::uint64_t>& ordinals);
// Every detour of the stream in turn order, event detours first where they tie.
std::vector<DetourView> detours_of(const qv_log::StreamLog& log);
// The detour that folds each turn; a turn in two goes with the later in the list.
std::unordered_map<std::string, DetourView> turn_detours(const std::vector<DetourView>& detours);

// The words of the text joined by single spaces, cut to 400 characters.
std::string lesson_line(std::string_view text);
// A summarizer's answer as a lesson: one line, without the quotes around it.
std::string answered_lesson(std::string_view answer);
// At most `limit` characters, and "…" when it had more.
std::string clip(std::string_view text, std::size_t limit);
// The error whose whole text is `message`.
EngineError refused(std::string message);

// The places of the requested turns among those that may be folded, in the
// order asked; the first turn that is none of them is refused.
std::expected<std::vector<std::size_t>, EngineError> fold_positions(
    const std::vector<std::string>& requested, const std::vector<engine::turn_scans::TurnBrief>& candidates);

// The line an agent reads of one event when it writes or redoes a lesson; none for the rest.
std::optional<std::string> history_line(const EventView& event);

// The first end of `turn` among `events`, with its place there.
std::optional<std::pair<std::size_t, qv_model::TurnEnd>> turn_end_of(const qv_log::StreamLog& log,
                                                                     std::span<const qv_model::Event* const> events,
                                                                     std::string_view turn);
// Each device's highest sequence among the events, by device text.
std::vector<qv_model::CursorEntry> cursor_through(std::span<const qv_model::Event* const> events);

// Where to fork an agent's session so that it holds neither folded nor undone turns.
struct ForkPoint {
  std::string session;     // of the stream's latest turn start
  std::string after_turn;  // that session's last turn neither folded nor undone
  std::string message_id;  // the last message of that turn
  std::vector<qv_model::CursorEntry> through;
  friend bool operator==(const ForkPoint&, const ForkPoint&) = default;
};

// A stream's detours. Folding and unfolding are the driving author's.
// In turn order: the folds of `Detour` events, then a check's earlier looks.
EngineResult<std::vector<DetourView>> detours(const Engine& engine, std::string_view stream);
// Folds consecutive finished turns, given in any order, under `id` (a new
// one when none), the lesson cut to one line; `by` is who folds.
EngineResult<DetourView> fold_as(Engine& engine, std::string_view stream, std::optional<std::string> id,
                                 const std::vector<std::string>& turns, std::string_view lesson, std::string by,
                                 std::uint64_t now_ms);
EngineResult<void> relabel_detour(Engine& engine, std::string_view stream, std::string_view id,
                                  std::string_view lesson, std::uint64_t now_ms);
EngineResult<void> unfold(Engine& engine, std::string_view stream, std::string_view id, std::uint64_t now_ms);
// Before `prompt` is sent: when it is the prompt of the latest turn, which
// stopped, that turn is folded, into the detour of the stops before it.
EngineResult<void> fold_retried(Engine& engine, std::string_view stream, std::string_view prompt,
                                std::uint64_t now_ms);
// What the turns did, a line per event, for an agent writing or redoing a lesson.
EngineResult<std::string> detour_history(Engine& engine, std::string_view stream,
                                         const std::vector<std::string>& turns);
// The detour ends with the stream's latest finished turn not undone.
EngineResult<bool> detour_is_tail(const Engine& engine, std::string_view stream, const DetourView& detour);
// Where the latest session is forked when its last turns were folded or undone; none otherwise.
EngineResult<std::optional<ForkPoint>> fork_point(const Engine& engine, std::string_view stream);

}  // namespace qv_client_core::review::detour
