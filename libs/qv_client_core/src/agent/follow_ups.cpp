// What the author writes while the agent works: taken into the running turn
// when the agent accepts steering, else kept for the next turn; with no turn
// under way it starts one. The author's answers to the agent's questions go
// the same way.

#include "coming_turn.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/streams.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

std::string Queued::shown() const {
  if (attachments.empty()) return prompt;
  std::string names;
  for (const session::AttachmentInput& attachment : attachments) {
    if (!names.empty()) names += ", ";
    names += attachment.name;
  }
  return prompt + " [attached: " + names + "]";
}

std::string_view to_text(FollowUp follow_up) {
  switch (follow_up) {
    case FollowUp::steered: return "steered";
    case FollowUp::queued: return "queued";
    case FollowUp::started: return "started";
  }
  return "started";
}

HubResult<FollowUp> AgentHub::follow_up_with(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                             std::string text, std::vector<session::AttachmentInput> attachments) {
  std::string trimmed(qv_model::utf8::trim(text));
  if (trimmed.empty()) return std::unexpected(HubError::empty_prompt());
  std::shared_ptr<Slot> slot = hub->streams_->with(stream, [](const agent::StreamRecord& record) { return record.slots.slot; });
  // A turn the agent started itself gives way to the author's instead.
  if (slot && slot->busy.load() && !slot->handler->own_turn.load()) {
    auto steered = hub->steer(*slot, trimmed, attachments, false);
    if (!steered) return std::unexpected(steered.error());
    if (*steered) return FollowUp::steered;
    // The turn's thread takes the queue once it has told the turn's end.
    bool taken = hub->streams_->with(stream, [&](agent::StreamRecord& record) {
      record.queue.waiting.push_back(Queued{std::move(trimmed), std::move(attachments)});
      return record.queue.runner;
    });
    if (taken) return FollowUp::queued;
    // The turn ended meanwhile, and then nothing would take the queue.
    continue_queued(hub, stream);
    return FollowUp::queued;
  }
  if (auto started = start_turn(hub, stream, std::move(trimmed), std::move(attachments)); !started) {
    return std::unexpected(started.error());
  }
  return FollowUp::started;
}

HubResult<FollowUp> AgentHub::answer_questions(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                               const std::vector<questions::AnswerInput>& answers) {
  std::string message;
  {
    auto engine = hub->engine_->lock();
    auto built = questions::answer_questions(*engine, stream, answers, now_ms());
    if (!built) return std::unexpected(HubError(built.error()));
    message = std::move(*built);
  }
  hub->sink_->stream_changed(stream);
  return follow_up_with(hub, stream, std::move(message), {});
}

HubResult<bool> AgentHub::steer(Slot& slot, const std::string& text,
                                std::span<const session::AttachmentInput> attachments, bool nudged) {
  if (!slot.client->info().steering) return false;
  auto current = slot.handler->current();
  if (!current) return false;
  const auto& [turn_id, txn] = *current;

  bool accepts_images, accepts_files;
  {
    auto state = slot.state->lock();
    accepts_images = state->accepts_images;
    accepts_files = state->accepts_files;
  }
  auto prepared = session::prepare(attachments, accepts_images, accepts_files);
  if (!prepared) return std::unexpected(HubError::attachment(prepared.error()));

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
  auto outcome = std::make_shared<qv_model::Locked<Outcome>>("outcome lock");
  std::shared_ptr<TurnHandler> handler = slot.handler;
  auto injected = slot.client->steer_then(
      slot.session, blocks, [outcome, handler, prompt, records, txn](const qv_agent::rpc::Answer& answer) {
        if (!answer || !qv_agent::acp::steering_injected(*answer)) return;
        *outcome->lock() = handler->took_in(prompt, records, txn);
      });
  if (!injected || !*injected) return false;
  Outcome taken = std::exchange(*outcome->lock(), std::nullopt);
  if (taken && !*taken) return std::unexpected(HubError(taken->error()));
  return true;
}

std::vector<std::string> AgentHub::queued(const std::string& stream) {
  return streams_->with(stream, [](const agent::StreamRecord& record) {
    std::vector<std::string> shown;
    for (const Queued& each : record.queue.waiting) shown.push_back(each.shown());
    return shown;
  });
}

void AgentHub::drop_queued(const std::string& stream) {
  std::shared_ptr<ComingTurn> mark = streams_->with(stream, [](agent::StreamRecord& record) {
    record.queue.waiting.clear();
    return std::exchange(record.queue.handed, nullptr);  // a turn handed on with them goes too, once the lock is let go
  });
}

}  // namespace qv_client_core
