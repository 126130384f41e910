/*
 * Finds the commands an agent started that still run when its turn is over. `Watch::start` notes
 * which processes are already around the agent, then a thread calls `sample` every 500 ms to add
 * new ones to a shared, locked map. Nothing is removed from that map: `left_running` asks at
 * reading time which entries are still alive. `Watch::runs_command` and `Watch::finish` first take
 * a sample of their own, so they answer from the present state even without the thread.
 */
#include "qv_client_core/background/watch.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "qv_model/threads.hpp"

namespace qv_client_core::background {

namespace {

using namespace std::chrono_literals;

bool is_shell(std::string_view name) {
  for (std::string_view shell : {"sh", "bash", "dash", "zsh", "fish", "pwsh", "cmd", "powershell"}) {
    if (name == shell) return true;
  }
  return false;
}

// Parent -> its children, so that walking down a tree is one lookup per process.
std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_of(const ProcessTable& table) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  children.reserve(table.size());
  for (const auto& [pid, entry] : table) {
    if (pid != entry.ppid) children[entry.ppid].push_back(pid);
  }
  return children;
}

// A command whose recorded parent is alive is left out, so a tree is reported by its top. With
// agent 100, shell 200 and its child 201 running, 200 counts because 100 is not in the map, and
// 201 does not; once 200 has exited, 201 counts instead.
bool left_running(const SeenMap& seen, std::uint32_t pid, const Seen& process) {
  if (!process.is_command || !os::alive(pid)) return false;
  return !seen.contains(process.parent) || !os::alive(process.parent);
}

}  // namespace

std::string marker(std::string_view stream) { return "QUORVELL_AGENT_STREAM=" + std::string(stream); }

Parents below(const ProcessTable& table, std::uint32_t root) {
  Parents result;
  auto children = children_of(table);
  std::vector<std::uint32_t> work{root};
  while (!work.empty()) {
    std::uint32_t parent = work.back();
    work.pop_back();
    auto found = children.find(parent);
    if (found == children.end()) continue;
    for (std::uint32_t child : found->second) {
      if (result.emplace(child, parent).second) work.push_back(child);
    }
  }
  return result;
}

Parents family(const ProcessTable& table, std::uint32_t agent, const Pids& marked) {
  Parents result = below(table, agent);
  // `emplace` keeps what `below` found, so these two passes add only processes outside the tree.
  // The pids added are in the table, which `sample` relies on for `table.at`.
  for (const auto& [pid, entry] : table) {
    if (pid != agent && entry.pgrp == agent) result.emplace(pid, entry.ppid);
  }
  for (std::uint32_t pid : marked) {
    if (pid == agent) continue;
    auto entry = table.find(pid);
    if (entry != table.end()) result.emplace(pid, entry->second.ppid);
  }
  return result;
}

Earlier earlier(std::uint32_t agent, std::string_view marker, const std::vector<std::uint32_t>& kept) {
  ProcessTable table = os::processes();
  Parents members = family(table, agent, os::marked(table, marker));
  Parents descendants = below(table, agent);
  Earlier result;
  for (const auto& [pid, parent] : members) {
    result.family.insert(pid);
    if (!descendants.contains(pid)) result.outsiders.insert(pid);
  }
  for (std::uint32_t pid : kept) {
    if (descendants.contains(pid)) result.outsiders.insert(pid);
  }
  std::uint32_t own_group = agent, own_session = 0;
  if (auto entry = table.find(agent); entry != table.end()) {
    own_group = entry->second.pgrp;
    own_session = entry->second.session;
  }
  for (std::uint32_t pid : result.outsiders) {
    auto entry = table.find(pid);
    if (entry == table.end()) continue;
    // The agent's own group and session stay out, or `sample` would skip a later process that left
    // the tree but kept them.
    if (entry->second.pgrp != 0 && entry->second.pgrp != own_group) result.groups.insert(entry->second.pgrp);
    if (entry->second.session != 0 && entry->second.session != own_session) {
      result.sessions.insert(entry->second.session);
    }
  }
  return result;
}

void sample(std::uint32_t agent, std::string_view marker, const Earlier& earlier, qv_model::Locked<SeenMap>& seen) {
  ProcessTable table = os::processes();
  Parents descendants = below(table, agent);
  auto held = seen.lock();
  Parents members = family(table, agent, os::marked(table, marker));
  for (const auto& [pid, parent] : members) {
    // The parent stays as first seen, since the system gives an orphan a new one. Arguments are
    // read afresh, because a process may have replaced its program, and an empty answer leaves the
    // older ones.
    if (auto known = held->find(pid); known != held->end()) {
      if (auto args = os::args(pid); !args.empty()) known->second.args = std::move(args);
      continue;
    }
    if (earlier.family.contains(pid)) continue;
    bool under_outsider = false;
    std::uint32_t at = pid;
    // Climbs through the ancestors, looking for an outsider. It stops at a gap in the table or
    // below pid 2, and the 64 steps bound it if the parents form a loop.
    for (int step = 0; step < 64; ++step) {
      auto entry = table.find(at);
      if (entry == table.end()) break;
      std::uint32_t up = entry->second.ppid;
      if (up == at || up < 2) break;
      if (earlier.outsiders.contains(up)) {
        under_outsider = true;
        break;
      }
      at = up;
    }
    if (under_outsider) continue;
    const ProcessEntry& entry = table.at(pid);
    bool descendant = descendants.contains(pid);
    if (!descendant && (earlier.groups.contains(entry.pgrp) || earlier.sessions.contains(entry.session))) continue;
    auto parent_entry = table.find(parent);
    // A descendant counts when it or its parent is a shell: `node` started by an agent that is no
    // shell does not, `bash` and the `sleep` below it do. A process outside the tree counts
    // whatever its name.
    bool is_command = !descendant || is_shell(entry.name) ||
                      (parent_entry != table.end() && is_shell(parent_entry->second.name));
    held->emplace(pid, Seen{.args = os::args(pid), .parent = parent, .is_command = is_command});
  }
}

