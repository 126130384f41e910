#include "qv_client_core/engine/sink.hpp"

#include <utility>

namespace qv_client_core {

nlohmann::ordered_json TurnOutcome::to_json() const {
  nlohmann::ordered_json out;
  out["stream"] = stream;
  out["turn"] = turn;
  out["stopReason"] = stop_reason ? nlohmann::ordered_json(*stop_reason) : nlohmann::ordered_json();
  out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json();
  out["changedFiles"] = changed_files;
  out["skipped"] = skipped;
  if (prompt) out["prompt"] = *prompt;
  if (agent) out["agent"] = *agent;
  return out;
}

TurnOutcome TurnOutcome::failed(std::string stream, std::string error) {
  return TurnOutcome{.stream = std::move(stream), .error = std::move(error)};
}

}  // namespace qv_client_core
