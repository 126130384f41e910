// Folding turns that did not work into a detour under one line, with the
// summarizer writing that line when the author gives none, and doing a
// failed detour again from its first request, the lesson told to the agent.

#include "qv_client_core/agent/detours.hpp"

#include <algorithm>

#include "qv_client_core/agent/follow_ups.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/context/summarizer.hpp"
#include "qv_client_core/engine/turn_scans.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_client_core/review/undo_target.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::agent {

namespace {

// The text ends with a heading because lesson_prompt appends the turns directly after it.
const std::string_view kLessonPrompt =
    "The turns below, from a recorded stream of work with a coding agent, went down a path that did not work. "
    "Write one line of at most 30 words for a reader of the stream: what was wrong, and what worked instead (or "
    "what was learned, if nothing worked yet). Plain words, no preamble, no quotes. Do not use tools.\n\n"
    "The turns that did not work:\n";

// The turn after the detour is added under its own heading, since it may show what worked instead;
// without one the prompt ends with the failed turns.
std::string lesson_prompt(std::string_view detour, const std::optional<std::string>& after) {
  std::string prompt(kLessonPrompt);
  prompt += detour;
  if (after) {
    prompt += "\n\nThe turn after them:\n";
    prompt += *after;
  }
  return prompt;
}

// The wording "the request below" holds only while the note is placed ahead of the prompt that is
// sent again.
std::string redo_note(std::string_view lesson, const std::optional<std::string>& pitfalls) {
  std::string note = "An earlier attempt at the request below was rolled back, and its turns undone. What it showed: ";
  note += lesson;
  if (pitfalls) {
    note += "\n\nWhat to try and what to avoid, from that attempt:\n";
    note += *pitfalls;
  }
  return note;
}

}  // namespace

// Folds the turns under the author's line, or under one the summarizer writes from their history.
// The engine is locked once to read that history and again to fold, with the summarizer asked in
// between.
HubResult<review::detour::DetourView> Detours::fold_detour(const std::string& stream, const std::vector<std::string>& turns,
                                                    const std::optional<std::string>& lesson) {
  // A lesson of nothing but blanks counts as none: "  " trims to an empty line and the summarizer
  // is asked.
  std::string line(lesson ? qv_model::utf8::trim(*lesson) : std::string_view());
  if (line.empty()) {
    std::string history;
    std::optional<std::string> after;
    {
      auto engine = core_.engine->lock();
      auto briefs = engine::turn_scans::turn_briefs(*engine, stream);
      if (!briefs) return std::unexpected(HubError(briefs.error()));
      if (!turns.empty()) {
        // The last id in `turns` decides which turn follows the detour, so the ids must be in
        // stream order. In a stream of t1 to t4, folding t2 and t3 shows the summarizer t4 as
        // well; folding t3 and t4 leaves nothing to show.
        auto last = std::ranges::find(*briefs, turns.back(), &engine::turn_scans::TurnBrief::turn_id);
        if (last != briefs->end() && std::next(last) != briefs->end()) {
          auto next = review::detour::detour_history(*engine, stream, {std::next(last)->turn_id});
          if (!next) return std::unexpected(HubError(next.error()));
          after = std::move(*next);
        }
      }
      auto told = review::detour::detour_history(*engine, stream, turns);
      if (!told) return std::unexpected(HubError(told.error()));
      history = std::move(*told);
    }
    // The summarizer can take minutes, so it is asked with no lock held.
    auto answer = core_.summarizer->ask(lesson_prompt(history, after), context::summarizer::Keep{});
    if (!answer) return std::unexpected(HubError(answer.error()));
    line = review::detour::answered_lesson(answer->text);
  }
  auto engine = core_.engine->lock();
  auto folded = review::detour::fold_as(*engine, stream, std::nullopt, turns, line, engine->author(), now_ms());
  if (!folded) return std::unexpected(HubError(folded.error()));
  return std::move(*folded);
}

