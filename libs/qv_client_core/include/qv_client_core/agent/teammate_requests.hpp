#pragma once
// Teammates' requests to the stream's agent: the first waiting question is
// answered by itself once the agent is idle, any waiting request when the
// author sends it, each in a turn of its own on the thread "agent-request".
// This piece changes the tried requests in the streams' records.

#include <string>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/requests.hpp"

namespace qv_client_core::agent {

struct HubCore;

class TeammateRequests {
 public:
  TeammateRequests(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // The stream's first waiting question, once its agent is idle here.
  void answer_requests(const std::string& stream);
  // The author sends one waiting request, of any intent, to the agent at once.
  HubResult<void> send_request(const std::string& stream, const std::string& request);
  // The request's turn; an answer about a review comment also joins its thread.
  HubResult<TurnOutcome> run_request(const std::string& stream, const engine::requests::RequestView& request);

 private:
  void spawn_request(const std::string& stream, engine::requests::RequestView request);

  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
