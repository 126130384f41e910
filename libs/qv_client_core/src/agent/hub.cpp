// The hub's errors, its making, and its face: each thing the program asks of
// it, answered by the piece that owns it, and the few that take several
// pieces: the busy test, cancelling and removing a stream.

#include "qv_client_core/agent/hub.hpp"

#include <system_error>

#include "coming_turn.hpp"
#include "qv_client_core/agent/activity.hpp"
#include "qv_client_core/agent/background_work.hpp"
#include "qv_client_core/agent/check_turns.hpp"
#include "qv_client_core/agent/choices.hpp"
#include "qv_client_core/agent/continuing.hpp"
#include "qv_client_core/agent/detours.hpp"
#include "qv_client_core/agent/explain.hpp"
#include "qv_client_core/agent/follow_ups.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/live_runs.hpp"
#include "qv_client_core/agent/open_questions.hpp"
#include "qv_client_core/agent/own_edits.hpp"
#include "qv_client_core/agent/own_turns.hpp"
#include "qv_client_core/agent/prompting.hpp"
#include "qv_client_core/agent/relayed.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/teammate_requests.hpp"
#include "qv_client_core/agent/turn_places.hpp"
#include "qv_client_core/agent/turn_run.hpp"
#include "qv_client_core/agent/undo.hpp"
#include "qv_client_core/background/kept.hpp"
#include "qv_git/process.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core {

// Words each HubError kind as a sentence, builds the hub, and passes calls on. One HubCore holds
// what the pieces share: the engine behind a lock, the sink, the permissions and a record per
// stream. Every piece gets references to the hub and that core, so a call goes from the hub to one
// piece, which can reach the others through the hub. The busy test, cancel and remove_stream work
// across several pieces, and there the order of the steps matters.
HubError HubError::workspace(const std::error_code& error) { return workspace(qv_git::process::describe(error)); }

// For most kinds text_ holds only the part that varies and the sentence is built around it:
// Workspace with text_ "disk full" gives "workspace: disk full". Engine, Git, Agent and Edit carry
// their whole message in text_, and kinds such as Busy or EmptyPrompt ignore it.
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
    // Here text_ opens the sentence, so it has to hold a count: "2" gives "2 of the agent's
    // subagents still work in the background".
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
    // This kind packs two values into text_ with a NUL between them, the name first and the reason
    // after it. With "abc", NUL, "no program", split is 3 and the result is "abc cannot run on
    // this machine: no program". If there is no NUL, find gives npos and npos + 1 wraps to 0, so
    // the whole text stands on both sides.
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
  // Each case above returns, so this is reached only by a kind that has no case.
  return text_;
}

namespace agent {

// Inside the parentheses, engine, sink and fake name the parameters, not the members. The
// summarizer and the explainer are two separate objects, so explaining a change does not go
// through the one that the summaries thread holds.
HubCore::HubCore(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake)
    : engine(std::move(engine)),
      sink(std::move(sink)),
      fake(fake),
      summarizer(std::make_shared<context::summarizer::Summarizer>(fake)),
      explainer(std::make_shared<context::summarizer::Summarizer>(fake)) {}

}  // namespace agent

// Every piece is given *core_, so core_ must exist first. Members are built in the order the class
// declares them, not in the order of this list, so the declaration of core_ has to stay ahead of
// the pieces. They also receive *this while the hub is half built: a piece's constructor may keep
// the reference but must not use a piece that is built later.
AgentHub::AgentHub(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake)
    : core_(std::make_unique<agent::HubCore>(std::move(engine), std::move(sink), fake)),
      slots_(std::make_unique<agent::Slots>(*this, *core_)),
      places_(std::make_unique<agent::TurnPlaces>(*this, *core_)),
      turns_(std::make_unique<agent::Turns>(*this, *core_)),
      own_turns_(std::make_unique<agent::OwnTurns>(*this, *core_)),
      prompts_(std::make_unique<agent::Prompts>(*this, *core_)),
      follow_ups_(std::make_unique<agent::FollowUps>(*this, *core_)),
      checks_(std::make_unique<agent::CheckTurns>(*this, *core_)),
      background_work_(std::make_unique<agent::BackgroundWork>(*this, *core_)),
      questions_(std::make_unique<agent::OpenQuestions>(*this, *core_)),
      requests_(std::make_unique<agent::TeammateRequests>(*this, *core_)),
      runs_(std::make_unique<agent::LiveRuns>(*this, *core_)),
      continuing_(std::make_unique<agent::Continuing>(*this, *core_)),
      detours_(std::make_unique<agent::Detours>(*this, *core_)),
      relayed_turns_(std::make_unique<agent::RelayedTurns>(*this, *core_)) {}

