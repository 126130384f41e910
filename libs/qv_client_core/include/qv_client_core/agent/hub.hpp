#pragma once
// The agent hub: the one shared object through which coding agents work on
// streams. It keeps one agent slot per stream, runs every turn between two
// snapshots of the working tree, records what the agent does as stream events
// and reports to the window through the `Sink`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "qv_agent/agents.hpp"
#include "qv_agent/client.hpp"
#include "qv_agent/error.hpp"
#include "qv_agent/stopping.hpp"
#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_client_core/agent/workflows.hpp"
#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_client_core/context/edit.hpp"
#include "qv_client_core/context/summarizer.hpp"
#include "qv_client_core/context/turn_summaries.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/relay/records.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/requests.hpp"
#include "qv_client_core/questions/questions.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/channel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core {

namespace agent_runs {
struct AgentRunView;
struct Tables;
}  // namespace agent_runs

class TurnHandler;
class Permissions;

using SharedEngine = std::shared_ptr<qv_model::Locked<Engine>>;  // "engine lock"

class HubError {
 public:
  enum class Kind {
    Engine, NoRepository, Busy, SubagentsWorking, EmptyPrompt, Git, Agent, Workspace, Attachment, NoSetting,
    LaterStep, AgentMissing, SetupFailed, CannotRun, NothingToSummarize, RequestGone, Edit, NoQuestion,
  };

  HubError(const EngineError& error) : kind_(Kind::Engine), text_(error.text()) {}
  HubError(const qv_git::GitError& error) : kind_(Kind::Git), text_(error.text()) {}
  HubError(const qv_agent::AgentError& error) : kind_(Kind::Agent), text_(error.text()), agent_(error) {}
  explicit HubError(const context::edit::EditError& error) : kind_(Kind::Edit), text_(error.text()), edit_(error) {}
  static HubError no_repository() { return {Kind::NoRepository, {}}; }
  static HubError busy() { return {Kind::Busy, {}}; }
  static HubError subagents_working(std::uint64_t count) { return {Kind::SubagentsWorking, std::to_string(count)}; }
  static HubError empty_prompt() { return {Kind::EmptyPrompt, {}}; }
  static HubError workspace(std::string system_error) { return {Kind::Workspace, std::move(system_error)}; }
  static HubError workspace(const std::error_code& error);
  static HubError attachment(std::string text) { return {Kind::Attachment, std::move(text)}; }
  static HubError no_setting(std::string id) { return {Kind::NoSetting, std::move(id)}; }
  static HubError later_step(std::string title) { return {Kind::LaterStep, std::move(title)}; }
  static HubError agent_missing(std::string id) { return {Kind::AgentMissing, std::move(id)}; }
  static HubError setup_failed(std::string text) { return {Kind::SetupFailed, std::move(text)}; }
  static HubError cannot_run(std::string name, std::string reason) { return {Kind::CannotRun, name + '\0' + reason}; }
  static HubError nothing_to_summarize() { return {Kind::NothingToSummarize, {}}; }
  static HubError request_gone() { return {Kind::RequestGone, {}}; }
  static HubError edit(std::string text) { return {Kind::Edit, std::move(text)}; }
  static HubError no_question() { return {Kind::NoQuestion, {}}; }

  Kind kind() const { return kind_; }
  // The agent error this one carries, for an `Agent` error.
  const std::optional<qv_agent::AgentError>& agent_error() const { return agent_; }
  // The edit error this one carries, for an `Edit` error of writing the files.
  const std::optional<context::edit::EditError>& edit_error() const { return edit_; }
  std::string text() const;

 private:
  HubError(Kind kind, std::string detail) : kind_(kind), text_(std::move(detail)) {}
  Kind kind_;
  std::string text_;  // the whole text of the wrapped errors; the variable part otherwise
  std::optional<qv_agent::AgentError> agent_;
  std::optional<context::edit::EditError> edit_;
};

template <class T>
using HubResult = std::expected<T, HubError>;

// A stream's live agent: the client with its session, the session's state as
// the window sees it, the handler that receives the session's updates.
struct Slot : qv_agent::stopping::Slot {
  std::string agent;    // "claude", "fake", a catalog id
  std::string session;  // the session opened or resumed
  std::shared_ptr<qv_model::Locked<SessionState>> state;  // "session lock"
  std::shared_ptr<TurnHandler> handler;
  std::atomic<bool> briefed{false};
};

// The paths an agent wrote through the client in one turn, relative to the
// folder it works in, each with whether the turn made the file.
using WrittenFiles = std::map<std::string, bool>;

