#pragma once
// The blocks of one prompt; the prompt itself with the turn handler listening,
// reduced to what the turn's end needs; and a text handed into the turn under
// way. This piece changes nothing in the streams' records.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_agent/acp.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/requests.hpp"

namespace qv_client_core::agent {

struct HubCore;

class Prompts {
 public:
  Prompts(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // The briefing (once per session), the context, a teammate's request, then the text.
  HubResult<std::vector<qv_agent::acp::PromptBlock>> prompt_blocks(
      const std::string& stream, Slot& slot, const std::optional<std::string>& context, const std::string& text,
      const engine::requests::RequestView* request = nullptr);
  // The prompt with the slot's handler recording the turn; a slot whose agent went is dropped.
  std::pair<qv_agent::AgentResult<qv_agent::acp::PromptResult>, WrittenFiles> prompt_agent(
      const std::string& stream, const std::shared_ptr<Slot>& slot, const std::string& turn_id, const TxnId& txn,
      const std::vector<qv_agent::acp::PromptBlock>& blocks, const engine::requests::RequestView* request = nullptr);
  // Hands the text into the slot's running turn and records it there; false
  // when the agent did not take it, and then nothing is recorded.
  HubResult<bool> steer(Slot& slot, const std::string& text, std::span<const session::AttachmentInput> attachments,
                        bool nudged);

 private:
  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
