// The hub's state, its errors, the door through which a message becomes a
// turn, the busy tests and cancelling.

#include "qv_client_core/agent/hub.hpp"

#include <system_error>

#include "coming_turn.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_git/process.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

HubError HubError::workspace(const std::error_code& error) { return workspace(qv_git::process::describe(error)); }

std::string HubError::text() const {
  switch (kind_) {
    case Kind::Engine:
    case Kind::Git:
    case Kind::Agent:
    case Kind::Edit:
      return text_;
    case Kind::NoRepository:
      return "this stream has no repository, so the agent has nowhere to work";
    case Kind::Busy:
      return "the agent is already working on this stream";
    case Kind::SubagentsWorking:
      return text_ +
             " of the agent's subagents still work in the background, and this would end them: wait until they are "
             "done, or stop the agent first";
    case Kind::EmptyPrompt:
      return "prompt is empty";
    case Kind::Workspace:
      return "workspace: " + text_;
    case Kind::Attachment:
      return "attachment: " + text_;
    case Kind::NoSetting:
      return "the agent has no setting " + text_;
    case Kind::LaterStep:
      return "a later step of this branch, “" + text_ + "”, has it now: continue there, or make this the active step again";
    case Kind::AgentMissing:
      return "the agent " + text_ + " is not set up on this computer; choose another in the Agent list above the prompt";
    case Kind::SetupFailed:
      return "the agent cannot be set up: " + text_;
    case Kind::CannotRun: {
      std::size_t split = text_.find('\0');
      return text_.substr(0, split) + " cannot run on this machine: " + text_.substr(split + 1);
    }
    case Kind::NothingToSummarize:
      return "there is no history to summarize yet";
    case Kind::RequestGone:
      return "that request is no longer waiting";
    case Kind::NoQuestion:
      return "a question about a change is needed";
  }
  return text_;
}

AgentHub::AgentHub(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake)
    : engine_(std::move(engine)),
      sink_(std::move(sink)),
      permissions_(std::make_shared<Permissions>()),
      summarizer_(std::make_shared<context::summarizer::Summarizer>(fake)),
      explainer_(std::make_shared<context::summarizer::Summarizer>(fake)),
      fake_(fake) {}

std::shared_ptr<AgentHub> AgentHub::new_(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake) {
  return std::shared_ptr<AgentHub>(new AgentHub(std::move(engine), std::move(sink), fake));
}

std::expected<std::shared_ptr<AgentHub>, std::string> AgentHub::with_summaries(SharedEngine engine,
                                                                               std::shared_ptr<Sink> sink, bool fake) {
  auto hub = new_(engine, sink, fake);
  auto [sender, receiver] = qv_model::channel<context::summaries::FinishedTurn>();
  try {
    hub->summaries_thread_ = qv_model::threads::spawn_named(
        "summaries", [turns = std::move(receiver), summarizer = hub->summarizer_, engine = std::move(engine),
                      sink = std::move(sink)]() mutable {
          context::summaries::summarize_turns(std::move(turns), std::move(summarizer), std::move(engine), std::move(sink));
        });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("spawn summaries thread"));
  }
  hub->summaries_.emplace(std::move(sender));
  return hub;
}

void AgentHub::finished(const std::string& stream, const std::string& turn) {
  if (summaries_) summaries_->send({stream, turn});
}

void AgentHub::give_agents(std::shared_ptr<ToolServer> server, std::optional<std::filesystem::path> plugin) {
  if (server) server->set_sink(sink_);
  if (auto tools = tools_.lock(); !*tools && server) *tools = std::move(server);
  if (auto kept = plugin_.lock(); !*kept && plugin) *kept = std::move(plugin);
}

void AgentHub::set_catalog(std::filesystem::path folder) {
  if (auto catalog = catalog_.lock(); !*catalog) *catalog = std::move(folder);
}

