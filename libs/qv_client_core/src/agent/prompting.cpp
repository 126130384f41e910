// The blocks of one prompt, and the prompt itself with the turn handler
// listening, reduced to what the turn's end needs.

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/streams.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/review/comments.hpp"

namespace qv_client_core {

using qv_agent::acp::PromptBlock;
using qv_agent::acp::PromptResult;
using qv_agent::acp::StopReason;

namespace {

// What the agent is told of the teammate's request before its text.
EngineResult<std::string> request_preface_for(const SharedEngine& engine, const std::string& stream,
                                              const requests::RequestView& request) {
  if (!request.comment) return session::request_preface(request.author, request.intent);
  auto states = comments::comment_states(*engine->lock(), stream);
  if (!states) return std::unexpected(states.error());
  auto found = states->find(*request.comment);
  if (found == states->end()) return std::unexpected(EngineError::no_comment(*request.comment));
  std::vector<session::ThreadComment> thread;
  for (const auto& [id, state] : *states) {
    if (id != *request.comment && state.parent != request.comment) continue;
    thread.push_back({.created_ms = state.created_ms, .author = state.author, .body = state.body,
                      .agent = state.agent, .removed = state.deleted});
  }
  return session::comment_request_preface(request.author, found->second.anchor, session::thread_lines(thread));
}

}  // namespace

HubResult<std::vector<PromptBlock>> AgentHub::prompt_blocks(const std::string& stream, Slot& slot,
                                                            const std::optional<std::string>& context,
                                                            const std::string& text,
                                                            const requests::RequestView* request) {
  std::vector<PromptBlock> blocks;
  // Agents other than "claude" hear the briefing with the first prompt of their session.
  if (!slot.briefed.exchange(true)) {
    auto lines = briefing(stream, slot.agent);
    blocks.push_back(session::briefing_block(lines));
  }
  if (context) blocks.push_back(PromptBlock{PromptBlock::Text{*context}});
  if (request) {
    auto preface = request_preface_for(engine_, stream, *request);
    if (!preface) return std::unexpected(HubError(preface.error()));
    blocks.push_back(PromptBlock{PromptBlock::Text{std::move(*preface)}});
  }
  blocks.push_back(PromptBlock{PromptBlock::Text{text}});
  return blocks;
}

std::pair<qv_agent::AgentResult<PromptResult>, WrittenFiles> AgentHub::prompt_agent(
    const std::string& stream, const std::shared_ptr<Slot>& slot, const std::string& turn_id, const TxnId& txn,
    const std::vector<PromptBlock>& blocks, const requests::RequestView* request) {
  const PromptResult cancelled{.stop_reason = {StopReason::Kind::Cancelled, {}}};
  slot->handler->begin(turn_id, txn, request && request->intent == "question");
  qv_agent::AgentResult<PromptResult> result =
      slot->cancelled.load() ? qv_agent::AgentResult<PromptResult>(cancelled) : slot->client->prompt(slot->session, blocks);
  WrittenFiles written = slot->handler->finish();
  permissions_->cancel_stream(stream);
  if (!result && (result.error().kind() == qv_agent::AgentError::Kind::Closed ||
                  result.error().kind() == qv_agent::AgentError::Kind::Exited)) {
    // The next turn starts the agent afresh; a newer slot made meanwhile stays.
    std::shared_ptr<Slot> gone = streams_->with(stream, [&](agent::StreamRecord& record) {
      return record.slots.slot == slot ? std::exchange(record.slots.slot, nullptr) : nullptr;
    });
    if (slot->cancelled.load()) result = cancelled;
  }
  return {agent::ended_past_dropped_call(std::move(result)), std::move(written)};
}

}  // namespace qv_client_core
