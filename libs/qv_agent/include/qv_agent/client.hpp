#pragma once
// One running coding agent: a child process that speaks the agent protocol on
// its standard input and output, started as the leader of its own process
// group so that whatever it leaves running can be killed with it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv_agent/error.hpp"
#include "qv_agent/pipe.hpp"
#include "qv_agent/rpc.hpp"
#include "qv_agent/session.hpp"
#include "qv_agent/agents.hpp"
#include "qv_git/process.hpp"

namespace qv_agent::client {

struct TerminalSignIn {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  friend bool operator==(const TerminalSignIn&, const TerminalSignIn&) = default;
};

// One way the agent offers to sign in.
struct AuthMethod {
  std::string id;
  std::string name;               // the entry's name, else its id
  std::vector<std::string> vars;  // environment variables it signs in with
  std::optional<TerminalSignIn> terminal;
  std::string description;  // what the agent says of it; empty when it says nothing
  friend bool operator==(const AuthMethod&, const AuthMethod&) = default;
};

// What the agent told of itself in the handshake.
struct AgentInfo {
  std::vector<AuthMethod> auth_methods;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::uint64_t protocol_version = 0;
  bool load_session = false;
  bool resume = false;
  bool fork = false;
  bool image = false;
  bool embedded_context = false;
  std::optional<bool> mcp_http;  // not stated when absent
  bool steering = false;
};

// Reads the handshake's answer; lenient, as agents differ in what they state.
AgentInfo agent_info_of(const rpc::Json& result);

// The last lines the agent wrote on its standard error, which explain a crash.
class StderrTail {
 public:
  static constexpr std::size_t kLines = 200;

  void push(std::string line);
  void settle();
  // Waits until no more lines will come, at most `limit`; the lines so far, joined by line feeds.
  std::string joined_after(std::chrono::milliseconds limit);
  // Fills the tail from `fd` on a thread of its own, then settles it.
  static void reading(std::shared_ptr<StderrTail> tail, int fd);

 private:
  std::mutex lock_;  // the "stderr lock"
  std::condition_variable settled_changed_;
  std::deque<std::string> lines_;
  bool settled_ = false;
};

// Lets another thread stop an agent while it starts: an agent that never
// answers its handshake or its first session requests would hold its starter
// for good otherwise.
class Starting {
 public:
  Starting() = default;
  // A start that is stopped once `limit` passes before it is done; the time
  // its package is being installed does not count.
  static std::shared_ptr<Starting> within(std::chrono::milliseconds limit);

  // Kills the agent's process group, now or as soon as it runs, and fails the
  // requests that wait on it; an install under way is killed too.
  void stop();
  bool stopped();
  // Whether the start was stopped because its limit passed; then whether the
  // agent was in the sign-in it is asked for by itself at that moment.
  bool ran_out();
  bool ran_out_signing_in();
  std::chrono::milliseconds limit() const { return limit_; }
  // The agent has started, or given up: a later stop does nothing.
  void done();

  // The agent's package being installed before the agent starts: who, and
  // the last lines the install printed.
  struct Install {
    std::string agent;
    std::vector<std::string> lines;
  };
  static constexpr std::size_t kInstallLines = 20;
  std::optional<Install> install();
  // The install of `agent` runs as the process group `group`, which a stop kills.
  void installing(std::string agent, pid_t group);
  void install_line(std::string line);
  // The install has ended: the start's limit counts from now.
  void installed();