// Defaulted here because a unique_ptr needs the complete type to destroy what it owns, and the
// headers of the pieces are included in this file.
AgentHub::~AgentHub() = default;

// A hub made this way has no summaries thread and core_->summaries is not filled; with_summaries
// starts from it and adds both.
std::shared_ptr<AgentHub> AgentHub::new_(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake) {
  return std::shared_ptr<AgentHub>(new AgentHub(std::move(engine), std::move(sink), fake));
}

// Builds the hub, starts the thread that takes finished turns from a channel, and only then gives
// the hub the sending end.
std::expected<std::shared_ptr<AgentHub>, std::string> AgentHub::with_summaries(SharedEngine engine,
                                                                               std::shared_ptr<Sink> sink, bool fake) {
  // Engine and sink are copied here, not moved, because the thread below needs them too.
  auto hub = new_(engine, sink, fake);
  auto [sender, receiver] = qv_model::channel<context::summaries::FinishedTurn>();
  try {
    // The closure holds the receiver, the summarizer, the engine and the sink, but not the hub. A
    // shared_ptr to the hub in here would let the hub's own thread keep it alive. It is mutable
    // because it moves its captures on into summarize_turns.
    hub->core_->summaries_thread = qv_model::threads::spawn_named(
        "summaries", [turns = std::move(receiver), summarizer = hub->core_->summarizer, engine = std::move(engine),
                      sink = std::move(sink)]() mutable {
          context::summaries::summarize_turns(std::move(turns), std::move(summarizer), std::move(engine), std::move(sink));
        });
  } catch (const std::system_error&) {
    // The standard library throws system_error when a thread cannot be started. The new hub is
    // dropped on this return, and the caller gets this fixed text without the system's reason.
    return std::unexpected(std::string("spawn summaries thread"));
  }
  // Set last, so core_->summaries holds a sender only once the thread with the receiver has been
  // started.
  hub->core_->summaries.emplace(std::move(sender));
  return hub;
}

void AgentHub::give_agents(std::shared_ptr<ToolServer> server, std::optional<std::filesystem::path> plugin) {
  // Has to come before the move below, which may leave server empty. It runs for every server
  // passed in, even when the hub already has one and does not keep this one.
  if (server) server->set_sink(core_->sink);
  auto given = core_->given.lock();
  // The first value given stays. Tools and plugin are tested separately, so a second call can
  // still supply the plugin that the first one left out, without replacing the tools.
  if (!given->tools && server) given->tools = std::move(server);
  if (!given->plugin && plugin) given->plugin = std::move(plugin);
}

void AgentHub::set_catalog(std::filesystem::path folder) {
  // The lock taken in the condition lasts for the whole if statement, so testing and setting are
  // one step. As in give_agents, a later folder is ignored.
  if (auto given = core_->given.lock(); !given->catalog) given->catalog = std::move(folder);
}

void AgentHub::set_start_limit(std::chrono::milliseconds limit) { core_->start_limit = limit; }
const std::shared_ptr<Sink>& AgentHub::sink() const { return core_->sink; }

// Relayed sessions.

relay::SessionAddOns AgentHub::relayed_session_addons(const relay::SessionAsk& ask) {
  return relayed_turns_->relayed_session_addons(ask);
}
relay::PromptAddOns AgentHub::relayed_prompt_addons(const relay::PromptAsk& ask) {
  return relayed_turns_->relayed_prompt_addons(ask);
}
HubResult<void> AgentHub::relayed(const relay::Observation& observation) {
  return relayed_turns_->relayed(observation);
}
HubResult<std::size_t> AgentHub::end_relayed_turns_left_open(const std::filesystem::path& data_folder) {
  return relayed_turns_->end_relayed_turns_left_open(data_folder);
}
std::optional<std::chrono::steady_clock::time_point> AgentHub::relayed_quiet_at(std::chrono::milliseconds quiet) {
  return relayed_turns_->relayed_quiet_at(quiet);
}
HubResult<std::size_t> AgentHub::end_relayed_turns_of_ended_relays(const std::filesystem::path& data_folder,
                                                                   std::chrono::steady_clock::time_point heard_before) {
  return relayed_turns_->end_relayed_turns_of_ended_relays(data_folder, heard_before);
}

