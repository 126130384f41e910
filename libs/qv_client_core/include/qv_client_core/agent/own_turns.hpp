#pragma once
// Turns the agent starts itself: updates that come while no turn is under way
// become a turn of their own on the thread "agent-own-turn", which ends once
// the agent has gone quiet or an author's turn needs the slot. This piece
// changes nothing in the streams' records itself.

#include <string>

namespace qv_client_core {
class AgentHub;
}  // namespace qv_client_core

namespace qv_client_core::agent {

struct HubCore;

class OwnTurns {
 public:
  OwnTurns(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  void start(const std::string& stream);

 private:
  // The thread "agent-own-turn".
  void run(const std::string& stream);

  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
