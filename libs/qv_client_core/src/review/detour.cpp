/*
 * Turns a stream's log into detours, runs of turns folded away under a one-line lesson, and
 * records new folds and unfolds. The list is not stored: detours_of replays the events on each
 * call, adds a detour for the earlier looks of a settled check, and sorts them all by where their
 * turns began. The writing calls work from that same list, so a turn already in one detour is not
 * taken into a second. fork_point uses the folded and undone turns at the end of a session to find
 * the last turn to keep.
 */
#include "qv_client_core/review/detour.hpp"

#include <algorithm>
#include <limits>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/turn_scans.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::review::detour {

using qv_model::KnownKind;

std::vector<DetourView> folded_detours(const qv_log::StreamLog& log) {
  std::vector<DetourView> detours;
  for (const qv_model::Event* event : log.ordered_of(KnownKind::detour)) {
    auto detour = qv_log::decoded<qv_model::Detour>(log, *event);
    if (!detour) continue;
    // A later fold of the same id replaces it, at the end; an unfold removes it.
    std::erase_if(detours, [&](const DetourView& view) { return view.id == detour->detour_id; });
    // The older detour of this id is gone by now, so an unfold, and equally a fold without turns,
    // leaves nothing behind.
    if (detour->op != "fold" || detour->turns.empty()) continue;
    detours.push_back({.id = std::move(detour->detour_id),
                       .turns = std::move(detour->turns),
                       .lesson = std::move(detour->lesson),
                       .by = std::move(detour->by),
                       .at_ms = event->header().hlc.wall_ms});
  }
  // Prompts are read after all the folds, so a detour folded anew after its redo still gets
  // redone_by. The first prompt that redoes it is kept and later ones are ignored.
  for (const qv_model::Event* event : log.ordered_of(KnownKind::prompt)) {
    auto prompt = qv_log::decoded<qv_model::Prompt>(log, *event);
    if (!prompt || !prompt->redo_of) continue;
    auto redone = std::ranges::find(detours, *prompt->redo_of, &DetourView::id);
    if (redone != detours.end() && !redone->redone_by) redone->redone_by = std::move(prompt->turn_id);
  }
  return detours;
}

// Groups the gate results by check and commit, in the order of their first look. A new commit
// starts a new group, so looks at an older head are not counted with it.
std::vector<LookGroup> check_looks(const qv_log::StreamLog& log) {
  std::vector<LookGroup> groups;
  for (const qv_model::Event* event : log.ordered_of(KnownKind::gate_result)) {
    auto result = qv_log::decoded<qv_model::GateResult>(log, *event);
    if (!result) continue;
    auto group = std::ranges::find_if(
        groups, [&](const LookGroup& group) { return group.gate == result->gate && group.head == result->head; });
    if (group == groups.end()) group = groups.insert(groups.end(), LookGroup{result->gate, result->head, {}});
    group->looks.push_back({result->turn_id.value_or(""), std::move(result->verdict), event->header().hlc.wall_ms});
  }
  return groups;
}

