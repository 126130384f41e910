#pragma once
// One whole turn of a stream's agent: the checks before it, the claim of the
// slot, the snapshot and the records of its start, the prompt, and its end.
// This piece changes nothing in the streams' records itself: the turn takes
// what waits for it from the pieces that keep it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/slots.hpp"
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
                                     const engine::requests::RequestView* request = nullptr);
  // The same for a turn that has been on its way since its message was taken.
  HubResult<TurnOutcome> run_turn(ComingTurn& coming, const std::string& stream, const std::string& prompt,
                                  std::vector<session::AttachmentInput> attachments,
                                  const review::CheckRun* check = nullptr,
                                  const engine::requests::RequestView* request = nullptr);

 private:
  // What one turn carries from step to step.
  struct Run {
    std::string stream;
    std::string prompt;  // as sent, trimmed
    const review::CheckRun* check = nullptr;
    const engine::requests::RequestView* request = nullptr;
    bool apart = false;  // a check that looks on from a session of its own
    // A teammate's stream runs only a queue check, in a checkout of its project here.
    std::optional<std::filesystem::path> elsewhere;
    TurnPlace place;
    std::unique_ptr<Slots::CheckSlot> checking;  // a check run's slot apart, let go once the run is over
    std::shared_ptr<Slot> slot;
    std::optional<background::Watch> watch;  // the agent's processes, those the turn leaves running
    std::uint64_t started_ms = 0;
    TxnId txn;
    std::string turn_id;
    BeforeTurn before;
    std::optional<std::string> context;  // what the session does not know yet, as the prompt tells it
  };
  // What the turn's end finds changed.
  struct Changes {
    std::optional<qv_git::snapshot::Snapshot> end;
    std::uint64_t count = 0;
    std::optional<std::string> git_failure;
    std::optional<std::string> unrecorded;  // why a file written outside a repository is not on record
  };

  // The steps of a turn, in order.
  HubResult<void> find_place(Run& run);
  // Whether the agent took the turn; false when a stop came before it could.
  HubResult<bool> start_agent(Run& run, ComingTurn& coming);
  TurnOutcome stopped_before_start(const Run& run, ComingTurn& coming);
  HubResult<void> claim_slot(Run& run, ComingTurn& coming);
  // From the claim to the prompt: every step's failure lets go of the slot.
  HubResult<std::vector<qv_agent::acp::PromptBlock>> begin_turn(Run& run,
                                                                std::vector<session::AttachmentInput> attachments);
  HubResult<void> record_start(Run& run, std::vector<qv_model::ConfigChoice> config,
                               const std::optional<std::pair<std::string, std::string>>& redo);
  HubResult<void> record_prompt(const Run& run, const session::PreparedAttachments& prepared,
                                const std::optional<std::pair<std::string, std::string>>& redo);
  // The store's side of a prompt that is on record: its pending settings and
  // the kept prompt go, an untitled stream takes its title.
  HubResult<void> settle_prompt(const Run& run);
  HubResult<std::vector<qv_agent::acp::PromptBlock>> blocks_of(const Run& run,
                                                               const session::PreparedAttachments& prepared);
  std::pair<qv_agent::AgentResult<qv_agent::acp::PromptResult>, WrittenFiles> prompt_watched(
      Run& run, const std::vector<qv_agent::acp::PromptBlock>& blocks);
  TurnOutcome end_turn(Run& run, qv_agent::AgentResult<qv_agent::acp::PromptResult> result, WrittenFiles written);
  Changes changes_of(const Run& run, const WrittenFiles& written);

  // Forks the session where it holds no folded or undone turn, when the agent can; every failure is passed over.
  void fork_after_folds(const std::string& stream, const std::filesystem::path& folder,
                        std::shared_ptr<qv_agent::client::Starting> starting);

  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
