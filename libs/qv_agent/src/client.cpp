/*
 * Starts an agent as a child process in its own process group, or on a thread inside this program,
 * and talks JSON-RPC to it over pipes. Each start ends in the initialize request, whose answer
 * becomes the agent's info; a failure there returns an error and drops the client, whose
 * destructor ends the process. Groups are recorded under one shared lock from spawn until the
 * client is gone, so that all of them can be killed at once. A Starting can be shared with a start
 * to stop it from another thread or when its time runs out. Errors of a closed connection pass
 * through `closed`, which explains them by the limit, the last standard error lines or the exit
 * status.
 */
#include "qv_agent/client.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "qv_agent/fake.hpp"
#include "qv_agent/login_env.hpp"
#include "qv_model/locked.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_agent::client {
namespace {

using namespace std::chrono_literals;
using rpc::Json;

constexpr std::uint64_t kProtocolVersion = 1;

// Null when the path is missing. The pointer leads into `value`, so it is good only while `value`
// lives and stays unchanged.
const Json* at(const Json& value, const char* pointer) {
  Json::json_pointer where(pointer);
  return value.contains(where) ? &value.at(where) : nullptr;
}

std::optional<std::string> text_at(const Json& value, const char* pointer) {
  const Json* found = at(value, pointer);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool true_at(const Json& value, const char* pointer) {
  const Json* found = at(value, pointer);
  return found && found->is_boolean() && found->get<bool>();
}

// For capabilities announced as an object: an empty `{}` counts as present, while a missing key or
// null does not.
bool present_at(const Json& value, const char* pointer) {
  const Json* found = at(value, pointer);
  return found && !found->is_null();
}

// Only the string `id` is required; without it the entry is dropped. Other fields of the wrong
// type are passed over, so one odd field does not cost the user the whole method.
std::optional<AuthMethod> auth_method_of(const Json& entry) {
  if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) return std::nullopt;
  AuthMethod method{.id = entry["id"].get<std::string>()};
  // A method without a usable name shows its id, so the name is set either way.
  method.name = entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : method.id;
  if (auto description = entry.find("description"); description != entry.end() && description->is_string()) {
    method.description = description->get<std::string>();
  }
  if (auto vars = entry.find("vars"); vars != entry.end() && vars->is_array()) {
    for (const Json& var : *vars) {
      if (var.is_object() && var.contains("name") && var["name"].is_string()) method.vars.push_back(var["name"]);
    }
  }
  if (auto type = entry.find("type"); type != entry.end() && *type == "terminal") {
    TerminalSignIn terminal;
    if (auto args = entry.find("args"); args != entry.end() && args->is_array()) {
      // Items that are not strings are skipped one by one: ["login", 3, "--web"] gives "login" and
      // "--web".
      for (const Json& arg : *args) {
        if (arg.is_string()) terminal.args.push_back(arg);
      }
    }
    if (auto env = entry.find("env"); env != entry.end() && env->is_object()) {
      for (const auto& [name, value] : env->items()) {
        if (value.is_string()) terminal.env.emplace_back(name, value.get<std::string>());
      }
    }
    method.terminal = std::move(terminal);
  }
  return method;
}

// A negative number addresses the whole group. Zero means there is no group here, and must not
// reach the call: kill with 0 would signal this program's own group.
void kill_group(pid_t group) {
  if (group > 0) ::kill(-group, SIGKILL);
}

}  // namespace

// Looks at how a child ended without reaping it: WNOWAIT leaves it waitable, so the destructor's
// own wait still gets its status. With WNOHANG a child that still runs leaves si_pid at 0, which
// differs from `pid` and gives nullopt.
std::optional<qv_git::process::ExitStatus> exit_status_of(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) {
    return std::nullopt;
  }
  if (info.si_code == CLD_EXITED) return qv_git::process::ExitStatus{.code = info.si_status};
  // For a child ended by a signal, si_status holds the signal's number instead of an exit code.
  return qv_git::process::ExitStatus{.signal = info.si_status, .core_dumped = info.si_code == CLD_DUMPED};
}

namespace {

// The agent groups that run, the watcher told of them, and what makes each
// start's marker one of its own: this process and when it made its first.
struct Groups {
  // Leaders' pids, which are also the group numbers, as each agent is spawned into a new group of
  // its own.
  std::set<pid_t> live;
  std::shared_ptr<GroupWatcher> watcher;
  std::string run = std::to_string(::getpid()) + "-" +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
  std::uint64_t starts = 0;
};

// Never destroyed: a hub torn down while the program exits still tells its agents' ends.
qv_model::Locked<Groups>& groups() {
  static auto* all = new qv_model::Locked<Groups>("agent groups lock");
  return *all;
}

}  // namespace

