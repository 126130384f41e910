#pragma once
// Questions the agent left open: once it has stopped working they move into
// its latest turn, where the author answers them by replying. This piece
// changes the settling mark in the streams' records.

#include <string>

namespace qv_client_core {
class AgentHub;
}  // namespace qv_client_core

namespace qv_client_core::agent {

struct HubCore;

class OpenQuestions {
 public:
  OpenQuestions(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // True when nothing is left to settle for now; `idle_mark` says whether the previous look found the agent idle.
  bool settle_questions(const std::string& stream, bool& idle_mark);
  // Settles the stream's questions now, else on the thread "agent-questions" once its agent is idle.
  void watch_questions(const std::string& stream);

 private:
  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
