// The door through which a message becomes a turn, and what the author writes
// while the agent works: taken into the running turn when the agent accepts
// steering, else kept for the next turn; with no turn under way it starts one.
// The author's answers to the agent's questions go the same way.

#include "qv_client_core/agent/follow_ups.hpp"

#include <system_error>

#include "coming_turn.hpp"
#include "qv_client_core/agent/background_work.hpp"
#include "qv_client_core/agent/choices.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/prompting.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/agent/turn_run.hpp"
#include "qv_model/threads.hpp"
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

}  // namespace qv_client_core

namespace qv_client_core::agent {

namespace {

Queued as_one_message(std::vector<Queued> waiting) {
  Queued joined;
  for (Queued& each : waiting) {
    if (!joined.prompt.empty()) joined.prompt += "\n\n";
    joined.prompt += each.prompt;
    for (auto& attachment : each.attachments) joined.attachments.push_back(std::move(attachment));
    for (auto& key : each.kept) joined.kept.push_back(std::move(key));
  }
  return joined;
}

}  // namespace

HubResult<void> FollowUps::start_turn(const std::string& stream, std::string prompt,
                                      std::vector<session::AttachmentInput> attachments) {
  if (qv_model::utf8::trim(prompt).empty()) return std::unexpected(HubError::empty_prompt());
  {
    // A store that cannot keep the turn refuses it here, rather than losing it on the way.
    auto engine = core_.engine->lock();
    if (auto writable = engine->can_write(now_ms()); !writable) return std::unexpected(HubError(writable.error()));
  }
  // From here until the turn ends the stream is busy, while its agent starts too.
  std::shared_ptr<ComingTurn> coming = ComingTurn::enter(core_, stream);
  if (!coming) return std::unexpected(HubError::busy());
  // The answer promises the prompt is kept: it is in the store before the answer goes.
  auto kept = core_.engine->lock()->keep_sent_prompt(stream, qv_model::utf8::trim(prompt));
  if (!kept) return std::unexpected(HubError(kept.error()));
  // The turn before is still telling its end: its thread runs this one next.
  bool handed = core_.streams.with(stream, [&](StreamRecord& record) {
    if (!record.queue.runner) {
      record.queue.runner = true;
      return false;
    }
    record.queue.waiting.push_back(Queued{std::move(prompt), std::move(attachments), {std::move(*kept)}});
    std::swap(record.queue.handed, coming);  // one handed before is let go below, once the lock is
    return true;
  });
  if (handed) return {};
  return run_on_thread(stream, std::move(prompt), std::move(attachments), std::move(coming), {std::move(*kept)});
}

HubResult<void> FollowUps::run_on_thread(const std::string& stream, std::string prompt,
                                         std::vector<session::AttachmentInput> attachments,
                                         std::shared_ptr<ComingTurn> coming, std::vector<std::string> kept) {
  const std::vector<std::string> refused_keys = kept;  // the author hears of a turn that never started
  try {
    qv_model::spawn_detached("agent-turn", [hub = hub_.shared_from_this(), stream, prompt = std::move(prompt),
                                            attachments = std::move(attachments), coming = std::move(coming),
                                            kept = std::move(kept)]() mutable {
      FollowUps& follow_ups = hub->follow_ups();
      // A failure that escapes the turn must not leave the queue waiting for this thread.
      struct Runner {
        FollowUps& follow_ups;
        const std::string& stream;
        bool running = true;
        ~Runner() {
          if (running) follow_ups.leave_queue(stream);
        }
      } runner{follow_ups, stream};
      for (;;) {
        auto ran = coming ? hub->turns().run_turn(*coming, stream, prompt, std::move(attachments))
                          : hub->turns().run_turn_as(stream, prompt, std::move(attachments));
        coming.reset();  // a failure is told once the stream is free again
        // A turn that recorded its prompt let go of the kept one then; one that
        // never did failed or stopped where the author sees it.
        if (!ran || ran->turn.empty()) hub->core().engine->lock()->drop_sent_prompts(kept);
        if (!ran) {
          // Nothing of the turn was kept: the window keeps its prompt, beside the failure.
          TurnOutcome outcome = TurnOutcome::failed(stream, ran.error().text());
          outcome.prompt = std::string(qv_model::utf8::trim(prompt));
          outcome.agent = agent_of(hub->core(), stream);
          hub->sink()->turn_finished(outcome);
        }
        auto next = follow_ups.take_queued_or_leave(stream);
        if (!next) {
          runner.running = false;
          break;
        }
        prompt = std::move(next->message.prompt);
        attachments = std::move(next->message.attachments);
        coming = std::move(next->coming);
        kept = std::move(next->message.kept);
      }
      hub->background_work().watch_background(stream);
    });
  } catch (const std::system_error& failure) {
    leave_queue(stream);
    core_.engine->lock()->drop_sent_prompts(refused_keys);
    return std::unexpected(HubError::workspace(failure.code()));
  }
  return {};
}

std::optional<Queued> FollowUps::take_queued(const std::string& stream) {
  std::vector<Queued> waiting = core_.streams.with(stream, [](StreamRecord& record) {
    return record.queue.runner ? std::vector<Queued>() : std::exchange(record.queue.waiting, {});
  });
  if (waiting.empty()) return std::nullopt;
  return as_one_message(std::move(waiting));
}

std::optional<FollowUps::NextTurn> FollowUps::take_queued_or_leave(const std::string& stream) {
  std::vector<Queued> waiting;
  std::shared_ptr<ComingTurn> coming;
  core_.streams.with(stream, [&](StreamRecord& record) {
    waiting = std::exchange(record.queue.waiting, {});
    coming = std::exchange(record.queue.handed, nullptr);
    if (waiting.empty()) record.queue.runner = false;
  });
  if (waiting.empty()) return std::nullopt;
  return NextTurn{as_one_message(std::move(waiting)), std::move(coming)};
}

bool FollowUps::become_runner(const std::string& stream) {
  return core_.streams.with(stream, [](StreamRecord& record) { return !std::exchange(record.queue.runner, true); });
}

void FollowUps::run_next(const std::string& stream) {
  auto next = take_queued_or_leave(stream);
  if (!next) return;
  // A thread that cannot start leaves the message queued for the next turn.
  (void)run_on_thread(stream, std::move(next->message.prompt), std::move(next->message.attachments),
                      std::move(next->coming), std::move(next->message.kept));
}

void FollowUps::leave_queue(const std::string& stream) {
  std::shared_ptr<ComingTurn> mark = core_.streams.with(stream, [](StreamRecord& record) {
    record.queue.runner = false;
    return std::exchange(record.queue.handed, nullptr);  // let go once the lock is
  });
}

void FollowUps::continue_queued(const std::string& stream) {
  if (hub_.is_busy(stream)) return;
  auto next = take_queued(stream);
  if (!next) return;
  // A failure here is dropped: the turn reports itself, or the stream is busy again.
  (void)start_turn(stream, std::move(next->prompt), std::move(next->attachments));
  core_.engine->lock()->drop_sent_prompts(next->kept);  // the turn keeps the text again
}

HubResult<FollowUp> FollowUps::follow_up_with(const std::string& stream, std::string text,
                                              std::vector<session::AttachmentInput> attachments) {
  std::string trimmed(qv_model::utf8::trim(text));
  if (trimmed.empty()) return std::unexpected(HubError::empty_prompt());
  std::shared_ptr<Slot> slot = hub_.slots().of(stream);
  // A turn the agent started itself gives way to the author's instead.
  if (slot && slot->busy.load() && !slot->handler->own_turn.load()) {
    auto steered = hub_.prompts().steer(*slot, trimmed, attachments, false);
    if (!steered) return std::unexpected(steered.error());
    if (*steered) return FollowUp::steered;
    // The turn's thread takes the queue once it has told the turn's end.
    bool taken = core_.streams.with(stream, [&](StreamRecord& record) {
      record.queue.waiting.push_back(Queued{std::move(trimmed), std::move(attachments)});
      return record.queue.runner;
    });
    if (taken) return FollowUp::queued;
    // The turn ended meanwhile, and then nothing would take the queue.
    continue_queued(stream);
    return FollowUp::queued;
  }
  if (auto started = start_turn(stream, std::move(trimmed), std::move(attachments)); !started) {
    return std::unexpected(started.error());
  }
  return FollowUp::started;
}

HubResult<FollowUp> FollowUps::answer_questions(const std::string& stream,
                                                const std::vector<questions::AnswerInput>& answers) {
  std::string message;
  {
    auto engine = core_.engine->lock();
    auto built = questions::answer_questions(*engine, stream, answers, now_ms());
    if (!built) return std::unexpected(HubError(built.error()));
    message = std::move(*built);
  }
  core_.sink->stream_changed(stream);
  return follow_up_with(stream, std::move(message), {});
}

std::vector<std::string> FollowUps::queued(const std::string& stream) {
  return core_.streams.with(stream, [](const StreamRecord& record) {
    std::vector<std::string> shown;
    for (const Queued& each : record.queue.waiting) shown.push_back(each.shown());
    return shown;
  });
}

void FollowUps::drop_queued(const std::string& stream) {
  std::shared_ptr<ComingTurn> mark = core_.streams.with(stream, [](StreamRecord& record) {
    record.queue.waiting.clear();
    return std::exchange(record.queue.handed, nullptr);  // a turn handed on with them goes too, once the lock is let go
  });
}

}  // namespace qv_client_core::agent
