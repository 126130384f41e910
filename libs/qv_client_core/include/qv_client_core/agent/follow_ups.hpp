#pragma once
// The door through which a message becomes a turn, and what the author writes
// while the agent works: taken into the running turn when the agent accepts
// steering, else kept for the next turn; with no turn under way it starts one.
// The author's answers to the agent's questions go the same way. This piece
// changes the queue part of the streams' records.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/questions/questions.hpp"

namespace qv_client_core {
class ComingTurn;
}  // namespace qv_client_core

namespace qv_client_core::agent {

struct HubCore;

class FollowUps {
 public:
  FollowUps(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // The turn runs on the thread "agent-turn", or on the thread of the turn
  // before while that one still tells its end.
  HubResult<void> start_turn(const std::string& stream, std::string prompt,
                             std::vector<session::AttachmentInput> attachments);
  HubResult<FollowUp> follow_up_with(const std::string& stream, std::string text,
                                     std::vector<session::AttachmentInput> attachments);
  HubResult<FollowUp> answer_questions(const std::string& stream, const std::vector<questions::AnswerInput>& answers);
  // The waiting follow-ups as one message; none while the stream's turn thread will take them itself.
  std::optional<Queued> take_queued(const std::string& stream);
  std::vector<std::string> queued(const std::string& stream);
  void drop_queued(const std::string& stream);
  void continue_queued(const std::string& stream);

  // A thread that tells a turn's end counts as the stream's runner meanwhile:
  // a turn started then is left to it. False when another runner counts already.
  bool become_runner(const std::string& stream);
  // For such a runner once it has told the end: what was queued or handed to
  // it meanwhile goes on on a thread of its own.
  void run_next(const std::string& stream);

 private:
  // What a turn thread runs next: the waiting follow-ups as one message, with the mark of a
  // turn handed to it among them.
  struct NextTurn {
    Queued message;
    std::shared_ptr<ComingTurn> coming;
  };
  // For a turn thread that has told its turn's end: what it must run next, or none, and then
  // it no longer looks at the queue.
  std::optional<NextTurn> take_queued_or_leave(const std::string& stream);
  // The thread stops looking at the queue without running it: a turn handed to it is no longer
  // coming, and its message waits for the next turn.
  void leave_queue(const std::string& stream);
  // The thread "agent-turn" of a stream counted as its runner: it runs the turn, then what
  // waits in the queue, then watches what the agent left running.
  HubResult<void> run_on_thread(const std::string& stream, std::string prompt,
                                std::vector<session::AttachmentInput> attachments, std::shared_ptr<ComingTurn> coming,
                                std::vector<std::string> kept);

  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
