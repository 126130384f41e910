#pragma once
// Which turn an undo takes back: the stream's latest finished turn that no
// `turn_reverted` undid yet, with what it changed and where it started.

#include <optional>
#include <string>
#include <vector>

#include "qv_model/payload.hpp"

namespace qv_client_core {

// What undoing a stream's turn works from.
struct UndoTarget {
  std::string turn;                           // the turn's id
  std::vector<qv_model::FileChange> changes;  // the turn's file changes, in recorded order
  std::optional<std::string> snapshot_before; // the snapshot taken at the turn's start, restored from
};

}  // namespace qv_client_core