// Tells the watcher once for each recorded group: a second call, or a number never recorded,
// erases nothing and is silent.
void group_ended(pid_t group) {
  if (group <= 0) return;
  auto all = groups().lock();
  if (all->live.erase(group) > 0 && all->watcher) all->watcher->ended(group);
}

std::expected<qv_git::process::Child, std::error_code> spawn_group(qv_git::process::Command command) {
  // The login shell's additions come first, so that the command's own win over them.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (const auto& [name, value] : login_env::additions()) env.emplace_back(name, value);
  command.env.insert(command.env.begin(), env.begin(), env.end());
  return spawn_owned_group(std::move(command));
}

// Takes the environment as the command gives it, without the login shell's additions. The child
// leads a new group, so its pid serves as the group's number wherever the group is killed.
std::expected<qv_git::process::Child, std::error_code> spawn_owned_group(qv_git::process::Command command) {
  command.new_process_group = true;
  // Spawned and recorded under one lock, so that the program's end misses no group.
  auto all = groups().lock();
  // Process 4242 with a first use at 1700000000000 ms marks its starts "4242-1700000000000-1",
  // then "-2" and so on. A failed spawn uses up its number too.
  std::string mark = all->run + "-" + std::to_string(++all->starts);
  command.set_env(kRunMarker, mark);
  auto spawned = qv_git::process::spawn(command);
  if (!spawned) return std::unexpected(spawned.error());
  all->live.insert(spawned->pid());
  // The watcher gets the marker in the NAME=value form in which it stands in the child's
  // environment.
  if (all->watcher) all->watcher->started(spawned->pid(), std::string(kRunMarker) + "=" + mark);
  return spawned;
}

// Groups already running are not announced to a new watcher, but it does hear of their ends. A
// null watcher turns the reports off.
void watch_groups(std::shared_ptr<GroupWatcher> watcher) { groups().lock()->watcher = std::move(watcher); }

// Holding the lock keeps a new group from starting midway. Entries stay in the set; `group_ended`
// takes them out as their clients go.
void end_all_groups() {
  auto all = groups().lock();
  // Each leader is a child not reaped yet, so its group's number is still its own.
  for (pid_t group : all->live) kill_group(group);
}

// Reads each field on its own, so a missing or mistyped one leaves the rest intact. Some
// capabilities are read as a boolean and some by presence: `resume: {}` turns resume on, while
// `loadSession: {}` does not count.
AgentInfo agent_info_of(const Json& result) {
  AgentInfo info;
  if (auto version = result.find("protocolVersion");
      version != result.end() && version->is_number_integer() && version->get<std::int64_t>() >= 0) {
    info.protocol_version = version->get<std::uint64_t>();
  }
  info.name = text_at(result, "/agentInfo/name");
  info.version = text_at(result, "/agentInfo/version");
  info.load_session = true_at(result, "/agentCapabilities/loadSession");
  info.resume = present_at(result, "/agentCapabilities/sessionCapabilities/resume");
  info.fork = present_at(result, "/agentCapabilities/sessionCapabilities/fork");
  info.image = true_at(result, "/agentCapabilities/promptCapabilities/image");
  info.embedded_context = true_at(result, "/agentCapabilities/promptCapabilities/embeddedContext");
  // Assigned only from a real boolean, so that an agent that says nothing keeps the field's
  // default.
  if (const Json* http = at(result, "/agentCapabilities/mcpCapabilities/http"); http && http->is_boolean()) {
    info.mcp_http = http->get<bool>();
  }
  info.steering = true_at(result, "/_meta/steering/supported");
  if (auto methods = result.find("authMethods"); methods != result.end() && methods->is_array()) {
    for (const Json& entry : *methods) {
      if (auto method = auth_method_of(entry)) info.auth_methods.push_back(std::move(*method));
    }
  }
  return info;
}