// Turns, prompts and follow-ups.

HubResult<void> AgentHub::start_turn(const std::shared_ptr<AgentHub>& hub, const std::string& stream, std::string prompt,
                                     std::vector<session::AttachmentInput> attachments) {
  // The work goes through the hub passed in, as in the other methods that take one. The caller's
  // shared_ptr keeps that hub alive for the length of the call.
  return hub->follow_ups().start_turn(stream, std::move(prompt), std::move(attachments));
}
HubResult<FollowUp> AgentHub::follow_up_with(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                             std::string text, std::vector<session::AttachmentInput> attachments) {
  return hub->follow_ups().follow_up_with(stream, std::move(text), std::move(attachments));
}
HubResult<FollowUp> AgentHub::answer_questions(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                               const std::vector<questions::AnswerInput>& answers) {
  return hub->follow_ups().answer_questions(stream, answers);
}
std::vector<std::string> AgentHub::queued(const std::string& stream) { return follow_ups_->queued(stream); }
void AgentHub::drop_queued(const std::string& stream) { follow_ups_->drop_queued(stream); }
void AgentHub::continue_queued(const std::shared_ptr<AgentHub>& hub, const std::string& stream) {
  hub->follow_ups().continue_queued(stream);
}

// Any one of three signs is enough: the slot's agent is busy, a turn is on its way to the slot, or
// a check is running. With no slot yet but coming.runs at 1 the answer is already true, which
// covers the time before a turn claims its slot. All three are read in one visit to the stream's
// record.
bool AgentHub::is_busy(const std::string& stream) {
  return core_->streams.with(stream, [](const agent::StreamRecord& record) {
    return (record.slots.slot && record.slots.slot->busy.load()) || record.coming.runs > 0 || record.slots.checking;
  });
}

// Handles a turn at whatever stage it is: one still coming is marked, an agent still starting is
// stopped, and a slot that exists is sent the cancel. Waiting permissions are cancelled last in
// every case.
HubResult<void> AgentHub::cancel(const std::string& stream) {
  std::shared_ptr<Slot> slot = slots_->turn_slot(stream).first;
  // A turn still on its way to the slot (being prepared, or starting its
  // agent) would clear the flag when it claims the slot; it takes this mark
  // instead, so the cancel reaches the turn it was meant for. An agent that
  // is still starting is stopped: it may never answer.
  if (std::shared_ptr<qv_agent::client::Starting> starting = ComingTurn::cancel(*core_, stream)) starting->stop();
  // Starts out as success, so cancelling a stream that has no slot is not an error.
  HubResult<void> sent;
  if (slot) {
    // A failure is kept and not returned at once, so that the stream's waiting permissions are
    // still cancelled below.
    if (auto cancelled = qv_agent::stopping::cancel_turn(slot, slot->session, core_->stop_grace); !cancelled) {
      sent = std::unexpected(HubError(cancelled.error()));
    }
  }
  // Only after the agent has the cancel: a permission answered "cancelled"
  // before it could read as a refusal, and the agent would go on.
  core_->permissions->cancel_stream(stream);
  return sent;
}

void AgentHub::answer_permission(const std::string& id, std::optional<std::string> option) {
  core_->permissions->answer(id, std::move(option));
}

// The agent:: is needed here and in the similar calls below: inside the class the plain name would
// find the method itself.
ActivityView AgentHub::activity(const std::string& stream) { return agent::activity(*this, stream); }
HubResult<UndoOutcome> AgentHub::undo_last_turn(const std::string& stream) {
  return agent::undo_last_turn(*this, stream);
}

