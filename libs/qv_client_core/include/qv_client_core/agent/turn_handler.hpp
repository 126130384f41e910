#pragma once
// The client side of one agent session: every update, file request and
// permission request the agent sends arrives here, and between `begin` and
// `finish` of a turn the handler records it as events of the stream.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv_agent/acp.hpp"
#include "qv_agent/session.hpp"
#include "qv_agent/workspace.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_client_core/agent/subagents.hpp"
#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/agent/tool_calls.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_model/locked.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core {

// The turn under way in a session.
struct TurnState {
  std::string turn_id;
  bool thought = false;                    // the pending text is thought, else agent message
  std::optional<std::string> text;         // the pending text of the current block
  std::map<std::string, CallState> calls;  // open calls; iterated in byte order of their ids
  TxnId txn;                               // every event of the turn carries it
  WrittenFiles written;                    // paths the agent wrote, relative to the checkout root
  std::uint32_t block = 0;                 // the current text block, messages and thoughts together
  bool read_only = false;                  // the turn answers a teammate's question
  std::uint64_t started_ms = 0;
};

// What the turn under way is doing, as the activity view shows it.
struct TurnActivity {
  std::string turn_id;
  std::uint64_t started_ms = 0;
  std::optional<std::string> call;     // the title of an open tool call, its id when none has a title
  std::optional<std::string> command;  // the "command" input of an open call
  std::size_t open_calls = 0;
  bool only_messages_open = true;      // every open call is a message to a subagent
};

class TurnHandler : public qv_agent::ClientHandler {
 public:
  // `canonical_folder` is the stream's checkout, where the agent's file requests are served.
  // A relayed session's handler sends no session views to the window.
  TurnHandler(std::string stream, std::filesystem::path canonical_folder, SharedEngine engine,
              std::shared_ptr<Sink> sink, std::shared_ptr<Permissions> permissions,
              std::shared_ptr<qv_model::Locked<SessionState>> session, bool relayed = false);

  // Starts a turn, discarding one still open unrecorded, then replays the updates that waited for it.
  void begin(std::string turn_id, TxnId txn, bool read_only);
  // Ends the turn: records its pending text and closes its open calls as completed.
  // The paths the agent wrote; empty when no turn was under way.
  WrittenFiles finish();
  // The turn under way: its id and transaction.
  std::optional<std::pair<std::string, TxnId>> current();
  std::optional<TurnActivity> activity();
  // Updates wait for a turn to begin.
  bool updates_waiting();
  // Records a prompt the agent took into the turn under way, with its attachments.
  EngineResult<void> took_in(const qv_model::Prompt& prompt, const std::vector<qv_model::Attachment>& attachments,
                             const TxnId& txn);
  // A file written for the turn under way by the editor of a relayed session:
  // kept once among the turn's paths; nothing outside the root or without a turn.
  void note_written(const std::filesystem::path& path);
  // `path` below `root` as parts joined with "/", compared component by component; none outside.
  static std::optional<std::string> relative(const std::filesystem::path& root, const std::filesystem::path& path);

  const std::string& stream() const { return stream_; }
  const std::filesystem::path& folder() const { return workspace_.root; }
  bool relayed() const { return relayed_; }
  // Asks the hub for a turn of the agent's own; only the first callback given is kept.
  bool set_wake(std::function<void()> wake);
  // Ends the turn under way when something of it could not be recorded; set before the agent starts.
  void set_on_lost(std::function<void()> stop) { on_lost_ = std::move(stop); }
  // Returns once every file the agent wrote through this handler is on disk.
  void wait_for_disk();

  // The stream's followed workflows, to which the workflows the agent launches are added.
  void set_workflows(std::shared_ptr<subagents::Workflows> workflows) { workflows_ = std::move(workflows); }
  const std::shared_ptr<subagents::Workflows>& workflows() const { return workflows_; }
  // The subagents seen, in the order spawned.
  std::vector<subagents::Run> runs() { return *runs_.lock(); }
  // The call of the first run of that session, ended or not.
  std::optional<std::string> subagent_of(const std::string& session_id);
  std::uint32_t running_subagents();
  // The running subagents and the workflows this session launched that still work.
  std::uint32_t running_agents();