// Keeps the latest `kLines` lines by dropping the oldest, so a talkative agent cannot grow the
// memory used.
void StderrTail::push(std::string line) {
  std::lock_guard guard(lock_);
  if (lines_.size() == kLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

// Says that no more lines are worth waiting for, which releases those blocked in `joined_after`.
void StderrTail::settle() {
  std::lock_guard guard(lock_);
  settled_ = true;
  settled_changed_.notify_all();
}

// Waits until the reader is finished, but no longer than `limit`: a process that inherited the
// agent's standard error can hold the pipe open long after the agent ended. Whatever has arrived
// by then is returned, empty if nothing has.
std::string StderrTail::joined_after(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  settled_changed_.wait_for(guard, limit, [&] { return settled_; });
  std::string joined;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines_[i];
  }
  return joined;
}

// The detached thread shares ownership of the tail, so it may outlive the client. It settles the
// tail when reading ends, whether at the end of the stream or at the first line that is not UTF-8.
void StderrTail::reading(std::shared_ptr<StderrTail> tail, int fd) {
  std::thread([tail, fd] {
    pipe::FdReader reader(fd);
    // A line beyond a megabyte says nothing the tail needs; it is left out.
    pipe::read_lines(reader, 1u << 20, pipe::LongLines::Skip, [&](std::string& line) {
      if (!qv_model::utf8::valid(line)) return false;  // binary output: nothing after it reads as words
      tail->push(std::move(line));
      return true;
    });
    tail->settle();
  }).detach();
}

// A detached thread holds the Starting and sleeps until `done`, an install's change or the
// deadline. Each wake goes round the loop and checks everything again, so a spurious one does no
// harm.
std::shared_ptr<Starting> Starting::within(std::chrono::milliseconds limit) {
  auto starting = std::make_shared<Starting>();
  starting->limit_ = limit;
  starting->deadline_ = std::chrono::steady_clock::now() + limit;
  try {
    qv_model::spawn_detached("agent-start-limit", [starting] {
      std::unique_lock guard(starting->lock_);
      for (;;) {
        if (starting->done_) return;
        // An install has a limit of its own; the start's begins once it ends.
        if (starting->install_) {
          // No deadline applies here; `installed` or `done` has to notify, or the thread would
          // sleep on.
          starting->changed_.wait(guard);
          continue;
        }
        if (std::chrono::steady_clock::now() < starting->deadline_) {
          starting->changed_.wait_until(guard, starting->deadline_);
          continue;
        }
        // Set under the same lock as the stop, so the request that fails because of the abandoned
        // connection finds the reason when `closed` asks `ran_out`.
        starting->ran_out_ = true;
        // A copy, as the start may still change `signing_in_` after the limit has struck.
        starting->ran_out_signing_in_ = starting->signing_in_;
        starting->stop_locked();
        return;
      }
    });
  } catch (const std::system_error&) {
    // Without the thread the start has no limit; Stop still ends it.
  }
  return starting;
}

void Starting::stop() {
  std::lock_guard guard(lock_);
  stop_locked();
}

// The caller holds `lock_`. Groups still at 0 and an absent connection are passed over, so a stop
// may come at any point of the start; `stopped_` then makes `installing` and `attach` end whatever
// arrives later.
void Starting::stop_locked() {
  if (done_) return;
  stopped_ = true;
  kill_group(install_group_);
  kill_group(group_);
  if (connection_) connection_->abandon();
}

bool Starting::stopped() {
  std::lock_guard guard(lock_);
  return stopped_;
}

bool Starting::ran_out() {
  std::lock_guard guard(lock_);
  return ran_out_;
}

bool Starting::ran_out_signing_in() {
  std::lock_guard guard(lock_);
  return ran_out_signing_in_;
}

void Starting::signing_in(bool now) {
  std::lock_guard guard(lock_);
  signing_in_ = now;
}

// After this a late `stop` does nothing, so it cannot kill an agent that started well. The limit's
// thread is woken to leave, and the connection is no longer kept alive from here.
void Starting::done() {
  std::lock_guard guard(lock_);
  done_ = true;
  group_ = 0;  // the group may be gone and its number taken by another
  connection_.reset();
  changed_.notify_all();
}

std::optional<Starting::Install> Starting::install() {
  std::lock_guard guard(lock_);
  return install_;
}

// A stop may have come before the installer's group was known; it is then killed here.
void Starting::installing(std::string agent, pid_t group) {
  std::lock_guard guard(lock_);
  install_ = Install{.agent = std::move(agent), .lines = {}};
  install_group_ = group;
  if (stopped_) kill_group(group);
  changed_.notify_all();
}

void Starting::install_line(std::string line) {
  std::lock_guard guard(lock_);
  if (!install_) return;
  if (install_->lines.size() == kInstallLines) install_->lines.erase(install_->lines.begin());
  install_->lines.push_back(std::move(line));
}

// Gives the start its full limit afresh: with 30 s, an install lasting from second 5 to second 65
// moves the deadline to second 95.
void Starting::installed() {
  std::lock_guard guard(lock_);
  install_.reset();
  install_group_ = 0;
  deadline_ = std::chrono::steady_clock::now() + limit_;
  changed_.notify_all();
}

// Called before the initialize request, so that a stop can break off the wait for its answer. For
// an agent inside the program the group is 0 and only the connection is abandoned.
void Starting::attach(pid_t group, std::shared_ptr<rpc::Connection> connection) {
  std::lock_guard guard(lock_);
  if (done_) return;
  group_ = group;
  connection_ = std::move(connection);
  if (stopped_) {
    kill_group(group_);
    connection_->abandon();
  }
}

AgentResult<std::unique_ptr<AgentClient>> AgentClient::spawn(const agents::AgentSpec& agent,
                                                             std::shared_ptr<ClientHandler> handler,
                                                             std::shared_ptr<Starting> starting) {
  return start(agent, std::move(handler), std::nullopt, std::move(starting));
}

AgentResult<std::unique_ptr<AgentClient>> AgentClient::spawn_within(const agents::AgentSpec& agent,
                                                                    std::shared_ptr<ClientHandler> handler,
                                                                    std::chrono::milliseconds limit) {
  return start(agent, std::move(handler), limit, nullptr);
}

AgentResult<std::unique_ptr<AgentClient>> AgentClient::start(const agents::AgentSpec& agent,
                                                             std::shared_ptr<ClientHandler> handler,
                                                             std::optional<std::chrono::milliseconds> limit,
                                                             std::shared_ptr<Starting> starting) {
  qv_git::process::Command command{.program = agent.program, .args = agent.args};
  for (const auto& [name, value] : agent.env) command.set_env(name, value);
  command.cwd = agent.working_folder.string();
  command.stdin_ = command.stdout_ = command.stderr_ = qv_git::process::Stdio::pipe;
  auto spawned = spawn_group(std::move(command));
  if (!spawned) return std::unexpected(AgentError::spawn(qv_git::process::describe(spawned.error())));
  std::optional<qv_git::process::Child> child(std::move(*spawned));

  // Reading begins before the handshake, since an agent that fills an unread standard error pipe
  // would block and never answer.
  auto tail = std::make_shared<StderrTail>();
  StderrTail::reading(tail, child->take_stderr());
  auto connection = rpc::Connection::start(child->take_stdout(), child->take_stdin(),
                                          std::make_shared<session::Dispatch>(std::move(handler)));
  // Shared with the limit's thread, which can outlast this call by one 50 ms nap.
  auto done = std::make_shared<std::atomic<bool>>(false);
  if (limit) {
    std::thread([done, tail, connection, deadline = std::chrono::steady_clock::now() + *limit] {
      while (!done->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
      if (done->load()) return;
      // Settled first, so that the failing request does not wait in `joined_after` for an agent
      // that still runs.
      tail->settle();
      connection->abandon();
    }).detach();
  }
  // Taken before the child is moved into the client. The group's number is the same pid.
  pid_t pid = child->pid();
  if (starting) starting->attach(pid, connection);
  std::unique_ptr<AgentClient> client(
      new AgentClient(std::move(*child), std::move(connection), std::move(tail), std::move(starting)));
  client->group_ = pid;
  auto ready = client->initialize();
  done->store(true);
  if (!ready) return std::unexpected(ready.error());  // dropping the client stops the process
  return client;
}

AgentResult<std::unique_ptr<AgentClient>> AgentClient::in_process(Serve serve, std::shared_ptr<ClientHandler> handler,
                                                                  std::shared_ptr<Starting> starting) {
  // Two pipes, crossed: what is written to `to_agent` the agent reads as its input, and what it
  // writes to `agent_output` arrives at `from_agent`.
  auto [to_agent, agent_input] = pipe::pipe();
  auto [agent_output, from_agent] = pipe::pipe();
  try {
    qv_model::threads::spawn_named("fake-acp-agent", [serve = std::move(serve), input = std::move(agent_input),
                                                      output = std::move(agent_output)]() mutable {
      serve(std::move(input), std::move(output));
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(AgentError::spawn(qv_git::process::describe(error.code())));
  }
  auto connection = rpc::Connection::start(std::move(from_agent), std::move(to_agent),
                                          std::make_shared<session::Dispatch>(std::move(handler)));
  auto tail = std::make_shared<StderrTail>();
  tail->settle();  // an agent inside the program writes no standard error of its own
  if (starting) starting->attach(0, connection);
  std::unique_ptr<AgentClient> client(
      new AgentClient(std::nullopt, std::move(connection), std::move(tail), std::move(starting)));
  if (auto ready = client->initialize(); !ready) return std::unexpected(ready.error());
  return client;
}

AgentResult<std::unique_ptr<AgentClient>> AgentClient::in_process_fake(std::shared_ptr<ClientHandler> handler,
                                                                      std::shared_ptr<Starting> starting) {
  return in_process(fake::serve, std::move(handler), std::move(starting));
}

AgentResult<void> AgentClient::initialize() {
  auto result = connection_->send_request(acp::method::initialize, acp::initialize_params());
  if (!result) return std::unexpected(closed(result.error()));
  info_ = agent_info_of(*result);
  // Only an exact match is accepted, so a newer version is refused as an older one is.
  if (info_.protocol_version != kProtocolVersion) {
    return std::unexpected(AgentError::protocol("agent speaks ACP version " + std::to_string(info_.protocol_version) +
                                                ", Quorvell speaks " + std::to_string(kProtocolVersion)));
  }
  return {};
}

// An agent inside the program has no group, so this program's own pid stands for it.
std::uint32_t AgentClient::pid() const {
  std::lock_guard guard(child_lock_);
  return static_cast<std::uint32_t>(group_ > 0 ? group_ : ::getpid());
}

// The process closes its pipes a moment before it ends: its status may take that moment to show.
std::optional<qv_git::process::ExitStatus> AgentClient::exit_status_within(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      // Locked for each look and not across the sleep, so `kill` and `pid` are not held up. The
      // status is looked for at least once, even with a limit of zero.
      std::lock_guard guard(child_lock_);
      if (!child_ || child_->pid() <= 0) return std::nullopt;
      if (auto status = exit_status_of(child_->pid())) return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// Only errors of kind Closed are rewritten; others return as they came. The order decides the
// answer: a start that ran out of time comes first, then the agent's last words, then its exit
// status, waited for up to 1 s.
AgentError AgentClient::closed(AgentError error) const {
  if (error.kind() != AgentError::Kind::Closed) return error;
  std::string last_output = tail_->joined_after(2s);
  if (starting_ && starting_->ran_out()) {
    return AgentError::not_started(starting_->limit(), starting_->ran_out_signing_in(), std::move(last_output));
  }
  bool process = false;
  {
    std::lock_guard guard(child_lock_);
    process = child_.has_value();
  }
  // Without its words, how the process ended is what explains it.
  if (!last_output.empty() || !process) return AgentError::exited(std::move(last_output));
  if (auto status = exit_status_within(1s)) return AgentError::exited({}, status);
  if (connection_->output_ended()) return AgentError::exited({}, std::nullopt);
  return AgentError::exited({});  // we let go of it ourselves, and it has not ended yet
}

// Does not wait for the process or reap it; the destructor does. Abandoning the connection is the
// only step for an agent inside the program.
void AgentClient::kill() const {
  {
    std::lock_guard guard(child_lock_);
    if (child_) {
      kill_group(group_);
      ::kill(child_->pid(), SIGKILL);
    }
  }
  connection_->abandon();
}

// Closing the writer ends the agent's input, its cue to leave by itself. It gets 1.5 s, looked at
// every 20 ms, before it is killed and reaped, so destruction can block that long.
AgentClient::~AgentClient() {
  connection_->close_writer();
  std::lock_guard guard(child_lock_);
  if (!child_ || child_->pid() <= 0) return;
  auto deadline = std::chrono::steady_clock::now() + 1500ms;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_group(group_);
      ::kill(child_->pid(), SIGKILL);
      (void)child_->wait();
      break;
    }
    auto exited = child_->try_wait();
    if (exited && *exited) {
      kill_group(group_);  // whatever the agent left running in its group goes with it
      break;
    }
    // Its state cannot be learned, so further polling would tell nothing; the group is killed and
    // the wait given up.
    if (!exited) {
      kill_group(group_);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  child_.reset();
  group_ended(group_);
}

}  // namespace qv_agent::client
