
/*
 * Collects the submodule paths that a stream's commit events name, each once and in the order they
 * first appear.
 */
#include <algorithm>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/track/stream_submodules.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::track {

EngineResult<std::vector<std::string>> stream_submodules(const Engine& engine, std::string_view stream) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& events = **found;
  std::vector<std::string> paths;
  for (const Event* event : events.ordered_of(qv_model::KnownKind::commit_observed)) {
    auto observed = qv_log::decoded<qv_model::CommitObserved>(events, *event);
    // An event that does not decode, or names no submodule, is passed over and does not fail the
    // call.
    if (!observed || !observed->submodule || observed->submodule->empty()) continue;
    // Commits in a, b and a again give a, b.
    if (std::ranges::find(paths, *observed->submodule) == paths.end()) paths.push_back(std::move(*observed->submodule));
  }
  return paths;
}

}  // namespace qv_client_core::track
