#include "qv_client_core/review/undo_target.hpp"

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core {

using namespace qv_model;

EngineResult<std::optional<UndoTarget>> Engine::undo_target(std::string_view stream) const {
  auto reverted = reverted_turns(stream);
  if (!reverted) return std::unexpected(reverted.error());
  const StreamLog& stream_log = **log(stream);
  std::set<std::string> ended;
  for (const Event* event : stream_log.ordered_of(KnownKind::turn_end)) {
    if (auto end = qv_log::decoded<TurnEnd>(stream_log, *event)) ended.insert(std::move(end->turn_id));
  }
  // A turn still under way is passed over: the undo reaches the finished one behind it.
  auto starts = stream_log.ordered_of(KnownKind::turn_start);
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    auto start = qv_log::decoded<TurnStart>(stream_log, **it);
    if (!start || !ended.contains(start->turn_id) || reverted->contains(start->turn_id)) continue;
    UndoTarget target{.turn = start->turn_id, .snapshot = start->snapshot_before};
    for (const Event* event : stream_log.ordered_of(KnownKind::file_change)) {
      auto change = qv_log::decoded<FileChange>(stream_log, *event);
      if (change && change->turn_id == target.turn) target.changes.push_back(std::move(*change));
    }
    return target;
  }
  return std::optional<UndoTarget>();
}

EngineResult<std::optional<std::string>> Engine::undoable_turn(std::string_view stream) const {
  auto target = undo_target(stream);
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::optional<std::string>();
  return std::move((*target)->turn);
}

}  // namespace qv_client_core
