/*
 * Gathers facts about turns from a stream's log: which were reverted or ended, what prompted them,
 * and which agent sessions can no longer be relied on. The collectors take entry lists of one
 * kind, already in log order, and skip entries that do not decode. Where a turn id occurs more
 * than once, the direction of the walk and the overwriting decide which entry counts. turn_briefs
 * joins the results by turn id into one brief per readable turn start.
 */
#include "qv_client_core/engine/turn_scans.hpp"

#include <algorithm>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::engine::turn_scans {

using qv_model::KnownKind;

namespace {

template <class R>
std::optional<R> read(const qv_log::StreamLog& log, qv_log::OrderEntry entry) {
  return qv_log::decoded<R>(log, log.at(entry));
}

}  // namespace

// The ids are those of the turns that were undone, not of the events that undid them.
std::set<std::string> collect_reverted(const qv_log::StreamLog& log, Entries reverted) {
  std::set<std::string> turns;
  for (qv_log::OrderEntry entry : reverted) {
    if (auto undone = read<qv_model::TurnReverted>(log, entry)) turns.insert(std::move(undone->turn_id));
  }
  return turns;
}

std::set<std::string> collect_ended_turns(const qv_log::StreamLog& log, Entries ends) {
  std::set<std::string> turns;
  for (qv_log::OrderEntry entry : ends) {
    if (auto end = read<qv_model::TurnEnd>(log, entry)) turns.insert(std::move(end->turn_id));
  }
  return turns;
}

// If a turn has several ends, the last one in the log counts.
std::map<std::string, qv_model::TurnEnd> collect_turn_ends(const qv_log::StreamLog& log, Entries ends) {
  std::map<std::string, qv_model::TurnEnd> found;
  for (qv_log::OrderEntry entry : ends) {
    if (auto end = read<qv_model::TurnEnd>(log, entry)) found.insert_or_assign(end->turn_id, std::move(*end));
  }
  return found;
}

// Walks from newest to oldest and overwrites, so the oldest prompt of each turn remains: the one
// that opened it, not one added while it ran. Nudged prompts are left out, so a turn that has no
// others gets no entry.
std::map<std::string, qv_model::Prompt> prompts_backwards(const qv_log::StreamLog& log, Entries prompts) {
  std::map<std::string, qv_model::Prompt> found;
  for (auto entry = prompts.rbegin(); entry != prompts.rend(); ++entry) {
    auto prompt = read<qv_model::Prompt>(log, *entry);
    if (prompt && !prompt->nudged) found.insert_or_assign(prompt->turn_id, std::move(*prompt));
  }
  return found;
}

// Numbers the readable starts from 0; an unreadable one uses up no number. A repeated id takes its
// later number: starts a, b, a give a = 2 and b = 1.
std::map<std::string, std::uint64_t> turn_start_ordinals(const qv_log::StreamLog& log, Entries starts) {
  std::map<std::string, std::uint64_t> ordinals;
  std::uint64_t counter = 0;
  for (qv_log::OrderEntry entry : starts) {
    if (auto start = read<qv_model::TurnStart>(log, entry)) ordinals.insert_or_assign(start->turn_id, counter++);
  }
  return ordinals;
}

// Hands out one start per call. The caller sets position to 0 before the first call and passes the
// same variable again until the result is empty.
std::optional<Started> turn_starts(const qv_log::StreamLog& log, Entries starts, std::size_t& position) {
  while (position < starts.size()) {
    // position moves on before the decoding, so an unreadable entry is passed over and not tried
    // again. The result points at the log's own event, so the log must outlive it.
    const qv_model::Event& event = log.at(starts[position++]);
    if (auto start = qv_log::decoded<qv_model::TurnStart>(log, event)) return Started{&event, std::move(*start)};
  }
  return std::nullopt;
}

// Gives the newest readable start that passes the test. The test must hold a function, since
// calling an empty one throws.
std::optional<qv_model::TurnStart> latest_turn_start(const qv_log::StreamLog& log, Entries starts,
                                                     const std::function<bool(const qv_model::TurnStart&)>& test) {
  for (auto entry = starts.rbegin(); entry != starts.rend(); ++entry) {
    auto start = read<qv_model::TurnStart>(log, *entry);
    if (start && test(*start)) return start;
  }
  return std::nullopt;
}

// A session is tainted if one of its turns was reverted or began before the newest context
// summary, even if later turns used it too. Starts without a session add nothing.
std::set<std::string> collect_tainted_sessions(const qv_log::StreamLog& log, const std::set<std::string>& reverted) {
  // Only the two kinds matter, and their relative order is the log's.
  const qv_model::Kind kinds[] = {KnownKind::context_summary, KnownKind::turn_start};
  auto events = log.ordered_of_kinds(kinds);
  auto last_summary = std::find_if(events.rbegin(), events.rend(), [](const qv_model::Event* event) {
    return event->header().kind == KnownKind::context_summary;
  });
  // Everything before the newest summary was told to a session whose context the summary replaced.
  std::size_t summarized = last_summary == events.rend() ? 0 : static_cast<std::size_t>(events.rend() - last_summary);
  // summarized is the summary's index plus one: for start, summary, start it is 2, so only the
  // first start lies below it. Without a summary it is 0 and only reverted turns count.
  std::set<std::string> tainted;
  for (std::size_t at = 0; at < events.size(); ++at) {
    if (events[at]->header().kind != KnownKind::turn_start) continue;
    auto start = qv_log::decoded<qv_model::TurnStart>(log, *events[at]);
    if (!start || !start->session) continue;
    if (at < summarized || reverted.contains(start->turn_id)) tainted.insert(std::move(*start->session));
  }
  return tainted;
}

// The briefs follow the order of the starts. The three lookups are built first, so each turn needs
// no further walk through the log.
std::vector<TurnBrief> turn_briefs(const qv_log::StreamLog& log) {
  const auto reverted = collect_reverted(log, log.entries_of(KnownKind::turn_reverted));
  const auto prompts = prompts_backwards(log, log.entries_of(KnownKind::prompt));
  const auto ends = collect_turn_ends(log, log.entries_of(KnownKind::turn_end));
  std::vector<TurnBrief> briefs;
  const Entries starts = log.entries_of(KnownKind::turn_start);
  std::size_t position = 0;
  while (auto started = turn_starts(log, starts, position)) {
    TurnBrief brief{.turn_id = std::move(started->start.turn_id)};
    if (auto prompt = prompts.find(brief.turn_id); prompt != prompts.end()) {
      brief.prompt = prompt->second.text;
      brief.check = prompt->second.check.has_value();
    }
    if (auto end = ends.find(brief.turn_id); end != ends.end()) {
      brief.ended = true;
      // An error takes precedence over the stop reason. An ended turn with neither an error nor a
      // cancellation leaves stopped unset.
      if (end->second.error) {
        brief.stopped = end->second.error;
      } else if (end->second.stop_reason == "cancelled") {
        brief.stopped = "cancelled";
      }
    }
    brief.reverted = reverted.contains(brief.turn_id);
    briefs.push_back(std::move(brief));
  }
  return briefs;
}

EngineResult<std::vector<TurnBrief>> turn_briefs(const Engine& engine, std::string_view stream) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  return turn_briefs(**found);
}

}  // namespace qv_client_core::engine::turn_scans