// Makes the detour of the looks that came before a check's final verdict, or none when no earlier
// turn is left to fold. For build with looks t1 pending, t2 pending, t3 fail and t4 pass, it takes
// t1 to t3 and says "build looked 3 more times at 0123456789 (2 pending, 1 failed) before it
// passed."
std::optional<DetourView> check_look_detour(const LookGroup& group, const std::set<std::string>& folded) {
  // Still pending, the check is still running.
  if (group.looks.empty() || group.looks.back().verdict == "pending") return std::nullopt;
  const Look& last = group.looks.back();
  std::vector<std::string> taken;
  std::size_t pending = 0, failed = 0;
  for (std::size_t at = 0; at + 1 < group.looks.size(); ++at) {
    const Look& look = group.looks[at];
    // The turn of the final verdict stays visible even when it also reported earlier, and a turn
    // in folded stays in the detour it has. A turn with two looks is taken once and only its first
    // look is counted.
    if (look.turn.empty() || look.turn == last.turn || folded.contains(look.turn) ||
        std::ranges::find(taken, look.turn) != taken.end()) {
      continue;
    }
    taken.push_back(look.turn);
    pending += look.verdict == "pending";
    failed += look.verdict == "fail";
  }
  if (taken.empty()) return std::nullopt;
  std::string lesson = group.gate + " looked " + std::to_string(taken.size()) + " more time" +
                       (taken.size() == 1 ? "" : "s") + " at " + std::string(qv_model::utf8::first(group.head, 10));
  std::vector<std::string> counts;
  if (pending > 0) counts.push_back(std::to_string(pending) + " pending");
  if (failed > 0) counts.push_back(std::to_string(failed) + " failed");
  if (!counts.empty()) {
    lesson += " (" + counts[0];
    if (counts.size() > 1) lesson += ", " + counts[1];
    lesson += ")";
  }
  lesson += std::string(" before it ") + (last.verdict == "pass" ? "passed" : "failed") + ".";
  return DetourView{.id = "check:" + group.gate + ":" + group.head,
                    .turns = std::move(taken),
                    .lesson = std::move(lesson),
                    .by = "quorvell",
                    .at_ms = group.looks.front().at_ms,
                    .check = true};
}

std::uint64_t sort_key(const DetourView& detour, const std::map<std::string, std::uint64_t>& ordinals) {
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
  for (const std::string& turn : detour.turns) {
    if (auto found = ordinals.find(turn); found != ordinals.end()) first = std::min(first, found->second);
  }
  return first;
}

std::vector<DetourView> detours_of(const qv_log::StreamLog& log) {
  std::vector<DetourView> detours = folded_detours(log);
  std::set<std::string> folded;
  // Gathered before the check detours are made, which leave these turns out, so a turn folded by
  // an event is not also shown under a check.
  for (const DetourView& detour : detours) folded.insert(detour.turns.begin(), detour.turns.end());
  for (const LookGroup& group : check_looks(log)) {
    if (auto looks = check_look_detour(group, folded)) detours.push_back(std::move(*looks));
  }
  const auto ordinals = engine::turn_scans::turn_start_ordinals(log, log.entries_of(KnownKind::turn_start));
  std::ranges::stable_sort(detours, {}, [&](const DetourView& detour) { return sort_key(detour, ordinals); });
  return detours;
}

std::unordered_map<std::string, DetourView> turn_detours(const std::vector<DetourView>& detours) {
  std::unordered_map<std::string, DetourView> by_turn;
  for (const DetourView& detour : detours) {
    for (const std::string& turn : detour.turns) by_turn.insert_or_assign(turn, detour);
  }
  return by_turn;
}

// Joins the words with single spaces, so line breaks and runs of blanks disappear and a blank text
// gives an empty line, which fold_as refuses.
std::string lesson_line(std::string_view text) {
  std::string line;
  for (std::string_view word : qv_model::utf8::words(text)) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  constexpr std::size_t kLongest = 400;
  if (qv_model::utf8::length(line) <= kLongest) return line;
  // One less than the limit leaves room for the ellipsis: a line of 450 becomes 399 characters and
  // the mark, 400 in all.
  return std::string(qv_model::utf8::first(line, kLongest - 1)) + "…";
}

std::string answered_lesson(std::string_view answer) {
  std::string_view text = qv_model::utf8::trim(answer);
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return lesson_line(text);
}

// The ellipsis comes on top of the limit here, unlike in lesson_line: a text of 250 with limit 200
// gives 201.
std::string clip(std::string_view text, std::size_t limit) {
  if (qv_model::utf8::length(text) <= limit) return std::string(text);
  return std::string(qv_model::utf8::first(text, limit)) + "…";
}

EngineError refused(std::string message) { return EngineError::refused(std::move(message)); }

