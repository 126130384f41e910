#include "qv_client_core/review/undo_target.hpp"

#include <map>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/turn_scans.hpp"
#include "qv_client_core/review/detour.hpp"

namespace qv_client_core::review {

using namespace qv_model;


EngineResult<std::set<std::string>> reverted_turns(const Engine& engine, std::string_view stream) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  return engine::turn_scans::collect_reverted(**found, (*found)->entries_of(KnownKind::turn_reverted));
}

EngineResult<std::set<std::string>> tainted_sessions(const Engine& engine, std::string_view stream) {
  auto reverted = review::reverted_turns(engine, stream);
  if (!reverted) return std::unexpected(reverted.error());
  const StreamLog& stream_log = **engine.log(stream);
  std::set<std::string> tainted = engine::turn_scans::collect_tainted_sessions(stream_log, *reverted);
  // A session whose every turn was folded away has no turn left to fork from:
  // resumed, it would keep the failed turns in mind and never hear the lesson.
  std::set<std::string> folded;
  for (const review::detour::DetourView& view : review::detour::detours_of(stream_log)) {
    if (!view.check) folded.insert(view.turns.begin(), view.turns.end());
  }
  if (folded.empty()) return tainted;
  std::map<std::string, bool> all_folded;
  for (const auto* event : stream_log.ordered_of(KnownKind::turn_start)) {
    auto start = qv_log::decoded<qv_model::TurnStart>(stream_log, *event);
    if (!start || !start->session) continue;
    auto [entry, fresh] = all_folded.try_emplace(*start->session, true);
    entry->second = entry->second && folded.contains(start->turn_id);
  }
  for (const auto& [session, gone] : all_folded) {
    if (gone) tainted.insert(session);
  }
  return tainted;
}

namespace {

// Whether the target took work of the stream after `turn` ended: what landed
// is on the target, and putting its files back would undo that in the checkout
// only. A turn after the landing is work going on, and undoes as any other.
bool landed_after(const StreamLog& log, std::string_view turn) {
  const qv_model::Kind kinds[] = {KnownKind::turn_end, KnownKind::commit_observed, KnownKind::landed};
  bool ended = false;
  for (const Event* event : log.ordered_of_kinds(kinds)) {
    const auto kind = event->header().kind;
    if (kind == KnownKind::turn_end) {
      auto end = qv_log::decoded<TurnEnd>(log, *event);
      ended = ended || (end && end->turn_id == turn);
    } else if (ended && kind == KnownKind::landed) {
      return true;
    } else if (ended) {
      auto commit = qv_log::decoded<CommitObserved>(log, *event);
      if (commit && commit->relation == "merged" && !commit->submodule) return true;
    }
  }
  return false;
}

}  // namespace

EngineResult<std::optional<UndoTarget>> undo_target(const Engine& engine, std::string_view stream) {
  auto reverted = review::reverted_turns(engine, stream);
  if (!reverted) return std::unexpected(reverted.error());
  const StreamLog& stream_log = **engine.log(stream);
  const auto ended = engine::turn_scans::collect_ended_turns(stream_log, stream_log.entries_of(KnownKind::turn_end));
  // A turn still under way is passed over: the undo reaches the finished one behind it.
  auto start = engine::turn_scans::latest_turn_start(
      stream_log, stream_log.entries_of(KnownKind::turn_start),
      [&](const TurnStart& start) { return ended.contains(start.turn_id) && !reverted->contains(start.turn_id); });
  if (!start || landed_after(stream_log, start->turn_id)) return std::optional<UndoTarget>();
  UndoTarget target{.turn = std::move(start->turn_id), .snapshot_before = std::move(start->snapshot_before)};
  for (const Event* event : stream_log.ordered_of(KnownKind::file_change)) {
    auto change = qv_log::decoded<FileChange>(stream_log, *event);
    if (change && change->turn_id == target.turn) target.changes.push_back(std::move(*change));
  }
  return target;
}

EngineResult<std::optional<std::string>> undoable_turn(const Engine& engine, std::string_view stream) {
  auto target = review::undo_target(engine, stream);
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::optional<std::string>();
  return std::move((*target)->turn);
}


}  // namespace qv_client_core::review