HubResult<void> AgentHub::start_turn(const std::shared_ptr<AgentHub>& hub, const std::string& stream, std::string prompt,
                                     std::vector<session::AttachmentInput> attachments) {
  if (qv_model::utf8::trim(prompt).empty()) return std::unexpected(HubError::empty_prompt());
  {
    // A store that cannot keep the turn refuses it here, rather than losing it on the way.
    auto engine = hub->engine_->lock();
    if (auto writable = engine->can_write(now_ms()); !writable) return std::unexpected(HubError(writable.error()));
  }
  // From here until the turn ends the stream is busy, while its agent starts too.
  std::shared_ptr<ComingTurn> coming = ComingTurn::enter(*hub, stream);
  if (!coming) return std::unexpected(HubError::busy());
  // The answer promises the prompt is kept: it is in the store before the answer goes.
  auto kept = hub->engine_->lock()->keep_sent_prompt(stream, qv_model::utf8::trim(prompt));
  if (!kept) return std::unexpected(HubError(kept.error()));
  {
    auto queued = hub->queued_.lock();
    // The turn before is still telling its end: its thread runs this one next.
    if (queued->runners.contains(stream)) {
      queued->waiting[stream].push_back(Queued{std::move(prompt), std::move(attachments), {std::move(*kept)}});
      queued->handed[stream] = std::move(coming);
      return {};
    }
    queued->runners.insert(stream);
  }
  return run_on_thread(hub, stream, std::move(prompt), std::move(attachments), std::move(coming), {std::move(*kept)});
}

HubResult<void> AgentHub::run_on_thread(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                        std::string prompt, std::vector<session::AttachmentInput> attachments,
                                        std::shared_ptr<ComingTurn> coming, std::vector<std::string> kept) {
  const std::vector<std::string> refused_keys = kept;  // the author hears of a turn that never started
  try {
    qv_model::spawn_detached("agent-turn", [hub, stream, prompt = std::move(prompt), attachments = std::move(attachments),
                                            coming = std::move(coming), kept = std::move(kept)]() mutable {
      // A failure that escapes the turn must not leave the queue waiting for this thread.
      struct Runner {
        AgentHub& hub;
        const std::string& stream;
        bool running = true;
        ~Runner() {
          if (running) hub.leave_queue(stream);
        }
      } runner{*hub, stream};
      for (;;) {
        auto ran = coming ? hub->run_turn(*coming, stream, prompt, std::move(attachments))
                          : hub->run_turn_as(stream, prompt, std::move(attachments));
        coming.reset();  // a failure is told once the stream is free again
        // A turn that recorded its prompt let go of the kept one then; one that
        // never did failed or stopped where the author sees it.
        if (!ran || ran->turn.empty()) hub->engine_->lock()->drop_sent_prompts(kept);
        if (!ran) {
          // Nothing of the turn was kept: the window keeps its prompt, beside the failure.
          TurnOutcome outcome = TurnOutcome::failed(stream, ran.error().text());
          outcome.prompt = std::string(qv_model::utf8::trim(prompt));
          outcome.agent = hub->agent_of(stream);
          hub->sink_->turn_finished(outcome);
        }
        auto next = hub->take_queued_or_leave(stream);
        if (!next) {
          runner.running = false;
          break;
        }
        prompt = std::move(next->message.prompt);
        attachments = std::move(next->message.attachments);
        coming = std::move(next->coming);
        kept = std::move(next->message.kept);
      }
      watch_background(hub, stream);
    });
  } catch (const std::system_error& failure) {
    hub->leave_queue(stream);
    hub->engine_->lock()->drop_sent_prompts(refused_keys);
    return std::unexpected(HubError::workspace(failure.code()));
  }
  return {};
}

void AgentHub::begin_preparing(const std::string& stream, std::string what) {
  preparing_.lock()->insert_or_assign(stream, std::move(what));
}

void AgentHub::end_preparing(const std::string& stream) {
  preparing_.lock()->erase(stream);
  prepared_.notify_all();
}

bool AgentHub::slot_busy(const std::string& stream) {
  auto slots = slots_.lock();
  auto found = slots->find(stream);
  return found != slots->end() && found->second->busy.load();
}

bool AgentHub::is_busy(const std::string& stream) {
  if (slot_busy(stream)) return true;
  if (coming_.lock()->contains(stream)) return true;
  return checking_.lock()->contains(stream);
}

bool AgentHub::own_turn(const std::string& stream) {
  std::shared_ptr<Slot> slot;
  {
    auto slots = slots_.lock();
    auto found = slots->find(stream);
    if (found == slots->end()) return false;
    slot = found->second;
  }
  return slot->handler && slot->handler->own_turn.load();
}