std::expected<std::vector<std::size_t>, EngineError> fold_positions(
    const std::vector<std::string>& requested, const std::vector<engine::turn_scans::TurnBrief>& candidates) {
  std::vector<std::size_t> positions;
  for (const std::string& turn : requested) {
    auto found = std::ranges::find(candidates, turn, &engine::turn_scans::TurnBrief::turn_id);
    if (found == candidates.end()) {
      return std::unexpected(refused("turn " + turn +
                                     " cannot be folded: it is under way, undone, a check's, or in a detour already"));
    }
    positions.push_back(static_cast<std::size_t>(found - candidates.begin()));
  }
  return positions;
}

namespace {

// A text member of the view's data, when it is one.
const nlohmann::json* data_member(const EventView& event, const char* key) {
  // The member may be of any JSON type, so callers test it before use. The pointer is into the
  // event's own data and lasts no longer than that.
  if (!event.data || !event.data->is_object()) return nullptr;
  auto found = event.data->find(key);
  return found == event.data->end() ? nullptr : &*found;
}

}  // namespace

// Gives one event's line for the history, or nothing when the event adds none: a nudged prompt, a
// turn that ended without an error text, a tool call whose text starts with "Preparing", a tool
// result that did not fail, and kinds not named here.
std::optional<std::string> history_line(const EventView& event) {
  const std::string text = event.text.value_or("");
  if (event.kind == "prompt") {
    const nlohmann::json* nudged = data_member(event, "nudged");
    if (nudged && *nudged == true) return std::nullopt;
    return "Asked: " + clip(text, 2000);
  }
  if (event.kind == "turn_end") {
    const nlohmann::json* error = data_member(event, "error");
    if (!error || !error->is_string()) return std::nullopt;
    return "Stopped: " + error->get<std::string>();
  }
  if (event.kind == "tool_call") {
    if (text.starts_with("Preparing")) return std::nullopt;
    return "Ran: " + clip(text, 200);
  }
  if (event.kind == "tool_result") {
    const nlohmann::json* status = data_member(event, "status");
    if (!status || *status != "failed") return std::nullopt;
    return "Failed: " + clip(event.detail.value_or(text), 600);
  }
  if (event.kind == "agent_message") return "Agent: " + clip(text, 1500);
  return std::nullopt;
}

// The position is an index into events, so it can be used only with the same span; fork_point cuts
// its cursor there.
std::optional<std::pair<std::size_t, qv_model::TurnEnd>> turn_end_of(const qv_log::StreamLog& log,
                                                                     std::span<const qv_model::Event* const> events,
                                                                     std::string_view turn) {
  for (std::size_t at = 0; at < events.size(); ++at) {
    if (events[at]->header().kind != KnownKind::turn_end) continue;
    auto end = qv_log::decoded<qv_model::TurnEnd>(log, *events[at]);
    if (end && end->turn_id == turn) return std::pair{at, std::move(*end)};
  }
  return std::nullopt;
}

// Keeps the highest sequence number of each device: events A 1, B 4 and A 3 give A 3 and B 4. The
// order of the events does not matter, and the map leaves the entries sorted by device.
std::vector<qv_model::CursorEntry> cursor_through(std::span<const qv_model::Event* const> events) {
  std::map<std::string, std::uint64_t> highest;
  for (const qv_model::Event* event : events) {
    std::uint64_t& seq = highest[event->header().device.to_string()];
    seq = std::max(seq, event->header().device_seq);
  }
  std::vector<qv_model::CursorEntry> cursor;
  for (auto& [device, seq] : highest) cursor.push_back({device, seq});
  return cursor;
}

using engine::turn_scans::TurnBrief;

namespace {

constexpr std::size_t kHistoryBytes = 40'000;

bool in_view(const DetourView& view, const std::string& turn) {
  return std::ranges::find(view.turns, turn) != view.turns.end();
}

}  // namespace

EngineResult<std::vector<DetourView>> detours(const Engine& engine, std::string_view stream) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  return review::detour::detours_of(**found);
}