// Where a turn runs.
struct TurnPlace {
  std::filesystem::path dir;
  std::optional<qv_git::Repo> repo;  // absent outside the stream's repository
  bool outside_repo = false;         // a scratch folder, or the folder a pending checkout waits in
};

// What the snapshot before a turn leaves for the rest of the turn.
struct BeforeTurn {
  std::optional<qv_git::snapshot::Snapshot> snapshot;
  std::optional<qv_git::Oid> head;
  std::optional<std::string> branch;
  std::optional<std::string> error;
  // The snapshot's move onto the stream's ref, when it is left running during the turn.
  std::shared_future<HubResult<void>> ref_moved;
};

namespace agent {
// The record of one changed path; `source` is "agent", "process" or "human".
qv_model::FileChange file_change(const qv_git::Change& change, const std::optional<std::string>& turn_id,
                                 std::string_view source);
}  // namespace agent

// The loopback server of the agents' tools, as the hub uses it.
class ToolServer {
 public:
  virtual ~ToolServer() = default;
  // One MCP server entry for a new session of the stream, with a fresh bearer token bound to it.
  virtual nlohmann::json server_for(const std::string& stream) = 0;
  // The entry of the relayed session `key` (its relay and folder), which
  // works on the stream last bound to the key, or on none.
  virtual nlohmann::json server_for_relay(const std::string& key) = 0;
  virtual void bind_relay(const std::string& key, const std::string& stream) = 0;
  // Set once; a sink offered later is dropped.
  virtual void set_sink(std::shared_ptr<Sink> sink) = 0;
};

// A follow-up waiting for the stream's agent.
struct Queued {
  std::string prompt;
  std::vector<session::AttachmentInput> attachments;
  std::vector<std::string> kept;  // the store's keys of the sent prompts it holds, dropped once it ran

  // The text, then " [attached: a.png, b.txt]" when files came with it.
  std::string shown() const;
};

// What became of a follow-up: taken into the running turn, waiting for the
// next one, or a turn of its own.
enum class FollowUp { steered, queued, started };
// "steered", "queued" or "started".
std::string_view to_text(FollowUp follow_up);

// What undoing a turn did to the files it changed.
struct UndoOutcome {
  std::string turn;
  std::vector<std::string> restored;  // put back as they were before the turn
  std::vector<std::string> kept;      // left as they are: they changed again since
  // {"turn", "restored", "kept"}, in that order.
  nlohmann::ordered_json to_json() const;
};

// What a stream's agent is doing now: "idle", "working" (a turn runs), "tool"
// (one of its tool calls is open), "background" (work it started goes on
// outside a turn) or "armed" (it looks at a check again by itself).
struct ActivityView {
  std::string state = "idle";
  std::optional<std::string> detail;
  std::optional<std::uint64_t> since_ms;  // when the shown work began
  std::optional<std::uint64_t> heard_ms;  // when the agent last sent anything during the turn
  std::optional<std::string> log;         // the file a running command writes its output to
  std::vector<std::string> tail;          // that file's last lines
  std::optional<std::uint64_t> wake_ms;
  std::optional<std::string> turn;
  std::vector<nlohmann::ordered_json> agents;  // the stream's live runs
  // {"state", "detail", "sinceMs", "heardMs", "log", "tail", "wakeMs", "turn", "agents"}, in that order.
  nlohmann::ordered_json to_json() const;
};

namespace agent {
// The first 20 items, then "… and N more" when there are more.
std::vector<std::string> first_twenty(std::vector<std::string> items);
// What a turn's files left out: git's failure first (its first line), then the
// end snapshot's skipped files and those only the start snapshot skipped.
std::vector<std::string> skipped_of(const std::optional<qv_git::snapshot::Snapshot>& start,
                                    const std::optional<qv_git::snapshot::Snapshot>& end,
                                    const std::optional<std::string>& git_failure);
// The file a shell command writes its output to, made absolute against
// `folder`, with its last lines; none when the command names no such file.
std::optional<std::pair<std::string, std::vector<std::string>>> tailed(std::string_view command,
                                                                       const std::filesystem::path& folder);
// "2 agents and 1 workflow working": the runs that still work, by kind.
std::string working_runs(std::size_t agents, std::size_t workflows);
// Token counts from the prompt's answer, context and cost from the session's last usage.
std::optional<qv_model::TurnUsage> turn_usage(const std::optional<qv_agent::acp::TokenUsage>& prompt,
                                              const UsageView* session);
}  // namespace agent

class ComingTurn;
namespace agent {
struct QuietStop;
class QuietWatch;
}  // namespace agent