namespace {

// The stream's waiting follow-ups, taken out of the queue; empty when none wait.
std::vector<Queued> take_waiting(auto& queue, const std::string& stream) {
  std::vector<Queued> waiting;
  if (auto found = queue.waiting.find(stream); found != queue.waiting.end()) {
    waiting = std::move(found->second);
    queue.waiting.erase(found);
  }
  return waiting;
}

Queued joined(std::vector<Queued> waiting) {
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

std::optional<Queued> AgentHub::take_queued(const std::string& stream) {
  std::vector<Queued> waiting;
  {
    auto queued = queued_.lock();
    if (queued->runners.contains(stream)) return std::nullopt;
    waiting = take_waiting(*queued, stream);
  }
  if (waiting.empty()) return std::nullopt;
  return joined(std::move(waiting));
}

std::optional<AgentHub::NextTurn> AgentHub::take_queued_or_leave(const std::string& stream) {
  std::vector<Queued> waiting;
  std::shared_ptr<ComingTurn> coming;
  {
    auto queued = queued_.lock();
    waiting = take_waiting(*queued, stream);
    coming = queued->unhand(stream);
    if (waiting.empty()) queued->runners.erase(stream);
  }
  if (waiting.empty()) return std::nullopt;
  return NextTurn{joined(std::move(waiting)), std::move(coming)};
}

void AgentHub::run_next(const std::shared_ptr<AgentHub>& hub, const std::string& stream) {
  auto next = hub->take_queued_or_leave(stream);
  if (!next) return;
  // A thread that cannot start leaves the message queued for the next turn.
  (void)run_on_thread(hub, stream, std::move(next->message.prompt), std::move(next->message.attachments),
                      std::move(next->coming), std::move(next->message.kept));
}

void AgentHub::leave_queue(const std::string& stream) {
  std::shared_ptr<ComingTurn> mark;  // let go once the lock is
  {
    auto queued = queued_.lock();
    queued->runners.erase(stream);
    mark = queued->unhand(stream);
  }
}

void AgentHub::continue_queued(const std::shared_ptr<AgentHub>& hub, const std::string& stream) {
  if (hub->is_busy(stream)) return;
  auto next = hub->take_queued(stream);
  if (!next) return;
  // A failure here is dropped: the turn reports itself, or the stream is busy again.
  (void)start_turn(hub, stream, std::move(next->prompt), std::move(next->attachments));
  hub->engine_->lock()->drop_sent_prompts(next->kept);  // the turn keeps the text again
}

void AgentHub::answer_permission(const std::string& id, std::optional<std::string> option) {
  permissions_->answer(id, std::move(option));
}

std::pair<std::shared_ptr<Slot>, bool> AgentHub::turn_slot(const std::string& stream) {
  auto checking = checking_.lock();
  if (auto found = checking->find(stream); found != checking->end()) return {found->second, true};
  auto slots = slots_.lock();
  if (auto own = slots->find(stream); own != slots->end()) return {own->second, false};
  return {nullptr, false};
}

HubResult<void> AgentHub::cancel(const std::string& stream) {
  std::shared_ptr<Slot> slot = turn_slot(stream).first;
  // A turn still on its way to the slot (being prepared, or starting its
  // agent) would clear the flag when it claims the slot; it takes this mark
  // instead, so the cancel reaches the turn it was meant for. An agent that
  // is still starting is stopped: it may never answer.
  {
    auto coming = coming_.lock();
    if (auto found = coming->find(stream); found != coming->end() && found->second.runs > 0) {
      found->second.cancelled = true;
      if (found->second.starting) found->second.starting->stop();
    }
  }
  HubResult<void> sent;
  if (slot) {
    if (auto cancelled = qv_agent::stopping::cancel_turn(slot, slot->session, stop_grace_); !cancelled) {
      sent = std::unexpected(HubError(cancelled.error()));
    }
  }
  // Only after the agent has the cancel: a permission answered "cancelled"
  // before it could read as a refusal, and the agent would go on.
  permissions_->cancel_stream(stream);
  return sent;
}

}  // namespace qv_client_core
