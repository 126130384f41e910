// The turns a stream's `turn_reverted` events undid.

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core {

using namespace qv_model;

EngineResult<std::set<std::string>> Engine::reverted_turns(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& stream_log = **found;
  std::set<std::string> turns;
  for (const Event* event : stream_log.ordered_of(KnownKind::turn_reverted)) {
    if (auto reverted = qv_log::decoded<TurnReverted>(stream_log, *event)) {
      turns.insert(std::move(reverted->turn_id));
    }
  }
  return turns;
}

}  // namespace qv_client_core
