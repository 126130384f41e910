#pragma once
// The agent hub: the one shared object through which coding agents work on
// streams. It keeps one agent slot per stream, runs every turn between two
// snapshots of the working tree, records what the agent does as stream events
// and reports to the window through the `Sink`. Its pieces (agent/<piece>.hpp)
// each keep their part of what it holds of a stream (agent/streams.hpp).

#include <atomic>
#include <chrono>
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
#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/relay/records.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/requests.hpp"
#include "qv_client_core/questions/questions.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core {

namespace agent_runs {
struct AgentRunView;
}  // namespace agent_runs

class TurnHandler;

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

namespace agent {
// How long a relayed turn under way may go without a word from its relay
// before its lock is looked at, to tell a relay that ended without a word.
inline constexpr std::chrono::milliseconds kRelayQuiet{3000};
// Whether the turn was relayed from another editor.
bool is_relayed(const qv_model::TurnStart& start);
}  // namespace agent

// The pieces of the hub, each in a header of its own (agent/<piece>.hpp), each
// changing its part of the streams' records (agent/streams.hpp).
namespace agent {
struct HubCore;
class BackgroundWork;
class CheckTurns;
class Continuing;
class Detours;
class FollowUps;
class LiveRuns;
class OpenQuestions;
class OwnTurns;
class Prompts;
class RelayedTurns;
class Slots;
class TeammateRequests;
class TurnPlaces;
class Turns;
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

// The one shared object through which coding agents work on streams: what the
// program's commands and services ask of it. Each answer comes from one of its
// pieces; tests and benchmarks that drive a single piece reach it through the
// doors at the end.
class AgentHub : public std::enable_shared_from_this<AgentHub> {
 public:
  static std::shared_ptr<AgentHub> new_(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake);
  // The same hub, whose finished turns also go to the thread "summaries";
  // "spawn summaries thread" when that thread cannot start.
  static std::expected<std::shared_ptr<AgentHub>, std::string> with_summaries(SharedEngine engine,
                                                                             std::shared_ptr<Sink> sink, bool fake);
  ~AgentHub();

  // What the program gives the hub at start-up, once each: the agents' tool
  // server and plugin, the data folder whose agent catalog is read.
  void give_agents(std::shared_ptr<ToolServer> server, std::optional<std::filesystem::path> plugin);
  void set_catalog(std::filesystem::path folder);
  // How long an agent has for its handshake, its first session requests and
  // the sign-in it asks for by itself before its turn ends without it.
  void set_start_limit(std::chrono::milliseconds limit);
  // Real agents took up to half a minute to start; twice that is given.
  static constexpr std::chrono::seconds kStartLimit{60};
  const std::shared_ptr<Sink>& sink() const;

  // Sessions that other editors run through the relay program (agent/relayed.hpp).
  // The answer to a relayed session's opening: the tool server's entry for it
  // and, for Claude, the briefing in its system prompt.
  relay::SessionAddOns relayed_session_addons(const relay::SessionAsk& ask);
  // The blocks put ahead of a relayed prompt: the briefing before another
  // agent's first prompt, then the stream context.
  relay::PromptAddOns relayed_prompt_addons(const relay::PromptAsk& ask);
  // Records one observation of the relay program: who it is, a session's
  // folder, a prompt as the start of a turn of the checkout's stream, the
  // turn's updates and written files, and its end.
  HubResult<void> relayed(const relay::Observation& observation);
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

  // Turns, prompts and follow-ups (agent/follow_ups.hpp, agent/turn_run.hpp).
  // The turn runs on a thread of its own; the answer says it was taken.
  static HubResult<void> start_turn(const std::shared_ptr<AgentHub>& hub, const std::string& stream, std::string prompt,
                                    std::vector<session::AttachmentInput> attachments);
  // Steers a turn of the author's under way, else queues the text for the next
  // turn; with no such turn it starts one.
  static HubResult<FollowUp> follow_up_with(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                            std::string text, std::vector<session::AttachmentInput> attachments);
  // Records the author's answers to the agent's questions, then sends the
  // message that carries them as a follow-up without files.
  static HubResult<FollowUp> answer_questions(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                              const std::vector<questions::AnswerInput>& answers);
  // The waiting follow-ups, oldest first, as `Queued::shown` writes them.
  std::vector<std::string> queued(const std::string& stream);
  void drop_queued(const std::string& stream);
  // Starts the waiting follow-ups as one turn when the stream's agent is idle.
  static void continue_queued(const std::shared_ptr<AgentHub>& hub, const std::string& stream);
  // Whether a turn of the stream runs or is on its way, or a check run holds it.
  bool is_busy(const std::string& stream);
  HubResult<void> cancel(const std::string& stream);
  void answer_permission(const std::string& id, std::optional<std::string> option);
  // Never fails: what cannot be read gives a plainer state (agent/activity.hpp).
  ActivityView activity(const std::string& stream);
  // Takes back the files of the stream's latest finished turn not undone yet (agent/undo.hpp).
  HubResult<UndoOutcome> undo_last_turn(const std::string& stream);
  // Takes the stream off this computer unless its agent works now; its agent goes with it.
  HubResult<RemovalView> remove_stream(const std::string& stream);