// New folds and refolds are recorded here, also for relabel_detour and fold_retried, so ownership,
// lesson and turns are tested in one place. With an id that a detour already has, the record
// replaces that detour; without an id a new one is made.
EngineResult<DetourView> fold_as(Engine& engine, std::string_view stream, std::optional<std::string> id,
                                 const std::vector<std::string>& turns, std::string_view lesson,
                                 std::string by, std::uint64_t now_ms) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& stream_log = **found;
  if (!owned(stream_log, engine.device(), engine.account())) {
    return std::unexpected(review::detour::refused("only the stream's author folds its turns"));
  }
  std::string line = review::detour::lesson_line(lesson);
  if (line.empty()) {
    return std::unexpected(
        review::detour::refused("say in a line what the turns showed, such as what was wrong and what fixed it"));
  }
  // The minmax below needs at least one position, so an empty request has to be refused first.
  if (turns.empty()) return std::unexpected(review::detour::refused("name the turns to fold"));

  const std::vector<DetourView> views = review::detour::detours_of(stream_log);
  const DetourView* refolded = nullptr;
  if (id) {
    auto same = std::ranges::find(views, *id, &DetourView::id);
    if (same != views.end()) refolded = &*same;
  }
  // A detour folded anew may take its own turns again, whatever they became since.
  std::vector<TurnBrief> candidates;
  // Whether turns follow one another is judged among these candidates only. If t2 is a check's
  // turn, t1 and t3 are neighbours and can be folded together. The turn under way stays a
  // candidate, so that it is refused below with its own message.
  for (TurnBrief& brief : engine::turn_scans::turn_briefs(stream_log)) {
    bool own = refolded && in_view(*refolded, brief.turn_id);
    bool folded = std::ranges::any_of(views, [&](const DetourView& view) { return in_view(view, brief.turn_id); });
    if (own || (!brief.check && !brief.reverted && !folded)) candidates.push_back(std::move(brief));
  }
  auto positions = review::detour::fold_positions(turns, candidates);
  if (!positions) return std::unexpected(positions.error());
  auto [first, last] = std::ranges::minmax(*positions);
  // A repeated turn leaves the run short of one of its turns, which this catches too.
  if (positions->size() != last - first + 1) {
    return std::unexpected(review::detour::refused("a detour is turns that came one after another"));
  }
  qv_model::Detour fold{.detour_id = id.value_or(TxnId::new_().to_string()), .op = "fold", .lesson = line,
                        .by = std::move(by)};
  // Taken in the order of the candidates, so a request for t3, t2 is stored as t2, t3;
  // turns.back() is thus the latest turn, which detour_is_tail relies on.
  for (std::size_t at = first; at <= last; ++at) {
    if (!candidates[at].ended) return std::unexpected(review::detour::refused("the turn under way cannot be folded"));
    fold.turns.push_back(candidates[at].turn_id);
  }
  if (auto recorded = engine.record(stream, fold, TxnId::new_(), now_ms); !recorded) {
    return std::unexpected(recorded.error());
  }
  return DetourView{.id = std::move(fold.detour_id),
                    .turns = std::move(fold.turns),
                    .lesson = std::move(fold.lesson),
                    .by = std::move(fold.by),
                    .at_ms = now_ms};
}

namespace {

// The detour of that id, unless it is a check's, which `check_refusal` then refuses.
EngineResult<DetourView> own_detour(const EngineResult<std::vector<DetourView>>& views, std::string_view id,
                                    const char* check_refusal) {
  // A check's detour is computed from gate results and has no fold event behind it, so there is
  // nothing to replace or unfold.
  if (!views) return std::unexpected(views.error());
  auto found = std::ranges::find(*views, id, &DetourView::id);
  if (found == views->end()) return std::unexpected(review::detour::refused("no such detour"));
  if (found->check) return std::unexpected(review::detour::refused(check_refusal));
  return *found;
}

}  // namespace

