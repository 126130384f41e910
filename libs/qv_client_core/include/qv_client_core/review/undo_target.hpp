#pragma once
// Which turn an undo takes back: the stream's latest finished turn that no
// `turn_reverted` undid yet, with what it changed and where it started.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::review {

// What undoing a stream's turn works from.
struct UndoTarget {
  std::string turn;                           // the turn's id
  std::vector<qv_model::FileChange> changes;  // the turn's file changes, in recorded order
  std::optional<std::string> snapshot_before; // the snapshot taken at the turn's start, restored from
};


// The latest finished turn not undone yet; none when there is none.
EngineResult<std::optional<UndoTarget>> undo_target(const Engine& engine, std::string_view stream);
EngineResult<std::optional<std::string>> undoable_turn(const Engine& engine, std::string_view stream);
EngineResult<std::set<std::string>> reverted_turns(const Engine& engine, std::string_view stream);
// Sessions that must not be resumed: those from before the newest context summary, and those of undone turns.
EngineResult<std::set<std::string>> tainted_sessions(const Engine& engine, std::string_view stream);


}  // namespace qv_client_core::review