  // Teammates' requests (agent/teammate_requests.hpp). The stream's first
  // waiting question, once its agent is idle here, is answered in a turn of its
  // own on the thread "agent-request".
  static void answer_requests(const std::shared_ptr<AgentHub>& hub, const std::string& stream);
  // The author sends one waiting request, of any intent, to the agent at once.
  static HubResult<void> send_request(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                      const std::string& request);

  // Detours (agent/detours.hpp). Without a lesson (or a blank one) the
  // summarizer writes it from the turns and the one after them.
  HubResult<review::detour::DetourView> fold_detour(const std::string& stream, const std::vector<std::string>& turns,
                                            const std::optional<std::string>& lesson);
  // Undoes the detour's turns, then sends its first request again, the lesson
  // (and with `pitfalls` what to try and avoid) told with it.
  static HubResult<void> redo_detour(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                     const std::string& detour, bool pitfalls);

  // Check turns (agent/check_turns.hpp). `start_check` runs the check on its
  // own thread and answers at once; `run_check` runs it on the calling thread,
  // and records a failing verdict when the agent reported none from the turn.
  // `ends` carries out what a resolution's or a landing's turn leaves to do.
  static HubResult<void> start_check(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                                     review::CheckRun run, CheckEnds ends);
  HubResult<TurnOutcome> run_check(const std::string& stream, const review::CheckRun& run, const CheckEnds& ends);

  // Continuing a stream (agent/continuing.hpp).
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
  // stream as the annotation of `target` (which begins "why:") (agent/explain.hpp).
  HubResult<std::string> explain_change(const std::string& stream, const std::string& target,
                                        const std::string& question);

  // The stream's agent and session (agent/slots.hpp, agent/choices.hpp).
  // The stream's session; when it has none, its view as far as it is known
  // now, while its agent starts on a thread of its own where the stream's
  // turns run ("session-changed" tells when it has).
  HubResult<SessionView> open_session(const std::string& stream);
  // The live session's view, else the one the stream's next session would
  // get from what its agent showed last; starts nothing.
  HubResult<SessionView> session_preview(const std::string& stream);
  // Switches the stream to `agent`: its next turn opens a session of that agent.
  HubResult<SessionView> set_agent(const std::string& stream, const std::string& agent);
  // A live session takes the setting at once; without one it waits for the stream's next session.
  HubResult<SessionView> set_config(const std::string& stream, const std::string& id,
                                    const qv_agent::acp::ConfigValue& value);
  std::vector<qv_agent::agents::AgentChoice> agent_choices();

  // The recorded runs beside the stream's agent with the live ones merged in (agent/live_runs.hpp).
  HubResult<std::vector<agent_runs::AgentRunView>> stream_agents(const std::string& stream);
  // Writes the author's edits into the stream's checkout and records them as
  // the author's own edit of the stream, not the agent's; the files as now on
  // disk (agent/own_edits.hpp).
  HubResult<std::vector<context::edit::DiskFile>> save_edits(const std::string& stream, const std::vector<context::edit::FileWrite>& files);
  // At start-up: what the last run left running, and the questions it left open (agent/background_work.hpp).
  static void resume_background(const std::shared_ptr<AgentHub>& hub);

  // The doors to the pieces, through which they reach one another.
  agent::HubCore& core() { return *core_; }
  agent::Slots& slots() { return *slots_; }
  agent::TurnPlaces& places() { return *places_; }
  agent::Turns& turns() { return *turns_; }
  agent::OwnTurns& own_turns() { return *own_turns_; }
  agent::Prompts& prompts() { return *prompts_; }
  agent::FollowUps& follow_ups() { return *follow_ups_; }
  agent::CheckTurns& checks() { return *checks_; }
  agent::BackgroundWork& background_work() { return *background_work_; }
  agent::OpenQuestions& questions() { return *questions_; }
  agent::TeammateRequests& requests() { return *requests_; }
  agent::LiveRuns& runs() { return *runs_; }
  agent::Continuing& continuing() { return *continuing_; }
  agent::Detours& detours() { return *detours_; }
  agent::RelayedTurns& relayed_turns() { return *relayed_turns_; }

 private:
  AgentHub(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake);

  std::unique_ptr<agent::HubCore> core_;
  std::unique_ptr<agent::Slots> slots_;
  std::unique_ptr<agent::TurnPlaces> places_;
  std::unique_ptr<agent::Turns> turns_;
  std::unique_ptr<agent::OwnTurns> own_turns_;
  std::unique_ptr<agent::Prompts> prompts_;
  std::unique_ptr<agent::FollowUps> follow_ups_;
  std::unique_ptr<agent::CheckTurns> checks_;
  std::unique_ptr<agent::BackgroundWork> background_work_;
  std::unique_ptr<agent::OpenQuestions> questions_;
  std::unique_ptr<agent::TeammateRequests> requests_;
  std::unique_ptr<agent::LiveRuns> runs_;
  std::unique_ptr<agent::Continuing> continuing_;
  std::unique_ptr<agent::Detours> detours_;
  std::unique_ptr<agent::RelayedTurns> relayed_turns_;
};

}  // namespace qv_client_core