EngineResult<void> relabel_detour(Engine& engine, std::string_view stream, std::string_view id, std::string_view lesson,
                                  std::uint64_t now_ms) {
  auto view = own_detour(review::detour::detours(engine, stream), id, "a check's earlier looks keep Quorvell's line");
  if (!view) return std::unexpected(view.error());
  auto folded = review::detour::fold_as(engine, stream, view->id, view->turns, lesson, engine.author(), now_ms);
  if (!folded) return std::unexpected(folded.error());
  return {};
}

EngineResult<void> unfold(Engine& engine, std::string_view stream, std::string_view id, std::uint64_t now_ms) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  if (!owned(**found, engine.device(), engine.account())) {
    return std::unexpected(review::detour::refused("only the stream's author unfolds its turns"));
  }
  auto view = own_detour(review::detour::detours(engine, stream), id, "a check's earlier looks stay folded under its verdict");
  if (!view) return std::unexpected(view.error());
  // The event needs only the id, since folded_detours drops the detour by it. After that the turns
  // can be folded again.
  qv_model::Detour unfolded{.detour_id = std::move(view->id), .op = "unfold"};
  if (auto recorded = engine.record(stream, unfolded, TxnId::new_(), now_ms); !recorded) {
    return std::unexpected(recorded.error());
  }
  return {};
}

// Folds the last turn when it stopped early and the same prompt is being sent again. It has to run
// before the new turn is in the log, or that turn would be the last one and nothing would be
// folded. Cases that do not fit return success without a record.
EngineResult<void> fold_retried(Engine& engine, std::string_view stream, std::string_view prompt,
                                std::uint64_t now_ms) {
  auto briefs = engine::turn_scans::turn_briefs(engine, stream);
  if (!briefs) return std::unexpected(briefs.error());
  std::erase_if(*briefs, [](const TurnBrief& brief) { return brief.check || brief.reverted; });
  if (briefs->empty()) return {};
  const TurnBrief& retried = briefs->back();
  if (!retried.ended || !retried.stopped) return {};
  if (qv_model::utf8::trim(retried.prompt) != qv_model::utf8::trim(prompt)) return {};
  auto views = review::detour::detours(engine, stream);
  if (!views) return std::unexpected(views.error());
  if (std::ranges::any_of(*views, [&](const DetourView& view) { return in_view(view, retried.turn_id); })) return {};

  // A stop reason of "out of memory." gives "It stopped: out of memory; the same prompt was sent
  // again."; its full stop is dropped so that the sentence can go on.
  std::string lesson = *retried.stopped == "cancelled" ? "It was stopped" : "It stopped: " + *retried.stopped;
  while (lesson.ends_with('.')) lesson.pop_back();
  lesson += "; the same prompt was sent again.";
  // A run of stops of one prompt grows one detour of its own.
  std::optional<std::string> id;
  std::vector<std::string> turns;
  if (briefs->size() > 1) {
    const std::string& before = (*briefs)[briefs->size() - 2].turn_id;
    auto grown = std::ranges::find_if(*views, [&](const DetourView& view) {
      return view.by == "quorvell" && !view.check && in_view(view, before);
    });
    // Passing the old id with the longer list replaces the detour. If t1 stopped and was folded,
    // and the retry t2 stops as well, the same detour then holds t1 and t2, with the lesson of t2.
    if (grown != views->end()) {
      id = grown->id;
      turns = grown->turns;
    }
  }
  turns.push_back(retried.turn_id);
  auto folded = review::detour::fold_as(engine, stream, std::move(id), turns, lesson, "quorvell", now_ms);
  if (!folded) return std::unexpected(folded.error());
  return {};
}

EngineResult<std::string> detour_history(Engine& engine, std::string_view stream,
                                         const std::vector<std::string>& turns) {
  auto events = engine.stream_events(stream);
  if (!events) return std::unexpected(events.error());
  std::string history;
  for (const EventView& event : *events) {
    if (!event.turn || std::ranges::find(turns, *event.turn) == turns.end()) continue;
    auto line = review::detour::history_line(event);
    if (!line) continue;
    history += *line;
    history += '\n';
    // The line that passes the limit is still told.
    if (history.size() > kHistoryBytes) break;
  }
  return history;
}