// Does a detour again in a fixed order: everything needed from its turns is read first, then the
// advice is asked for, the turns are undone, the note is left in the stream's record, and the
// first request is started as a new turn.
HubResult<void> Detours::redo_detour(const std::string& stream, const std::string& detour, bool pitfalls) {
  if (hub_.is_busy(stream)) return std::unexpected(HubError::busy());
  review::detour::DetourView found;
  std::string request;
  std::optional<std::string> history;
  {
    auto engine = core_.engine->lock();
    auto log = engine->log(stream);
    if (!log) return std::unexpected(HubError(log.error()));
    if (!owned(**log, engine->device(), engine->account())) {
      return std::unexpected(HubError(EngineError::driven_elsewhere()));
    }
    auto views = review::detour::detours(*engine, stream);
    if (!views) return std::unexpected(HubError(views.error()));
    // A view with `check` set is passed over even when its id matches, and is then refused as no
    // such detour.
    auto named = std::ranges::find_if(*views, [&](const auto& view) { return view.id == detour && !view.check; });
    if (named == views->end()) return std::unexpected(HubError(review::detour::refused("no such detour")));
    found = std::move(*named);
    if (found.redone_by) return std::unexpected(HubError(review::detour::refused("the detour was done again already")));
    auto tail = review::detour::detour_is_tail(*engine, stream, found);
    if (!tail) return std::unexpected(HubError(tail.error()));
    if (!*tail) {
      return std::unexpected(HubError(review::detour::refused(
          "only a detour that ends the stream is done again: undoing its turns would take later work too")));
    }
    auto briefs = engine::turn_scans::turn_briefs(*engine, stream);
    if (!briefs) return std::unexpected(HubError(briefs.error()));
    // A detour without turns gives an empty id here, which leads to the same refusal as a first
    // turn with a blank prompt.
    const std::string first = found.turns.empty() ? std::string() : found.turns.front();
    auto brief = std::ranges::find(*briefs, first, &engine::turn_scans::TurnBrief::turn_id);
    if (brief == briefs->end() || qv_model::utf8::trim(brief->prompt).empty()) {
      return std::unexpected(HubError(review::detour::refused("the detour has no prompt")));
    }
    // The prompt is copied now because the turn it belongs to is undone before the request is sent
    // again.
    request = brief->prompt;
    // The history for the advice is likewise read while the detour's turns still stand.
    if (pitfalls) {
      auto told = review::detour::detour_history(*engine, stream, found.turns);
      if (!told) return std::unexpected(HubError(told.error()));
      history = std::move(*told);
    }
  }
  std::optional<std::string> advice;
  if (history) {
    // Without the advice the note is only shorter.
    if (auto answer = core_.summarizer->pitfalls(*history); answer && !answer->text.empty()) advice = answer->text;
  }
  // Undoes from the end of the stream and asks again after each undo, until the next undoable turn
  // is not the detour's or there is none. With t3 and t4 as the detour, t4 goes, then t3, and t2
  // ends the loop. A failed undo returns before any new turn starts.
  for (;;) {
    // The engine lock lasts for this statement only, so it is not held while undo_last_turn runs.
    auto next = review::undoable_turn(*core_.engine->lock(), stream);
    if (!next) return std::unexpected(HubError(next.error()));
    if (!*next || std::ranges::find(found.turns, **next) == found.turns.end()) break;
    if (auto undone = hub_.undo_last_turn(stream); !undone) return std::unexpected(std::move(undone.error()));
  }
  // The note is put in the record before the turn starts, as the turn runs on another thread and
  // could otherwise look for it too early.
  core_.streams.with(stream, [&](StreamRecord& record) {
    record.redoing = std::pair(found.id, redo_note(found.lesson, advice));
  });
  // Success here means the request was accepted as a turn, not that the turn has finished.
  return hub_.follow_ups().start_turn(stream, std::move(request), {});
}

bool Detours::redoing(const std::string& stream) {
  return core_.streams.with(stream, [](const StreamRecord& record) { return record.redoing.has_value(); });
}

// Gives the detour's id and its note, and empties the record under the same lock, so of two
// callers only one gets them and a later turn is not told the note again.
std::optional<std::pair<std::string, std::string>> Detours::take_redo(const std::string& stream) {
  return core_.streams.with(stream, [](StreamRecord& record) { return std::exchange(record.redoing, {}); });
}

}  // namespace qv_client_core::agent