  // qv_agent::ClientHandler
  void on_update(const std::string& session_id, qv_agent::acp::SessionUpdate update) override;
  std::expected<std::string, std::string> read_text_file(const qv_agent::acp::ReadTextFile& request) override;
  std::expected<void, std::string> write_text_file(const qv_agent::acp::WriteTextFile& request) override;
  qv_agent::acp::PermissionOutcome request_permission(const qv_agent::acp::PermissionRequest& request) override;

  std::atomic<std::uint64_t> heard_ms{0};     // the last update of any kind
  std::atomic<std::uint64_t> finished_ms{0};  // the end of the last turn
  std::atomic<bool> nudged{false};            // a nudge is out and no activity answered it yet
  std::atomic<bool> wake_pending{false};      // `wake` was called and its turn has not taken the waiting updates
  std::atomic<bool> own_turn{false};          // a turn the agent started itself is running
  std::atomic<bool> yield_requested{false};   // a new turn waits for that own turn to end
  // The `messageId` of the turn's last agent message chunk that carried one.
  qv_model::Locked<std::optional<std::string>> message_id{"message lock"};
  // Why something the agent did in the turn could not be recorded, the first time it happened.
  qv_model::Locked<std::optional<std::string>> lost{"lost lock"};

 private:
  using Wake = std::function<void()>;
  std::function<void()> on_lost_;
  // Keeps the first failure to record and ends the turn under way.
  void lose(std::string failure);

  void dispatch(TurnState& turn, const std::string& session_id, const qv_agent::acp::SessionUpdate& update);
  bool is_main_session(const std::string& session_id);
  void text(TurnState& turn, bool thought, const std::string& piece, const std::optional<std::string>& id);
  void tool_called(TurnState& turn, const qv_agent::acp::ToolCall& call);
  void tool_call_updated(TurnState& turn, const qv_agent::acp::ToolCallUpdate& update);
  void moved_on(TurnState& turn, const std::optional<std::string>& parent, const std::string& call_id);
  void subagent_spawned(TurnState& turn, const std::string& session_id,
                        const qv_agent::acp::SessionUpdate::SubagentSpawned& spawned);
  void subagent_ended(TurnState& turn, const qv_agent::acp::SessionUpdate::SubagentStateUpdate& ended);
  void from_subagent(TurnState& turn, const std::string& call, const std::string& session_id,
                     const qv_agent::acp::SessionUpdate& update);
  // Closes the open `SendMessage` calls addressed to that subagent.
  void close_messages_to(TurnState& turn, const std::string& session, const std::string& name);
  // Follows the workflow a finished "Workflow" call launched.
  void follow_launch(const TurnState& turn, const qv_model::ToolResult& result, const std::optional<nlohmann::json>& input);
  void flush(TurnState& turn);
  template <class R>
  bool record(const R& body, const TxnId& txn);
  std::shared_ptr<const Wake> wake() const { return wake_.load(); }
  bool turn_under_way();
  void sync_later(qv_agent::workspace::Fd file, qv_agent::workspace::Fd replaced);

  std::string stream_;
  qv_agent::Workspace workspace_;
  SharedEngine engine_;  // "engine lock"
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<Permissions> permissions_;
  std::shared_ptr<qv_model::Locked<SessionState>> session_;  // "session lock"
  qv_model::Locked<std::optional<TurnState>> turn_{"turn lock"};
  // Updates that came while no turn was under way, with their session ids.
  qv_model::Locked<std::vector<std::pair<std::string, qv_agent::acp::SessionUpdate>>> between_{"between lock"};
  std::atomic<std::shared_ptr<const Wake>> wake_;
  qv_model::Locked<std::vector<subagents::Run>> runs_{"runs lock"};
  std::shared_ptr<subagents::Workflows> workflows_ = std::make_shared<subagents::Workflows>("workflows lock");
  bool relayed_;
  // The agent's writes on their way to disk, each synced on a thread of its own.
  qv_model::Locked<std::vector<std::future<void>>> syncing_{"syncing lock"};
};

}  // namespace qv_client_core