namespace agent {
// The turn under way in a session run through the relay program.
struct RelayedTurn {
  std::string relay_turn;  // the relay program's id of the turn; its end carries the same
  std::string stream;
  std::string turn_id;
  std::filesystem::path root;
  qv_git::snapshot::Snapshot before;
  std::shared_ptr<TurnHandler> handler;
  TxnId txn;
  std::shared_ptr<qv_model::Locked<SessionState>> session;  // the usage the agent reported during the turn
  // When its relay last said something of it, or its lock was last seen held.
  std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();
};
// How long a relayed turn under way may go without a word from its relay
// before its lock is looked at, to tell a relay that ended without a word.
inline constexpr std::chrono::milliseconds kRelayQuiet{3000};
struct RelayedSession {
  std::string cwd;
  std::optional<RelayedTurn> open;
};
// Whether the turn was relayed from another editor.
bool is_relayed(const qv_model::TurnStart& start);
// Which of a relay run's counted observations were taken: every one up to
// `through` and those above it.
struct TakenCounts {
  std::uint64_t through = 0;
  std::set<std::uint64_t> above;
  // Whether `seq` was not taken before; it is from now on.
  bool take(std::uint64_t seq);
};
// What the relay program's runs said of themselves, their sessions by (relay,
// session), and what each run's observations were already taken.
struct Relayed {
  std::map<std::string, relay::seen::Hello> hellos;
  std::map<std::pair<std::string, std::string>, RelayedSession> sessions;
  std::map<std::string, TakenCounts> taken;
};
}  // namespace agent

// What a check turn leaves to the landing once it ends, which the callers of
// the hub's check turns pass in: a conflict resolution's turn is looked at in
// its checkout, before the turn's verdict is; a landing's turn is recorded
// after it.
struct CheckEnds {
  std::function<EngineResult<void>(qv_model::Locked<Engine>& engine, const std::string& stream,
                                   const review::CheckRun& run, const std::optional<std::string>& turn)>
      resolved;
  std::function<EngineResult<void>(qv_model::Locked<Engine>& engine, std::string_view stream)> landed;
};

class AgentHub : public std::enable_shared_from_this<AgentHub> {
 public:
  static std::shared_ptr<AgentHub> new_(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake);
  // The same hub, whose finished turns also go to the thread "summaries";
  // "spawn summaries thread" when that thread cannot start.
  static std::expected<std::shared_ptr<AgentHub>, std::string> with_summaries(SharedEngine engine,
                                                                             std::shared_ptr<Sink> sink, bool fake);
  // Whether finished turns are handed to the thread "summaries".
  bool summarizes() const { return summaries_.has_value(); }

  void give_agents(std::shared_ptr<ToolServer> server, std::optional<std::filesystem::path> plugin);
  void set_catalog(std::filesystem::path folder);

  // Sessions that other editors run through the relay program (agent/relayed.cpp).
  // The answer to a relayed session's opening: the tool server's entry for it
  // and, for Claude, the briefing in its system prompt.
  relay::SessionAddOns relayed_session_addons(const relay::SessionAsk& ask);
  // The blocks put ahead of a relayed prompt: the briefing before another
  // agent's first prompt, then the stream context.
  relay::PromptAddOns relayed_prompt_addons(const relay::PromptAsk& ask);
  // The stream of the checkout at `folder`: the one that follows its branch,
  // or, on a detached head, the one waiting there for a branch; none on any failure.
  std::optional<std::string> relayed_existing_stream(std::string_view folder);
  // Records one observation of the relay program: who it is, a session's
  // folder, a prompt as the start of a turn of the checkout's stream, the
  // turn's updates and written files, and its end.
  HubResult<void> relayed(const relay::Observation& observation);
  HubResult<void> relayed_prompt(const relay::seen::Prompt& prompt);
  // Ends as interrupted the relayed turns an earlier run left open that no
  // relay has taken up again and no running relay holds (the locks in
  // `data_folder`); how many. Run once what the relays spooled meanwhile is in.
  HubResult<std::size_t> end_relayed_turns_left_open(const std::filesystem::path& data_folder);
  // When the relayed turn under way that was heard from longest ago will
  // have gone `quiet` that long; none while no relayed turn is under way.
  std::optional<std::chrono::steady_clock::time_point> relayed_quiet_at(std::chrono::milliseconds quiet);
  // Ends, with `relay::kEndedDuringTurn`, the relayed turns under way not
  // heard from since `heard_before` whose relay ended without letting go of
  // them (the locks in `data_folder`); the others count as heard from now. How many.
  HubResult<std::size_t> end_relayed_turns_of_ended_relays(const std::filesystem::path& data_folder,
                                                           std::chrono::steady_clock::time_point heard_before);
  // The handler of the relayed session's open turn; none without one.
  std::shared_ptr<TurnHandler> relayed_handler(const std::string& relay, const std::string& session);
  // What a relayed agent is told of where it works, paragraph by paragraph.
  std::vector<std::string> relayed_briefing(const std::optional<std::string>& stream,
                                            const std::optional<std::string>& editor, bool system_prompt);

