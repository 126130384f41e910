// Turns left open by a stop, and what the latest turn carried.

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core {

using namespace qv_model;

EngineResult<std::size_t> Engine::close_interrupted_turns(std::uint64_t now_ms) {
  struct Open {
    std::string stream;
    std::string turn_id;
    TxnId txn;
  };
  std::vector<Open> open;
  for (const auto& [id, log] : logs_) {
    std::vector<std::pair<std::string, TxnId>> started;
    std::set<std::string> ended;
    for (const Event* event : log.ordered()) {
      const Header& header = event->header();
      if (header.kind == KnownKind::turn_start) {
        // Only turns this installation ran: a teammate's or a relayed editor's turn
        // is theirs to end, and may well be running right now.
        if (header.device != device()) continue;
        if (auto start = qv_log::decoded<TurnStart>(log, *event)) started.emplace_back(start->turn_id, header.txn);
      } else if (header.kind == KnownKind::turn_end) {
        if (auto end = qv_log::decoded<TurnEnd>(log, *event)) ended.insert(end->turn_id);
      }
    }
    for (auto& [turn_id, txn] : started) {
      if (!ended.contains(turn_id)) open.push_back({id.to_string(), std::move(turn_id), txn});
    }
  }
  std::size_t closed = 0;
  for (const Open& turn : open) {
    TurnEnd end{.turn_id = turn.turn_id, .error = "interrupted: Quorvell stopped during this turn"};
    auto recorded = record(turn.stream, end, turn.txn, now_ms);
    if (!recorded) return std::unexpected(recorded.error());
    ++closed;
  }
  return closed;
}

EngineResult<std::vector<ConfigChoice>> Engine::last_config(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  auto starts = log.entries_of(KnownKind::turn_start);
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    if (auto start = qv_log::decoded<TurnStart>(log, log.at(*it))) return std::move(start->config);
  }
  return std::vector<ConfigChoice>{};
}

EngineResult<std::optional<TurnUsage>> Engine::last_usage(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  const Kind kinds[] = {KnownKind::context_summary, KnownKind::turn_end};
  auto events = log.ordered_of_kinds(kinds);
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    // A summary since the last turn means the agent's context was started afresh.
    if ((*it)->header().kind == KnownKind::context_summary) return std::optional<TurnUsage>();
    if (auto end = qv_log::decoded<TurnEnd>(log, **it)) return end->usage;
  }
  return std::optional<TurnUsage>();
}

}  // namespace qv_client_core
