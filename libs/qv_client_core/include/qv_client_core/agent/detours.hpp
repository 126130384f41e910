#pragma once
// Folding turns that did not work into a detour under one line, with the
// summarizer writing that line when the author gives none, and doing a failed
// detour again from its first request, the lesson told to the agent. This
// piece changes the detour being done again in the streams' records.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/review/detour.hpp"

namespace qv_client_core::agent {

struct HubCore;

class Detours {
 public:
  Detours(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  HubResult<review::detour::DetourView> fold_detour(const std::string& stream, const std::vector<std::string>& turns,
                                            const std::optional<std::string>& lesson);
  HubResult<void> redo_detour(const std::string& stream, const std::string& detour, bool pitfalls);
  // The stream's next turn does a detour again: a prompt sent again folds nothing then.
  bool redoing(const std::string& stream);
  // The detour the stream's next turn does again (its id, the note told to the agent), taken once.
  std::optional<std::pair<std::string, std::string>> take_redo(const std::string& stream);

 private:
  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