  // Turns.
  static HubResult<void> start_turn(const std::shared_ptr<AgentHub>& hub, const std::string& stream, std::string prompt,
                                    std::vector<session::AttachmentInput> attachments);
  // With a check run the turn carries out that check; every run but a
  // conflict resolution gets an agent of its own, apart from the stream's.
  // With a teammate's request the turn answers it, read-only for a question.
  HubResult<TurnOutcome> run_turn_as(const std::string& stream, const std::string& prompt,
                                     std::vector<session::AttachmentInput> attachments,
                                     const review::CheckRun* check = nullptr,
                                     const requests::RequestView* request = nullptr);
  bool is_busy(const std::string& stream);
  bool slot_busy(const std::string& stream);
  bool own_turn(const std::string& stream);
  HubResult<void> cancel(const std::string& stream);
  void answer_permission(const std::string& id, std::optional<std::string> option);
  // The waiting follow-ups as one message; none while the stream's turn thread will take them itself.
  std::optional<Queued> take_queued(const std::string& stream);
  // Steers a turn of the author's under way, else queues the text for the next
  // turn; with no such turn it starts one.
  static HubResult<FollowUp> follow_up_with(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                            std::string text, std::vector<session::AttachmentInput> attachments);
  // Hands the text into the slot's running turn and records it there; false
  // when the agent did not take it, and then nothing is recorded.
  HubResult<bool> steer(Slot& slot, const std::string& text, std::span<const session::AttachmentInput> attachments,
                        bool nudged);
  // Records the author's answers to the agent's questions, then sends the
  // message that carries them as a follow-up without files.
  static HubResult<FollowUp> answer_questions(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                              const std::vector<questions::AnswerInput>& answers);
  // The waiting follow-ups, oldest first, as `Queued::shown` writes them.
  std::vector<std::string> queued(const std::string& stream);
  void drop_queued(const std::string& stream);
  // Takes the stream off this computer unless its agent works now; its agent goes with it.
  HubResult<RemovalView> remove_stream(const std::string& stream);
  // Takes back the files of the stream's latest finished turn not undone yet.
  HubResult<UndoOutcome> undo_last_turn(const std::string& stream);
  // Never fails: what cannot be read gives a plainer state.
  ActivityView activity(const std::string& stream);
  // Starts the waiting follow-ups as one turn when the stream's agent is idle.
  static void continue_queued(const std::shared_ptr<AgentHub>& hub, const std::string& stream);

  // Teammates' requests. The stream's first waiting question, once its agent
  // is idle here, is answered in a turn of its own on the thread "agent-request".
  static void answer_requests(const std::shared_ptr<AgentHub>& hub, const std::string& stream);
  // The author sends one waiting request, of any intent, to the agent at once.
  static HubResult<void> send_request(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                      const std::string& request);
  static void spawn_request(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                            requests::RequestView request);
  // The request's turn; an answer about a review comment also joins its thread.
  HubResult<TurnOutcome> run_request(const std::string& stream, const requests::RequestView& request);

  // Detours. Without a lesson (or a blank one) the summarizer writes it from
  // the turns and the one after them.
  HubResult<review::detour::DetourView> fold_detour(const std::string& stream, const std::vector<std::string>& turns,
                                            const std::optional<std::string>& lesson);
  // Undoes the detour's turns, then sends its first request again, the lesson
  // (and with `pitfalls` what to try and avoid) told with it.
  static HubResult<void> redo_detour(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                     const std::string& detour, bool pitfalls);

  // Check turns. `start_check` runs the check on its own thread and answers
  // at once; `run_check` runs it on the calling thread, and records a failing
  // verdict when the agent reported none from the turn. `ends` carries out
  // what a resolution's or a landing's turn leaves to do.
  static HubResult<void> start_check(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                     review::CheckRun run, CheckEnds ends);
  HubResult<TurnOutcome> run_check(const std::string& stream, const review::CheckRun& run, const CheckEnds& ends);

  // Work that must end before the stream's next turn starts; a turn waits for it up to four minutes.
  void begin_preparing(const std::string& stream, std::string what);
  void end_preparing(const std::string& stream);