// A busy stream is refused before anything is touched. After that the engine's removal decides,
// and the hub's own pieces forget the stream only once it has succeeded.
HubResult<RemovalView> AgentHub::remove_stream(const std::string& stream) {
  if (is_busy(stream)) return std::unexpected(HubError::busy());
  RemovalView removed;
  std::vector<background::BackgroundTask> stored;
  {
    auto engine = core_->engine->lock();
    // Read before the removal and under the same engine lock, because the stream's tasks are still
    // needed afterwards, by forget.
    stored = background::kept_background(*engine, stream);
    auto view = engine->remove_stream(stream);
    // Returning here leaves background work and places as they were, matching a stream that has
    // not been removed.
    if (!view) return std::unexpected(HubError(view.error()));
    removed = std::move(*view);
  }
  // Runs after the block above has released the engine lock.
  background_work_->forget(stream, std::move(stored));
  places_->forget(stream);
  return removed;
}

// Teammates' requests.

void AgentHub::answer_requests(const std::shared_ptr<AgentHub>& hub, const std::string& stream) {
  hub->requests().answer_requests(stream);
}
HubResult<void> AgentHub::send_request(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                       const std::string& request) {
  return hub->requests().send_request(stream, request);
}

// Detours.

HubResult<review::detour::DetourView> AgentHub::fold_detour(const std::string& stream, const std::vector<std::string>& turns,
                                                    const std::optional<std::string>& lesson) {
  return detours_->fold_detour(stream, turns, lesson);
}
HubResult<void> AgentHub::redo_detour(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                      const std::string& detour, bool pitfalls) {
  return hub->detours().redo_detour(stream, detour, pitfalls);
}

// Check turns.

HubResult<void> AgentHub::start_check(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                      review::CheckRun run, CheckEnds ends) {
  // Takes over run and ends and reports no outcome, whereas run_check below only borrows them and
  // returns the turn's outcome.
  return hub->checks().start_check(stream, std::move(run), std::move(ends));
}
HubResult<TurnOutcome> AgentHub::run_check(const std::string& stream, const review::CheckRun& run,
                                           const CheckEnds& ends) {
  return checks_->run_check(stream, run, ends);
}

// Continuing a stream.

HubResult<std::string> AgentHub::compress(const std::string& stream) { return continuing_->compress(stream); }
HubResult<StreamSummary> AgentHub::new_stream_from(const std::string& stream, const std::string& workspace) {
  return continuing_->new_stream_from(stream, workspace);
}
HubResult<StreamSummary> AgentHub::next_step(const std::string& stream, const std::string& title, bool summary,
                                             const std::optional<std::string>& agent) {
  return continuing_->next_step(stream, title, summary, agent);
}
HubResult<std::string> AgentHub::explain_change(const std::string& stream, const std::string& target,
                                                const std::string& question) {
  // Gets the core alone, like agent_choices below, while the other free functions here take the
  // whole hub.
  return agent::explain_change(*core_, stream, target, question);
}

// The stream's agent and session.

HubResult<SessionView> AgentHub::open_session(const std::string& stream) { return slots_->open_session(stream); }
HubResult<SessionView> AgentHub::session_preview(const std::string& stream) {
  return agent::session_preview(*this, stream);
}
HubResult<SessionView> AgentHub::set_agent(const std::string& stream, const std::string& agent) {
  return agent::set_agent(*this, stream, agent);
}
HubResult<SessionView> AgentHub::set_config(const std::string& stream, const std::string& id,
                                            const qv_agent::acp::ConfigValue& value) {
  return agent::set_config(*this, stream, id, value);
}
std::vector<qv_agent::agents::AgentChoice> AgentHub::agent_choices() { return agent::agent_choices(*core_); }

HubResult<std::vector<agent_runs::AgentRunView>> AgentHub::stream_agents(const std::string& stream) {
  return runs_->stream_agents(stream);
}
HubResult<std::vector<context::edit::DiskFile>> AgentHub::save_edits(const std::string& stream,
                                                            const std::vector<context::edit::FileWrite>& files) {
  return agent::save_edits(*this, stream, files);
}
void AgentHub::resume_background(const std::shared_ptr<AgentHub>& hub) { hub->background_work().resume_background(); }

}  // namespace qv_client_core