 private:
  friend class AgentClient;
  void attach(pid_t group, std::shared_ptr<rpc::Connection> connection);
  void stop_locked();
  void signing_in(bool now);
  std::mutex lock_;  // the "starting lock"
  std::condition_variable changed_;
  pid_t group_ = 0;
  std::shared_ptr<rpc::Connection> connection_;
  std::chrono::milliseconds limit_{0};
  std::chrono::steady_clock::time_point deadline_;
  bool stopped_ = false;
  bool done_ = false;
  bool ran_out_ = false;
  bool signing_in_ = false;
  bool ran_out_signing_in_ = false;
  std::optional<Install> install_;
  pid_t install_group_ = 0;
};

// The program's record of the agent process groups it runs, told of each as
// it starts and once it has ended, so that a start after a kill can end what
// a killed run left behind.
class GroupWatcher {
 public:
  virtual ~GroupWatcher() = default;
  // `marker` is the environment entry ("NAME=value") every process of the group inherits.
  virtual void started(pid_t group, const std::string& marker) = 0;
  virtual void ended(pid_t group) = 0;
};
void watch_groups(std::shared_ptr<GroupWatcher> watcher);
// Starts a process of an agent's start as the leader of a group of its own,
// marked and recorded as the agent's own are, so that a kill or the
// program's end takes all of it; `group_ended` once it has been reaped.
std::expected<qv_git::process::Child, std::error_code> spawn_group(qv_git::process::Command command);
// The same for a process of the program's own that is no agent's: its
// environment is the program's, without the login shell's additions.
std::expected<qv_git::process::Child, std::error_code> spawn_owned_group(qv_git::process::Command command);
void group_ended(pid_t group);
// How a child ended, looked at without reaping it, so that its group's number
// stays its own until its group is killed; none while it runs.
std::optional<qv_git::process::ExitStatus> exit_status_of(pid_t pid);
// Kills every agent process group this program started that has not ended;
// for the program's end, whichever way it comes.
void end_all_groups();
// The name of the environment entry that marks every process of one agent start.
inline constexpr const char* kRunMarker = "QUORVELL_AGENT_RUN";

class AgentClient {
 public:
  // `handler` receives everything the agent sends, for the client's whole life;
  // `starting`, when given, can stop the agent until it is done with it.
  static AgentResult<std::unique_ptr<AgentClient>> spawn(const agents::AgentSpec& agent,
                                                         std::shared_ptr<ClientHandler> handler,
                                                         std::shared_ptr<Starting> starting = nullptr);
  // The same, giving up on a handshake that takes longer than `limit`.
  static AgentResult<std::unique_ptr<AgentClient>> spawn_within(const agents::AgentSpec& agent,
                                                                std::shared_ptr<ClientHandler> handler,
                                                                std::chrono::milliseconds limit);
  // An agent that runs inside this program on the thread "fake-acp-agent",
  // reading the client's lines from `input` and writing its own to `output`
  // through in-memory pipes; it serves until its input ends.
  using Serve = std::function<void(std::unique_ptr<pipe::ByteReader> input, std::unique_ptr<pipe::ByteWriter> output)>;
  static AgentResult<std::unique_ptr<AgentClient>> in_process(Serve serve, std::shared_ptr<ClientHandler> handler,
                                                              std::shared_ptr<Starting> starting = nullptr);
  // The built-in scripted agent, inside the program.
  static AgentResult<std::unique_ptr<AgentClient>> in_process_fake(std::shared_ptr<ClientHandler> handler,
                                                                   std::shared_ptr<Starting> starting = nullptr);

  ~AgentClient();
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  const AgentInfo& info() const { return info_; }
  std::uint32_t pid() const;
  // Kills the agent and its process group now; every waiting request fails.
  void kill() const;
  // A closed connection means the agent ended: say so with its last words.
  AgentError closed(AgentError error) const;
  const std::shared_ptr<rpc::Connection>& connection() const { return connection_; }

  // Sessions and prompts; each blocks until the agent answers.
  AgentResult<Session> new_session(const std::filesystem::path& working_folder) const;
  AgentResult<Session> new_session_with(const std::filesystem::path& working_folder, const SessionExtras& extras) const;
  AgentResult<Session> resume_session_with(std::string_view session_id, const std::filesystem::path& working_folder,
                                           const SessionExtras& extras) const;
  AgentResult<std::string> fork_session(std::string_view session_id, const std::filesystem::path& working_folder,
                                        std::string_view message_id) const;
  AgentResult<std::vector<acp::ConfigOption>> set_config_option(std::string_view session_id, std::string_view config_id,
                                                                const acp::ConfigValue& value) const;
  AgentResult<acp::PromptResult> prompt(std::string_view session_id, const std::vector<acp::PromptBlock>& blocks) const;
  AgentResult<acp::PromptResult> prompt_text(std::string_view session_id, std::string text) const;
  AgentResult<void> cancel(std::string_view session_id) const;
  // True when the agent took the blocks into its running turn; `then` sees the
  // answer on the reader thread before anything the agent sends after it.
  AgentResult<bool> steer_then(std::string_view session_id, const std::vector<acp::PromptBlock>& blocks,
                               rpc::Connection::OnAnswer then) const;

 private:
  AgentClient(std::optional<qv_git::process::Child> child, std::shared_ptr<rpc::Connection> connection,
              std::shared_ptr<StderrTail> tail, std::shared_ptr<Starting> starting)
      : child_(std::move(child)), connection_(std::move(connection)), tail_(std::move(tail)), starting_(std::move(starting)) {}
  static AgentResult<std::unique_ptr<AgentClient>> start(const agents::AgentSpec& agent,
                                                         std::shared_ptr<ClientHandler> handler,
                                                         std::optional<std::chrono::milliseconds> limit,
                                                         std::shared_ptr<Starting> starting);
  AgentResult<void> initialize();
  std::optional<qv_git::process::ExitStatus> exit_status_within(std::chrono::milliseconds limit) const;
  AgentResult<rpc::Json> request(std::string_view method, rpc::Json params, rpc::Connection::OnAnswer then = {}) const;
  rpc::Json mcp_servers(const SessionExtras& extras) const;

  mutable std::mutex child_lock_;  // the "child lock"
  std::optional<qv_git::process::Child> child_;
  pid_t group_ = 0;
  std::shared_ptr<rpc::Connection> connection_;
  std::shared_ptr<StderrTail> tail_;
  std::shared_ptr<Starting> starting_;  // tells a failure of a start that ran out of time
  AgentInfo info_;
};

}  // namespace qv_agent::client

namespace qv_agent {
using client::AgentClient;
using client::AgentInfo;
}  // namespace qv_agent