  // Continuing a stream.
  // The stream's latest context summary, else the summarizer's handoff summary of its history.
  HubResult<context::summarizer::Answer> handoff_summary(const std::string& stream);
  // Records a handoff summary of the stream's history as its context summary
  // and drops its slot, so the next turn opens a session told only that; the summary.
  HubResult<std::string> compress(const std::string& stream);
  // An untitled stream in `workspace` that starts from a handoff summary of
  // `stream` and waits for its branch there.
  HubResult<StreamSummary> new_stream_from(const std::string& stream, const std::string& workspace);
  // The next branch step of `stream`: a new stream that takes its branch over,
  // worked on by `agent` (else the stream's own agent); with `summary` its
  // origin is written on the thread "step-summary", which its first turn waits for.
  HubResult<StreamSummary> next_step(const std::string& stream, const std::string& title, bool summary,
                                     const std::optional<std::string>& agent);
  // The explainer's trimmed answer to a question about a change, kept in the
  // stream as the annotation of `target` (which begins "why:").
  HubResult<std::string> explain_change(const std::string& stream, const std::string& target,
                                        const std::string& question);

  // Slots. `starting`, when given, can stop an agent that is being started for the slot.
  HubResult<std::shared_ptr<Slot>> slot(const std::string& stream, const std::filesystem::path& folder,
                                        std::shared_ptr<qv_agent::client::Starting> starting = nullptr);
  HubResult<std::shared_ptr<Slot>> make_slot(const std::string& stream, const std::filesystem::path& folder, bool resume,
                                             std::shared_ptr<qv_agent::client::Starting> starting = nullptr);
  void drop_slot(const std::string& stream);
  std::optional<SessionView> session(const std::string& stream);
  // The live session's view, else the one the stream's next session would
  // get from what its agent showed last; starts nothing.
  HubResult<SessionView> session_preview(const std::string& stream);
  // The stream's session; when it has none, its view as far as it is known
  // now, while its agent starts on a thread of its own where the stream's
  // turns run ("session-changed" tells when it has).
  HubResult<SessionView> open_session(const std::string& stream);
  // The agent the stream's next session starts; none when it cannot be read.
  std::optional<std::string> agent_of(const std::string& stream);
  // Switches the stream to `agent`: its next turn opens a session of that agent.
  HubResult<SessionView> set_agent(const std::string& stream, const std::string& agent);
  // A live session takes the setting at once; without one it waits for the stream's next session.
  HubResult<SessionView> set_config(const std::string& stream, const std::string& id,
                                    const qv_agent::acp::ConfigValue& value);
  std::vector<qv_agent::agents::AgentChoice> agent_choices();
  std::vector<std::string> briefing(const std::string& stream, std::string_view agent);

  // Prompting.
  HubResult<std::vector<qv_agent::acp::PromptBlock>> prompt_blocks(const std::string& stream, Slot& slot,
                                                                    const std::optional<std::string>& context,
                                                                    const std::string& text,
                                                                    const requests::RequestView* request = nullptr);
  std::pair<qv_agent::AgentResult<qv_agent::acp::PromptResult>, WrittenFiles> prompt_agent(
      const std::string& stream, const std::shared_ptr<Slot>& slot, const std::string& turn_id, const TxnId& txn,
      const std::vector<qv_agent::acp::PromptBlock>& blocks, const requests::RequestView* request = nullptr);

  // Turn places and snapshots.
  template <class R>
  HubResult<void> record(const std::string& stream, const R& body, const TxnId& txn);
  HubResult<TurnPlace> turn_place(const std::string& stream);
  std::optional<std::string> move_into_checkout(const std::string& stream);
  // With `ref_in_background` the ref moves while the turn goes on, and the end waits for it.
  BeforeTurn snapshot_before(const std::string& stream, const std::optional<qv_git::Repo>& repo,
                             const std::string& stream_ref, const std::string& turn_id, const TxnId& txn,
                             bool ref_in_background = false);
  HubResult<std::pair<qv_git::snapshot::Snapshot, std::uint64_t>> finish_turn_with(
      const std::string& stream, const qv_git::Repo& repo, const std::string& stream_ref,
      const qv_git::snapshot::Snapshot& before, const std::string& turn_id, const TxnId& txn,
      const WrittenFiles& written, std::optional<qv_git::snapshot::Snapshot> after,
      std::shared_future<HubResult<void>> before_moved = {});
  // The files untracked in the checkout since before the stream began
  // (diff::untracked_before): the author's changes to them are no part of it.
  std::set<std::string> untracked_before_stream(const std::string& stream, const qv_git::Repo& repo);
  HubResult<void> record_human_edits(const std::string& stream, const qv_git::Repo& repo, const qv_git::Oid& since,
                                     const std::optional<std::pair<std::optional<qv_git::Oid>, qv_git::Oid>>& moved,
                                     const qv_git::snapshot::Snapshot& snapshot, const TxnId& txn,
                                     const std::vector<std::string>& written);