// Turns under way and undone turns at the end do not count, but a check's turn does: one that
// ended after the detour makes the answer false.
EngineResult<bool> detour_is_tail(const Engine& engine, std::string_view stream, const DetourView& detour) {
  auto briefs = engine::turn_scans::turn_briefs(engine, stream);
  if (!briefs) return std::unexpected(briefs.error());
  auto latest = std::ranges::find_if(briefs->rbegin(), briefs->rend(),
                                     [](const TurnBrief& brief) { return brief.ended && !brief.reverted; });
  return latest != briefs->rend() && !detour.turns.empty() && latest->turn_id == detour.turns.back();
}

// Finds the last turn of the current session that is neither undone nor folded, so that the
// session can be taken up again from there. None means that there is nothing to leave out or no
// point to start from.
EngineResult<std::optional<review::detour::ForkPoint>> fork_point(const Engine& engine, std::string_view stream) {
  using None = std::optional<review::detour::ForkPoint>;
  auto pending = engine.pending_fork(stream);
  if (!pending) return std::unexpected(pending.error());
  if (*pending) return None();
  auto latest = engine.last_turn_start(stream);
  if (!latest) return std::unexpected(latest.error());
  if (!*latest || !(*latest)->session) return None();
  const std::string& session = *(*latest)->session;

  const StreamLog& stream_log = **engine.log(stream);
  const std::vector<const Event*> events = stream_log.ordered();
  std::optional<std::size_t> summary;
  struct SessionTurn {
    std::size_t at;
    std::string turn;
  };
  std::vector<SessionTurn> turns;
  for (std::size_t at = 0; at < events.size(); ++at) {
    const qv_model::Kind& kind = events[at]->header().kind;
    // Only the last summary is kept, which is enough: if any came after the session's first turn,
    // the last one did.
    if (kind == qv_model::KnownKind::context_summary) summary = at;
    if (kind != qv_model::KnownKind::turn_start) continue;
    auto start = qv_log::decoded<qv_model::TurnStart>(stream_log, *events[at]);
    if (start && start->session == session) turns.push_back({at, std::move(start->turn_id)});
  }
  // A summary after the session began replaced what the session was told.
  if (turns.empty() || (summary && *summary > turns.front().at)) return None();

  const auto reverted =
      engine::turn_scans::collect_reverted(stream_log, stream_log.entries_of(KnownKind::turn_reverted));
  std::set<std::string> folded;
  for (const DetourView& view : review::detour::detours_of(stream_log)) {
    // Check detours are left out of the set, so the earlier looks of a check stay in the session
    // and end the walk below.
    if (!view.check) folded.insert(view.turns.begin(), view.turns.end());
  }
  std::size_t left_out = 0;
  // Counts back from the newest turn. With t1 to t4, t3 undone and t4 folded, two are left out and
  // t2 is kept. A folded turn further back, before a kept one, is not reached and stays.
  while (left_out < turns.size()) {
    const std::string& turn = turns[turns.size() - 1 - left_out].turn;
    if (!reverted.contains(turn) && !folded.contains(turn)) break;
    ++left_out;
  }
  if (left_out == 0 || left_out == turns.size()) return None();
  const std::string& kept = turns[turns.size() - 1 - left_out].turn;
  auto end = review::detour::turn_end_of(stream_log, events, kept);
  // A kept turn that has not ended, or whose end names no last message, offers no place to fork.
  if (!end || !end->second.last_message_id) return None();
  return review::detour::ForkPoint{
      .session = session,
      .after_turn = kept,
      .message_id = std::move(*end->second.last_message_id),
      .through = review::detour::cursor_through(std::span(events).first(end->first + 1)),
  };
}

}  // namespace qv_client_core::review::detour
