#pragma once
// One whole turn of a stream's agent: the checks before it, the claim of the
// slot, the snapshot and the records of its start, the prompt, and its end.
// This piece changes nothing in the streams' records itself: the turn takes
// what waits for it from the pieces that keep it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_client_core/engine/requests.hpp"
#include "qv_client_core/review/check_run.hpp"

namespace qv_client_core {
class ComingTurn;
}  // namespace qv_client_core

namespace qv_client_core::agent {

struct HubCore;

class Turns {
 public:
  Turns(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // A turn on the calling thread. With a check run the turn carries out that
  // check; every run but a conflict resolution gets an agent of its own, apart
  // from the stream's. With a teammate's request the turn answers it,
  // read-only for a question.
  HubResult<TurnOutcome> run_turn_as(const std::string& stream, const std::string& prompt,
                                     std::vector<session::AttachmentInput> attachments,
                                     const review::CheckRun* check = nullptr,
                                     const requests::RequestView* request = nullptr);
  // The same for a turn that has been on its way since its message was taken.
  HubResult<TurnOutcome> run_turn(ComingTurn& coming, const std::string& stream, const std::string& prompt,
                                  std::vector<session::AttachmentInput> attachments,
                                  const review::CheckRun* check = nullptr,
                                  const requests::RequestView* request = nullptr);

 private:
  // Forks the session where it holds no folded or undone turn, when the agent can; every failure is passed over.
  void fork_after_folds(const std::string& stream, const std::filesystem::path& folder,
                        std::shared_ptr<qv_agent::client::Starting> starting);
  HubResult<TurnOutcome> end_turn(const std::string& stream, const std::shared_ptr<Slot>& slot,
                                  const std::optional<TurnPlace>& place, const BeforeTurn& before,
                                  const std::string& turn_id, const TxnId& txn,
                                  qv_agent::AgentResult<qv_agent::acp::PromptResult> result,
                                  WrittenFiles written, std::optional<background::Watch> watch = std::nullopt,
                                  std::uint64_t started_ms = 0);

  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