  // Runs beside the agent.
  // The stream's followed workflows, made from its recorded launches on first use.
  std::shared_ptr<qv_model::Locked<std::vector<agent::workflows::Workflow>>> followed(const std::string& stream);
  // The runs live in the slot and the stream's followed workflows; without
  // `follow` only a list already followed is looked at.
  std::vector<agent_runs::AgentRunView> live_runs(const std::string& stream, const std::shared_ptr<Slot>& slot,
                                                  bool follow);
  // The recorded runs with the live ones merged in.
  HubResult<std::vector<agent_runs::AgentRunView>> stream_agents(const std::string& stream);
  // The subagents and workflows of the stream's session that still work; 0 without a slot.
  std::uint32_t running_agents(const std::string& stream);

  // Writes the author's edits into the stream's checkout and records them as
  // the author's own edit of the stream, not the agent's; the files as now on disk.
  HubResult<std::vector<context::edit::DiskFile>> save_edits(const std::string& stream, const std::vector<context::edit::FileWrite>& files);

  // Work the agent leaves behind: processes left running, open questions, turns it starts itself.
  std::vector<background::BackgroundTask> background(const std::string& stream);
  void keep_left_running(const std::string& stream, background::Watch watch, std::uint64_t since_ms,
                         const std::string& turn);
  static void watch_background(const std::shared_ptr<AgentHub>& hub, const std::string& stream);
  bool works_beside_turn(const std::string& stream);
  bool still_works(const std::string& stream);
  // At start-up: what the last run left running, and the questions it left open.
  static void resume_background(const std::shared_ptr<AgentHub>& hub);
  // Drops all the hub holds for the stream and ends what its agent left behind, `tasks` among it.
  void forget(const std::string& stream, std::vector<background::BackgroundTask> tasks);
  // True when nothing is left to settle for now; `idle_mark` says whether the previous look found the agent idle.
  bool settle_questions(const std::string& stream, bool& idle_mark);
  void watch_questions(const std::string& stream);
  static void start_own_turn(const std::shared_ptr<AgentHub>& hub, const std::string& stream);
  // How long a turn stays quiet before it is nudged, and an own turn before it ends; tests shorten them.
  void set_nudge_after(std::chrono::milliseconds after) { nudge_after_ms_ = static_cast<std::uint64_t>(after.count()); }
  void set_own_turn_quiet(std::chrono::milliseconds quiet) { own_turn_quiet_ms_ = static_cast<std::uint64_t>(quiet.count()); }

  const SharedEngine& engine() const { return engine_; }
  const std::shared_ptr<Sink>& sink() const { return sink_; }
  const std::shared_ptr<Permissions>& permissions() const { return permissions_; }
  bool fake() const { return fake_; }
  const qv_git::snapshot::SnapshotOptions& snapshot_options() const { return snapshot_options_; }
  // How long a cancelled turn's agent has to stop before it is killed; tests shorten it.
  void set_stop_grace(std::chrono::milliseconds grace) { stop_grace_ = grace; }
  // How long an agent has for its handshake, its first session requests and
  // the sign-in it asks for by itself before its turn ends without it.
  void set_start_limit(std::chrono::milliseconds limit) { start_limit_ms_ = limit.count(); }
  std::chrono::milliseconds start_limit() const { return std::chrono::milliseconds(start_limit_ms_.load()); }
  // Real agents took up to half a minute to start; twice that is given.
  static constexpr std::chrono::seconds kStartLimit{60};

