#include "qv_client_core/review/status.hpp"

namespace qv_client_core::review {

using namespace qv_model;
using qv_log::StreamLog;

namespace {

// Whether the first `count` events of `kind` are still those folded, the last being `last`.
bool still_folded(const StreamLog& log, const Kind& kind, std::size_t count, const std::optional<Hash32>& last) {
  if (log.count_of(kind) < count) return false;
  if (count == 0) return true;
  const Event* event = log.ordered_of_at(kind, count - 1);
  return event && last && event->id() == *last;
}

std::optional<Hash32> last_of(const StreamLog& log, const Kind& kind) {
  std::size_t count = log.count_of(kind);
  if (count == 0) return std::nullopt;
  return log.ordered_of_at(kind, count - 1)->id();
}

// The event's payload; one the log does not hold yet is counted.
const Payload* held(const StreamLog& log, const Event& event, std::size_t& unread) {
  const Payload* payload = log.payload(event.header().payload_hash);
  if (!payload) ++unread;
  return payload;
}

}  // namespace

void TurnFacts::update(const StreamLog& log) {
  // Events sit where they were and hold what they held: the log changed only
  // by events after them. A payload that came later would change one of them,
  // so folded events that lacked theirs need the very log they were read from.
  bool extends = still_folded(log, KnownKind::prompt, prompt_count, last_prompt) &&
                 still_folded(log, KnownKind::turn_end, end_count, last_end) &&
                 (generation == log.generation() || unread == 0);
  if (!extends) *this = TurnFacts{};
  generation = log.generation();

  auto prompt_entries = log.entries_of(KnownKind::prompt);
  for (std::size_t i = prompt_count; i < prompt_entries.size(); ++i) {
    const Event& event = log.at(prompt_entries[i]);
    const Payload* payload = held(log, event, unread);
    if (!payload) continue;
    auto prompt = from_payload<Prompt>(*payload);
    if (!prompt) continue;
    bool by_author = !prompt->request && !prompt->check && !prompt->woken_by && !prompt->nudged;
    prompts.push_back({.author = event.header().author, .turn_id = std::move(prompt->turn_id),
                       .check = std::move(prompt->check), .at_ms = event.header().hlc.wall_ms,
                       .by_author = by_author});
  }
  auto end_entries = log.entries_of(KnownKind::turn_end);
  for (std::size_t i = end_count; i < end_entries.size(); ++i) {
    const Payload* payload = held(log, log.at(end_entries[i]), unread);
    if (!payload) continue;
    if (auto end = from_payload<TurnEnd>(*payload)) ended.insert(std::move(end->turn_id));
  }
  prompt_count = prompt_entries.size();
  end_count = end_entries.size();
  last_prompt = last_of(log, KnownKind::prompt);
  last_end = last_of(log, KnownKind::turn_end);
}

}  // namespace qv_client_core::review