Watch Watch::start(std::uint32_t agent, std::string_view stream, const std::vector<std::uint32_t>& kept) {
  auto shared = std::make_shared<Shared>();
  shared->marker = marker(stream);
  // Runs before the thread exists, so that whatever is around the agent now is not counted later
  // as started by it.
  shared->earlier = earlier(agent, shared->marker, kept);
  shared->agent = agent;
  Watch watch(shared);
  try {
    watch.thread_ = qv_model::spawn_named("agent-processes", [shared](std::stop_token stop) {
      auto body = [&] {
        std::mutex pause;
        std::condition_variable_any woken;
        std::unique_lock hold(pause);
        // Looks at: the agent's process tree in /proc, only while its turn
        // runs; the watch is dropped, and the thread stopped, when it ends.
        while (true) {
          // The predicate is always false, so the wait ends by a stop request or after 500 ms.
          // `pause` serves this wait alone.
          woken.wait_for(hold, stop, 500ms, [] { return false; });
          if (stop.stop_requested()) return;
          sample(shared->agent, shared->marker, shared->earlier, shared->seen);
        }
      };
      qv_model::threads::run_reporting_failure(body);
    });
  } catch (const std::system_error&) {
    // Without the thread the watch samples when it is asked.
  }
  return watch;
}

Watch::~Watch() {
  // The thread ends at its next wake; nobody waits for it.
  if (thread_ && thread_->joinable()) {
    thread_->request_stop();
    thread_->detach();
  }
}

bool Watch::runs_command() {
  // Must return before the lock below is taken, since it takes the same one.
  sample(shared_->agent, shared_->marker, shared_->earlier, shared_->seen);
  auto held = shared_->seen.lock();
  return std::ranges::any_of(*held, [&](const auto& item) { return left_running(*held, item.first, item.second); });
}

std::vector<BackgroundTask> Watch::finish(Watch watch, std::uint64_t since_ms, const std::string& turn) {
  if (watch.thread_ && watch.thread_->joinable()) {
    watch.thread_->request_stop();
    // Joined here, not detached, so that no sample of the thread runs beside the last one.
    watch.thread_->join();
  }
  const Shared& shared = *watch.shared_;
  sample(shared.agent, shared.marker, shared.earlier, watch.shared_->seen);
  auto held = watch.shared_->seen.lock();
  std::vector<BackgroundTask> tasks;
  for (const auto& [pid, process] : *held) {
    if (!left_running(*held, pid, process)) continue;
    tasks.push_back({.pid = pid,
                     .command = command_of(process.args),
                     .since_ms = since_ms,
                     .turn = turn,
                     .started = os::start_stamp(pid)});
  }
  std::ranges::sort(tasks, {}, &BackgroundTask::pid);
  return tasks;
}

// Cuts the shell's wrapping off a command line: `bash -c "eval 'npm test' < /dev/null"` gives `npm
// test`. Without a flag the whole line is kept, and a flag that is the last argument gives an
// empty text.
std::string command_of(const std::vector<std::string>& args) {
  auto lowered = [](std::string_view text) {
    std::string result(text);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
  };
  auto first = args.begin();
  auto flag = std::ranges::find_if(args, [&](const std::string& arg) {
    std::string lower = lowered(arg);
    return lower == "-c" || lower == "/c" || lower == "-command";
  });
  if (flag != args.end()) first = flag + 1;
  std::string joined;
  for (auto at = first; at != args.end(); ++at) {
    if (at != first) joined += ' ';
    joined += *at;
  }
  std::size_t eval = joined.find("eval '");
  if (eval == std::string::npos) return joined;
  std::string inner = joined.substr(eval + 6);
  // The last `' <` is taken, so the same text inside the command does not cut it short; failing
  // that, the last quote ends it.
  std::size_t cut = inner.rfind("' <");
  if (cut == std::string::npos) cut = inner.rfind('\'');
  if (cut != std::string::npos) inner.resize(cut);
  // The shell's way of writing a quote inside a quoted text.
  const std::string quoted = "'\"'\"'";
  std::string result;
  for (std::size_t at = 0; at < inner.size();) {
    if (inner.compare(at, quoted.size(), quoted) == 0) {
      result += '\'';
      at += quoted.size();
    } else {
      result += inner[at++];
    }
  }
  return result;
}

}  // namespace qv_client_core::background