 private:
  AgentHub(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake);
  HubResult<TurnOutcome> run_turn(ComingTurn& coming, const std::string& stream, const std::string& prompt,
                                  std::vector<session::AttachmentInput> attachments,
                                  const review::CheckRun* check = nullptr,
                                  const requests::RequestView* request = nullptr);
  // A check turn's separate slot, entered in `checking`; the guard takes it
  // out again when the turn's run ends, whatever its end.
  HubResult<std::shared_ptr<Slot>> check_slot(const std::string& stream, const std::filesystem::path& folder,
                                              std::shared_ptr<qv_agent::client::Starting> starting);
  struct Checking {
    AgentHub& hub;
    std::string stream;
    ~Checking();
  };
  HubResult<TurnOutcome> end_turn(const std::string& stream, const std::shared_ptr<Slot>& slot,
                                  const std::optional<TurnPlace>& place, const BeforeTurn& before,
                                  const std::string& turn_id, const TxnId& txn,
                                  qv_agent::AgentResult<qv_agent::acp::PromptResult> result,
                                  WrittenFiles written, std::optional<background::Watch> watch = std::nullopt,
                                  std::uint64_t started_ms = 0);
  // The nudge watcher of one prompt, on the thread "agent-quiet" (nudges.cpp).
  void watch_quiet(const std::string& stream, Slot& slot, background::Watch* watch, agent::QuietStop& stop);
  // The "armed" activity: the agent looks at a check again at a known time.
  ActivityView armed(const std::string& stream);
  // The thread "agent-own-turn" (own_turns.cpp).
  static void run_own_turn(const std::shared_ptr<AgentHub>& hub, const std::string& stream);
  // The thread "agent-background" (background_work.cpp).
  void watch_left_running(const std::string& stream);
  // Starts the turn that tells the agent what of its background work ended.
  static void tell_ended(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                         const std::vector<background::BackgroundTask>& ended, std::string_view opening,
                         std::string_view closing);
  // Forks the session where it holds no folded or undone turn, when the agent can; every failure is passed over.
  void fork_after_folds(const std::string& stream, const std::filesystem::path& folder,
                        std::shared_ptr<qv_agent::client::Starting> starting);
  // The "step-summary" thread's work: the new step's origin, then the end of its preparation.
  void write_step_origin(const std::string& from, const std::string& from_title, const std::string& to);
  // A turn's end is recorded: its one-line summaries are due.
  void finished(const std::string& stream, const std::string& turn);
  std::optional<std::shared_ptr<Slot>> fitting_slot(const std::string& stream, const std::filesystem::path& canonical);

  SharedEngine engine_;
  std::shared_ptr<Sink> sink_;
  qv_model::Locked<std::map<std::string, std::shared_ptr<Slot>>> slots_{"slots lock"};
  qv_model::Locked<std::map<std::string, std::shared_ptr<qv_model::Locked<std::monostate>>>> starting_{"starting lock"};
  qv_model::Locked<std::optional<std::shared_ptr<ToolServer>>> tools_{"tools"};
  qv_model::Locked<std::optional<std::filesystem::path>> plugin_{"plugin"};
  qv_model::Locked<agent::Relayed> relayed_{"relayed lock"};
  HubResult<void> relayed_end(const relay::seen::End& end);
  // The relayed prompt's turn, recorded by an earlier run of this program and
  // still open: its relay goes on with it here.
  HubResult<void> relayed_again(const relay::seen::Prompt& prompt, const std::string& stream, const qv_git::Repo& repo,
                                Engine::RecordedTurn turn);
  std::shared_ptr<Permissions> permissions_;
  // Shared with the thread that summarizes turns; the explainer is the hub's alone, so
  // an explanation the author waits for never queues behind background summaries.
  std::shared_ptr<context::summarizer::Summarizer> summarizer_;
  std::shared_ptr<context::summarizer::Summarizer> explainer_;
  // The thread goes after the sender below, whose end closes its channel.
  std::jthread summaries_thread_;
  std::optional<qv_model::Sender<context::summaries::FinishedTurn>> summaries_;
  qv_git::snapshot::SnapshotOptions snapshot_options_;
  // Follow-ups waiting per stream, and the streams whose turn thread will still look at them
  // after telling its turn's end: a turn left to that thread is not started beside it, or the
  // next turn could reach the window before the end of the one before.
  struct FollowUpQueue {
    std::map<std::string, std::vector<Queued>> waiting;
    std::set<std::string> runners;
    // A turn started while the thread still told its turn's end, which that thread
    // runs next with the waiting follow-ups; its mark keeps the stream busy until then.
    std::map<std::string, std::shared_ptr<ComingTurn>> handed;

