// The blocks of one prompt, the prompt itself with the turn handler listening,
// reduced to what the turn's end needs, and steering the turn under way.

#include "qv_client_core/agent/prompting.hpp"

#include "qv_client_core/agent/briefing.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/review/comments.hpp"

namespace qv_client_core::agent {

using qv_agent::acp::PromptBlock;
using qv_agent::acp::PromptResult;
using qv_agent::acp::StopReason;

namespace {

// What the agent is told of the teammate's request before its text.
EngineResult<std::string> request_preface_for(const SharedEngine& engine, const std::string& stream,
                                              const engine::requests::RequestView& request) {
  // A request that hangs on no comment needs nothing from the log and is worded from its author
  // and intent alone.
  if (!request.comment) return session::request_preface(request.author, request.intent);
  auto states = engine::comments::comment_states(*engine->lock(), stream);
  if (!states) return std::unexpected(states.error());
  auto found = states->find(*request.comment);
  if (found == states->end()) return std::unexpected(EngineError::no_comment(*request.comment));
  std::vector<session::ThreadComment> thread;
  for (const auto& [id, state] : *states) {
    // Keeps the comment itself and its direct replies. For comment A with replies B and C, the
    // thread is A, B and C; a reply whose parent is B would not be taken in.
    if (id != *request.comment && state.parent != request.comment) continue;
    thread.push_back({.created_ms = state.created_ms, .author = state.author, .body = state.body,
                      .agent = state.agent, .removed = state.deleted});
  }
  return session::comment_request_preface(request.author, found->second.anchor, session::thread_lines(thread));
}

}  // namespace

// Builds the blocks in the order the agent reads them: briefing, stream context, the preface of a
// teammate's request, then the text itself. The preface announces the request "below", so the text
// has to stay last.
HubResult<std::vector<PromptBlock>> Prompts::prompt_blocks(const std::string& stream, Slot& slot,
                                                           const std::optional<std::string>& context,
                                                           const std::string& text,
                                                           const engine::requests::RequestView* request) {
  std::vector<PromptBlock> blocks;
  // Agents other than "claude" hear the briefing with the first prompt of their session.
  if (!slot.briefed.exchange(true)) {
    auto lines = briefing(core_, stream, slot.agent);
    blocks.push_back(session::briefing_block(lines));
  }
  if (context) blocks.push_back(PromptBlock{PromptBlock::Text{*context}});
  if (request) {
    auto preface = request_preface_for(core_.engine, stream, *request);
    if (!preface) return std::unexpected(HubError(preface.error()));
    blocks.push_back(PromptBlock{PromptBlock::Text{std::move(*preface)}});
  }
  blocks.push_back(PromptBlock{PromptBlock::Text{text}});
  return blocks;
}

// Runs one prompt between the handler's begin and finish, so that updates arriving meanwhile count
// for this turn, and returns the outcome with the files written. It blocks until the agent
// answers.
std::pair<qv_agent::AgentResult<PromptResult>, WrittenFiles> Prompts::prompt_agent(
    const std::string& stream, const std::shared_ptr<Slot>& slot, const std::string& turn_id, const TxnId& txn,
    const std::vector<PromptBlock>& blocks, const engine::requests::RequestView* request) {
  const PromptResult cancelled{.stop_reason = {StopReason::Kind::Cancelled, {}}};
  slot->handler->begin(turn_id, txn, request && request->intent == "question");
  // A turn cancelled before this point is not sent to the agent at all, but still passes through
  // finish below, so that the handler is not left with an open turn.
  qv_agent::AgentResult<PromptResult> result =
      slot->cancelled.load() ? qv_agent::AgentResult<PromptResult>(cancelled) : slot->client->prompt(slot->session, blocks);
  WrittenFiles written = slot->handler->finish();
  // Nobody will use an answer once the prompt is over; cancelling fulfils the futures that still
  // wait for one.
  core_.permissions->cancel_stream(stream);
  if (!result && (result.error().kind() == qv_agent::AgentError::Kind::Closed ||
                  result.error().kind() == qv_agent::AgentError::Kind::Exited)) {
    // The next turn starts the agent afresh; a newer slot made meanwhile stays.
    hub_.slots().drop_if(stream, slot);
    // Cancelling can end with the connection closing or the agent exiting. The author asked for
    // the stop, so it is told as a cancelled turn and not as a failure.
    if (slot->cancelled.load()) result = cancelled;
  }
  return {ended_past_dropped_call(std::move(result)), std::move(written)};
}

// Adds a message to the turn under way. False means the text was not taken into a turn, because
// the agent cannot be steered, no turn runs or the agent did not accept it; an error means an
// attachment was refused or the prompt could not be recorded.
HubResult<bool> Prompts::steer(Slot& slot, const std::string& text,
                                std::span<const session::AttachmentInput> attachments, bool nudged) {
  if (!slot.client->info().steering) return false;
  auto current = slot.handler->current();
  if (!current) return false;
  const auto& [turn_id, txn] = *current;

  bool accepts_images, accepts_files;
  {
    // The two flags are copied out so that the session's lock is not held while attachments are
    // decoded.
    auto state = slot.state->lock();
    accepts_images = state->accepts_images;
    accepts_files = state->accepts_files;
  }
  auto prepared = session::prepare(attachments, accepts_images, accepts_files);
  if (!prepared) return std::unexpected(HubError::attachment(prepared.error()));

  // The agent gets attached text inside the message, while the recorded prompt keeps the author's
  // words alone and lists attachments by name.
  std::vector<qv_agent::acp::PromptBlock> blocks{
      qv_agent::acp::PromptBlock{qv_agent::acp::PromptBlock::Text{text + prepared->extra_text}}};
  qv_model::Prompt prompt{.turn_id = turn_id, .text = text, .steered = true, .nudged = nudged};
  std::vector<qv_model::Attachment> records;
  for (session::Prepared& each : prepared->attachments) {
    if (!session::is_empty_text(each.block)) blocks.push_back(each.block);
    prompt.attachments.push_back(each.name);
    records.push_back(qv_model::Attachment{.turn_id = turn_id, .name = each.name, .mime = each.mime, .data = std::move(each.data)});
  }

  // The prompt is recorded as the agent's answer arrives, before anything the
  // agent says after taking it in.
  using Outcome = std::optional<EngineResult<void>>;
  // Shared with the callback, which may run on another thread and so reports through the lock
  // instead of a local reference.
  auto outcome = std::make_shared<qv_model::Locked<Outcome>>("outcome lock");
  std::shared_ptr<TurnHandler> handler = slot.handler;
  auto injected = slot.client->steer_then(
      slot.session, blocks, [outcome, handler, prompt, records, txn](const qv_agent::rpc::Answer& answer) {
        // An answer that is an error or says the text was not taken in records nothing, so the log
        // holds no prompt the agent did not get.
        if (!answer || !qv_agent::acp::steering_injected(*answer)) return;
        *outcome->lock() = handler->took_in(prompt, records, txn);
      });
  if (!injected || !*injected) return false;
  // Empty when the callback recorded nothing; otherwise it holds the result of recording, and a
  // failure there is returned though the agent already has the text.
  Outcome taken = std::exchange(*outcome->lock(), std::nullopt);
  if (taken && !*taken) return std::unexpected(HubError(taken->error()));
  return true;
}

}  // namespace qv_client_core::agent
