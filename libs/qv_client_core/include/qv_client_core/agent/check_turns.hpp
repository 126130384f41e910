#pragma once
// Check turns: a policy check, a landing or a conflict resolution carried out
// by the stream's agent in one turn, which must end with a verdict. Every run
// but a conflict resolution gets an agent of its own apart from the stream's
// (the slots piece holds it).

#include <string>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/review/check_run.hpp"

namespace qv_client_core::agent {

struct HubCore;

class CheckTurns {
 public:
  CheckTurns(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // Runs the check on the thread "agent-check" and answers at once.
  HubResult<void> start_check(const std::string& stream, review::CheckRun run, CheckEnds ends);
  // Runs it on the calling thread, and records a failing verdict when the agent reported none from the turn.
  HubResult<TurnOutcome> run_check(const std::string& stream, const review::CheckRun& run, const CheckEnds& ends);

 private:
  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