    std::shared_ptr<ComingTurn> unhand(const std::string& stream) {
      auto found = handed.find(stream);
      if (found == handed.end()) return nullptr;
      auto mark = std::move(found->second);
      handed.erase(found);
      return mark;
    }
  };
  qv_model::Locked<FollowUpQueue> queued_{"queued lock"};
  // What a turn thread runs next: the waiting follow-ups as one message, with the mark of a
  // turn handed to it among them.
  struct NextTurn {
    Queued message;
    std::shared_ptr<ComingTurn> coming;
  };
  // For a turn thread that has told its turn's end: what it must run next, or none, and then
  // it no longer looks at the queue.
  std::optional<NextTurn> take_queued_or_leave(const std::string& stream);
  // The thread stops looking at the queue without running it: a turn handed to it is no longer
  // coming, and its message waits for the next turn.
  void leave_queue(const std::string& stream);
  // The thread "agent-turn" of a stream counted among the runners: it runs the turn, then what
  // waits in the queue, then watches what the agent left running.
  static HubResult<void> run_on_thread(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                       std::string prompt, std::vector<session::AttachmentInput> attachments,
                                       std::shared_ptr<ComingTurn> coming, std::vector<std::string> kept);
  // For a thread that counts as the stream's runner while it tells its turn's end: what was
  // queued or handed to it meanwhile goes on on a thread of its own.
  static void run_next(const std::shared_ptr<AgentHub>& hub, const std::string& stream);
  qv_model::Locked<std::optional<std::filesystem::path>> catalog_{"catalog"};
  qv_model::Locked<std::map<std::string, std::pair<std::string, std::string>>> woken_{"woken lock"};
  qv_model::Locked<std::map<std::string, std::pair<std::string, std::string>>> redoing_{"redoing lock"};
  qv_model::Locked<std::map<std::string, std::string>> preparing_{"preparing lock"};
  qv_model::Locked<std::map<std::string, std::shared_ptr<Slot>>> checking_{"checking lock"};
  std::condition_variable prepared_;
  qv_model::Locked<std::map<std::string, std::vector<background::BackgroundTask>>> background_{"background lock"};
  qv_model::Locked<std::set<std::string>> watching_{"watching lock"};
  qv_model::Locked<std::set<std::string>> settling_{"settling lock"};
  // Requests whose answer was started; one refused as busy comes out again.
  qv_model::Locked<std::set<std::string>> tried_{"tried lock"};
  std::atomic<std::uint64_t> nudge_after_ms_{600000};
  std::atomic<std::uint64_t> own_turn_quiet_ms_{8000};
  bool fake_;
  std::chrono::milliseconds stop_grace_{std::chrono::seconds(10)};
  std::atomic<std::int64_t> start_limit_ms_{std::chrono::milliseconds(kStartLimit).count()};
  // Streams whose session `open_session` is opening on a thread.
  qv_model::Locked<std::set<std::string>> opening_{"opening lock"};
  // Turn runs of a stream that have not claimed their slot yet, whether a
  // cancel came meanwhile (the claim honours it), and the agent one of them is
  // starting, which a cancel stops.
  struct Coming {
    int runs = 0;
    bool cancelled = false;
    std::shared_ptr<qv_agent::client::Starting> starting;
  };
  qv_model::Locked<std::map<std::string, Coming>> coming_{"coming lock"};
  // The snapshot each stream's ref was last moved to here, which spares asking
  // git for it at the next turn; the ref's compare-and-set catches any other writer.
  struct KnownSnapshot {
    qv_git::Oid commit;
    qv_git::Oid tree;
  };
  qv_model::Locked<std::map<std::string, KnownSnapshot>> known_{"snapshots lock"};
  qv_model::Locked<std::map<std::string, std::shared_ptr<qv_model::Locked<std::vector<agent::workflows::Workflow>>>>>
      followed_{"followed lock"};
  // Each stream's run table, touched only while the engine lock is held.
  std::shared_ptr<agent_runs::Tables> run_tables_;
  agent_runs::Tables& tables();  // made on first use, under the engine lock
  // Repositories opened for turns, by the folder the stream names.
  qv_model::Locked<std::map<std::string, qv_git::Repo>> repos_{"repos lock"};
  // The slot of the stream's check run, marked true, else its turn slot; none without either.
  std::pair<std::shared_ptr<Slot>, bool> turn_slot(const std::string& stream);
  void remember(const std::string& stream, const qv_git::snapshot::Snapshot& snapshot);
  void forget(const std::string& stream);
  HubResult<BeforeTurn> snapshot_steps(const std::string& stream, const qv_git::Repo& repo,
                                       const std::string& stream_ref, const std::string& turn_id, const TxnId& txn,
                                       bool trust_known, bool ref_in_background);
  friend class ComingTurn;
  friend class agent::QuietWatch;
};

template <class R>
HubResult<void> AgentHub::record(const std::string& stream, const R& body, const TxnId& txn) {
  auto engine = engine_->lock();
  auto recorded = engine->record(stream, body, txn, now_ms());
  if (!recorded) return std::unexpected(HubError(recorded.error()));
  return {};
}

}  // namespace qv_client_core
