#pragma once
// The processes a stream's agent starts, read from /proc: which of them a turn
// left running, whether such a process still runs, and ending what a stream's
// agent left behind. Linux only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qv_agent/client.hpp"
#include "qv_client_core/background/task.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::background {

struct ProcessEntry {
  std::string name;           // the command name the kernel shows in /proc/<pid>/stat
  std::uint32_t ppid = 0;     // parent process id
  std::uint32_t pgrp = 0;     // process group id
  std::uint32_t session = 0;  // session id

  bool operator==(const ProcessEntry&) const = default;
};

using ProcessTable = std::unordered_map<std::uint32_t, ProcessEntry>;
using Pids = std::unordered_set<std::uint32_t>;
using Parents = std::unordered_map<std::uint32_t, std::uint32_t>;  // process id -> parent process id

namespace os {

// Built fresh on each call; what cannot be read is left out.
ProcessTable processes();
// The process exists and is not a zombie.
bool alive(std::uint32_t pid);
// Its command-line arguments; empty when they cannot be read.
std::vector<std::string> args(std::uint32_t pid);
// The table's processes whose environment holds an entry equal to `needle`.
Pids marked(const ProcessTable& table, std::string_view needle);
// The boot id and the process's start time after boot, which together no
// other process shares; none when the process cannot be read.
std::optional<std::string> start_stamp(std::uint32_t pid);

// The readers of one /proc text, for the table and `alive`.
std::optional<std::uint32_t> parse_pid(std::string_view text);
std::optional<ProcessEntry> parse_stat(std::string_view stat);
bool alive_by_stat(std::string_view stat);

}  // namespace os

// "QUORVELL_AGENT_STREAM=" + stream: every process of the stream's agent carries it.
std::string marker(std::string_view stream);

// Every descendant of `root`, each with its parent; `root` itself is not among them.
Parents below(const ProcessTable& table, std::uint32_t root);
// The agent's descendants, the members of its process group and the marked processes, without the agent.
Parents family(const ProcessTable& table, std::uint32_t agent, const Pids& marked);

struct Seen {
  std::vector<std::string> args;  // the newest non-empty reading
  std::uint32_t parent = 0;       // its parent when first seen
  bool is_command = false;        // started as a command: by a shell, or away from the agent
};
using SeenMap = std::unordered_map<std::uint32_t, Seen>;

// The agent's family when the turn began, and what of it does not belong to the turn.
struct Earlier {
  Pids family;
  Pids outsiders;
  Pids groups;    // process groups of the outsiders
  Pids sessions;  // sessions of the outsiders
};

Earlier earlier(std::uint32_t agent, std::string_view marker, const std::vector<std::uint32_t>& kept);
// One sample of the processes, recorded into `seen`.
void sample(std::uint32_t agent, std::string_view marker, const Earlier& earlier, qv_model::Locked<SeenMap>& seen);

// The watch of one running turn; a sample every 500 ms on "agent-processes".
class Watch {
 public:
  // `kept`: the process ids of the stream's stored tasks.
  static Watch start(std::uint32_t agent, std::string_view stream, const std::vector<std::uint32_t>& kept);
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&&) noexcept = default;
  ~Watch();

  // Samples now: whether a process of this turn counts as left running.
  bool runs_command();
  // Stops the sampling, samples once more and gives what was left running, by process id.
  static std::vector<BackgroundTask> finish(Watch watch, std::uint64_t since_ms, const std::string& turn);

 private:
  struct Shared {
    std::string marker;
    Earlier earlier;
    std::uint32_t agent = 0;
    qv_model::Locked<SeenMap> seen{"seen lock"};
  };
  explicit Watch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
  std::optional<std::jthread> thread_;
};

// The command a process runs, as shown to people and stored.
std::string command_of(const std::vector<std::string>& args);

// The task's process is alive, runs the same command and, when the task holds
// its start stamp, is the same process.
bool still_runs(const BackgroundTask& task);
// Every process of the stream's agent now, by process id: the marked ones, and
// each task still running with its descendants when its start stamp matches.
std::vector<std::uint32_t> leftovers(std::string_view stream, const std::vector<BackgroundTask>& tasks);
// SIGTERM to the leftovers now, SIGKILL on "end-leftovers" to those still there
// after at most 3 s; the leftovers as listed first.
std::vector<std::uint32_t> end_leftovers(std::string_view stream, const std::vector<BackgroundTask>& tasks);

// One agent process group as the program keeps it while the agent runs.
struct AgentGroup {
  std::uint32_t group = 0;  // its leader's pid
  std::string started;      // the leader's start stamp (`os::start_stamp`)
  std::string command;      // the leader's command line, as `command_of` shows it
  std::string marker;       // the environment entry every process of the group inherits

  bool operator==(const AgentGroup&) const = default;
};

// Keeps the agent groups that run in this program's own file in `folder`
// ("agent-groups-<pid>.json", with the program's start stamp), written anew
// (mode 0600) at each change: two programs on one folder each keep their own.
class GroupFile : public qv_agent::client::GroupWatcher {
 public:
  explicit GroupFile(const std::filesystem::path& folder);
  void started(pid_t group, const std::string& marker) override;
  void ended(pid_t group) override;

 private:
  void write(const std::map<std::uint32_t, AgentGroup>& groups) const;
  std::filesystem::path file_;
  std::string owner_;  // this program's start stamp
  qv_model::Locked<std::map<std::uint32_t, AgentGroup>> groups_{"group file lock"};
};

// Kills what the agents of the programs that kept their groups in `folder`
// and no longer run left running, then removes their files: every process of
// a group whose leader is still the same process (start stamp and command
// line), and, with the leader gone, the group's processes that carry its
// marker. Each process is signalled through a pidfd once it is checked again.
// A program that still runs keeps its file and its agents. The pids signalled, in order.
std::vector<std::uint32_t> end_recorded_groups(const std::filesystem::path& folder);

}  // namespace qv_client_core::background
