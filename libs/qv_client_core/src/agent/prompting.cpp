// The blocks of one prompt, and the prompt itself with the turn handler
// listening, reduced to what the turn's end needs.

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/turn_handler.hpp"

namespace qv_client_core {

using qv_agent::acp::PromptBlock;
using qv_agent::acp::PromptResult;
using qv_agent::acp::StopReason;

HubResult<std::vector<PromptBlock>> AgentHub::prompt_blocks(const std::string& stream, Slot& slot,
                                                            const std::optional<std::string>& context,
                                                            const std::string& text) {
  std::vector<PromptBlock> blocks;
  // Agents other than "claude" hear the briefing with the first prompt of their session.
  if (!slot.briefed.exchange(true)) {
    auto lines = briefing(stream, slot.agent);
    blocks.push_back(session::briefing_block(lines));
  }
  if (context) blocks.push_back(PromptBlock{PromptBlock::Text{*context}});
  blocks.push_back(PromptBlock{PromptBlock::Text{text}});
  return blocks;
}

std::pair<qv_agent::AgentResult<PromptResult>, WrittenFiles> AgentHub::prompt_agent(
    const std::string& stream, const std::shared_ptr<Slot>& slot, const std::string& turn_id, const TxnId& txn,
    const std::vector<PromptBlock>& blocks) {
  const PromptResult cancelled{.stop_reason = {StopReason::Kind::Cancelled, {}}};
  slot->handler->begin(turn_id, txn, false);
  qv_agent::AgentResult<PromptResult> result =
      slot->cancelled.load() ? qv_agent::AgentResult<PromptResult>(cancelled) : slot->client->prompt(slot->session, blocks);
  WrittenFiles written = slot->handler->finish();
  permissions_->cancel_stream(stream);
  if (!result && (result.error().kind() == qv_agent::AgentError::Kind::Closed ||
                  result.error().kind() == qv_agent::AgentError::Kind::Exited)) {
    // The next turn starts the agent afresh; a newer slot made meanwhile stays.
    {
      auto slots = slots_.lock();
      if (auto found = slots->find(stream); found != slots->end() && found->second == slot) slots->erase(found);
    }
    if (slot->cancelled.load()) result = cancelled;
  }
  return {agent::ended_past_dropped_call(std::move(result)), std::move(written)};
}

}  // namespace qv_client_core
