// Ending what a stream's agent left running. Each process is taken by its pid
// and its start time together, and a signal goes through a pidfd opened before
// that pair is checked again, so a pid the system gave to another process
// meanwhile is never signalled.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "background_proc.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::background {

namespace {

using namespace std::chrono_literals;
using Started = std::unordered_map<std::uint32_t, std::uint64_t>;  // pid -> start time after boot

std::optional<std::uint64_t> ticks_now(const proc::ProcFolder& folder, std::uint32_t pid) {
  auto stat = folder.stat(pid);
  if (!stat) return std::nullopt;
  return proc::start_ticks(*stat);
}

Started leftover_processes(std::string_view stream, const std::vector<BackgroundTask>& tasks) {
  ProcessTable table = os::processes();
  Pids found = os::marked(table, marker(stream));
  for (const BackgroundTask& task : tasks) {
    // Without its start stamp a stored pid could be anyone's by now.
    if (!task.started || !still_runs(task)) continue;
    found.insert(task.pid);
    for (const auto& [pid, parent] : below(table, task.pid)) found.insert(pid);
  }
  found.erase(static_cast<std::uint32_t>(::getpid()));
  Started started;
  proc::ProcFolder folder;
  for (std::uint32_t pid : found) {
    if (auto ticks = ticks_now(folder, pid)) started.emplace(pid, *ticks);
  }
  return started;
}

std::vector<std::uint32_t> sorted_pids(const Started& started) {
  std::vector<std::uint32_t> pids;
  pids.reserve(started.size());
  for (const auto& [pid, ticks] : started) pids.push_back(pid);
  std::ranges::sort(pids);
  return pids;
}

void signal_same(std::uint32_t pid, std::uint64_t ticks, int signal) {
  if (pid < 2) return;
  proc::ProcFolder folder;
  int handle = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (handle < 0) {
    if (errno != ENOSYS) return;  // gone already
    if (ticks_now(folder, pid) == ticks) ::kill(static_cast<pid_t>(pid), signal);
    return;
  }
  if (ticks_now(folder, pid) == ticks) ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
  ::close(handle);
}

}  // namespace

bool still_runs(const BackgroundTask& task) {
  if (!os::alive(task.pid)) return false;
  if (command_of(os::args(task.pid)) != task.command) return false;
  return !task.started || os::start_stamp(task.pid) == task.started;
}

std::vector<std::uint32_t> leftovers(std::string_view stream, const std::vector<BackgroundTask>& tasks) {
  return sorted_pids(leftover_processes(stream, tasks));
}

std::vector<std::uint32_t> end_leftovers(std::string_view stream, const std::vector<BackgroundTask>& tasks) {
  Started first = leftover_processes(stream, tasks);
  for (const auto& [pid, ticks] : first) signal_same(pid, ticks, SIGTERM);
  if (first.empty()) return {};
  try {
    qv_model::spawn_detached("end-leftovers", [first, stream = std::string(stream), tasks] {
      auto deadline = std::chrono::steady_clock::now() + 3s;
      auto any_alive = [&] {
        return std::ranges::any_of(first, [](const auto& item) { return os::alive(item.first); });
      };
      while (any_alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
      Started again = leftover_processes(stream, tasks);
      for (const auto& [pid, ticks] : first) {
        auto now = again.find(pid);
        if (now != again.end() && now->second == ticks) signal_same(pid, ticks, SIGKILL);
      }
    });
  } catch (const std::system_error&) {
    // Without the thread nothing more is sent.
  }
  return sorted_pids(first);
}

}  // namespace qv_client_core::background
