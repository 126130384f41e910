// Ending what a stream's agent left running, and what the agents of a killed
// earlier run left. Each process is taken by its pid and its start time
// together, and a signal goes through a pidfd opened before that pair is
// checked again, so a pid the system gave to another process meanwhile is
// never signalled.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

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

namespace {

constexpr std::string_view kGroupsPrefix = "agent-groups-";
constexpr std::string_view kGroupsSuffix = ".json";

}  // namespace

GroupFile::GroupFile(const std::filesystem::path& folder)
    : file_(folder / (std::string(kGroupsPrefix) + std::to_string(::getpid()) + std::string(kGroupsSuffix))),
      owner_(os::start_stamp(static_cast<std::uint32_t>(::getpid())).value_or("")) {}

void GroupFile::started(pid_t group, const std::string& marker) {
  const auto pid = static_cast<std::uint32_t>(group);
  // The spawn returns as the new program replaces the old, a moment before
  // the kernel shows its arguments.
  std::vector<std::string> args = os::args(pid);
  for (int tries = 0; tries < 200 && args.empty() && os::alive(pid); ++tries) {
    std::this_thread::sleep_for(1ms);
    args = os::args(pid);
  }
  AgentGroup kept{.group = pid, .started = os::start_stamp(pid).value_or(""), .command = command_of(args),
                  .marker = marker};
  auto groups = groups_.lock();
  groups->insert_or_assign(pid, std::move(kept));
  write(*groups);
}

void GroupFile::ended(pid_t group) {
  auto groups = groups_.lock();
  if (groups->erase(static_cast<std::uint32_t>(group)) > 0) write(*groups);
}

void GroupFile::write(const std::map<std::uint32_t, AgentGroup>& groups) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [pid, kept] : groups) {
    list.push_back({{"group", pid}, {"started", kept.started}, {"command", kept.command}, {"marker", kept.marker}});
  }
  const std::string text = nlohmann::json{{"owner", owner_}, {"groups", std::move(list)}}.dump();
  // A new file renamed into place: a kill midway leaves the last whole list.
  std::filesystem::path fresh = file_;
  fresh += ".new";
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  std::error_code ignored;
  if (whole) {
    std::filesystem::rename(fresh, file_, ignored);
  } else {
    std::filesystem::remove(fresh, ignored);
  }
}

namespace {

struct GroupsOf {
  std::string owner;  // the start stamp of the program that kept them
  std::vector<AgentGroup> groups;
};

GroupsOf read_groups(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto kept = nlohmann::json::parse(text, nullptr, false);
  GroupsOf read;
  if (!kept.is_object()) return read;
  if (auto owner = kept.find("owner"); owner != kept.end() && owner->is_string()) read.owner = owner->get<std::string>();
  auto list = kept.find("groups");
  if (list == kept.end() || !list->is_array()) return read;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto text_at = [&](const char* key) {
      auto found = item.find(key);
      return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    auto pid = item.find("group");
    if (pid == item.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0x7fffffff) continue;
    AgentGroup group{.group = pid->get<std::uint32_t>(), .started = text_at("started"), .command = text_at("command"),
                     .marker = text_at("marker")};
    // Without its stamp or its marker a recorded pid could be anyone's by now.
    if (group.group < 2 || group.started.empty() || group.marker.find('=') == std::string::npos) continue;
    read.groups.push_back(std::move(group));
  }
  return read;
}

void end_groups(const std::vector<AgentGroup>& groups, std::vector<std::uint32_t>& signalled) {
  if (groups.empty()) return;
  const ProcessTable table = os::processes();
  const auto self = static_cast<std::uint32_t>(::getpid());
  proc::ProcFolder folder;
  for (const AgentGroup& group : groups) {
    const bool leader_same = os::alive(group.group) && os::start_stamp(group.group) == group.started &&
                             command_of(os::args(group.group)) == group.command;
    for (const auto& [pid, entry] : table) {
      if (entry.pgrp != group.group || pid == self) continue;
      // A live leader holds its group's number, so its members are the group's;
      // without it only the marker tells them.
      if (!leader_same && (pid == group.group || !folder.environ_holds(pid, group.marker))) continue;
      auto ticks = ticks_now(folder, pid);
      if (!ticks) continue;
      signal_same(pid, *ticks, SIGKILL);
      signalled.push_back(pid);
    }
  }
}

}  // namespace

std::vector<std::uint32_t> end_recorded_groups(const std::filesystem::path& folder) {
  std::vector<std::uint32_t> signalled;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kGroupsPrefix) || !name.ends_with(kGroupsSuffix)) continue;
    auto owner = os::parse_pid(
        std::string_view(name).substr(kGroupsPrefix.size(), name.size() - kGroupsPrefix.size() - kGroupsSuffix.size()));
    if (!owner) continue;
    GroupsOf kept = read_groups(entry.path());
    // Another program on this folder that still runs keeps its agents.
    if (os::alive(*owner) && !kept.owner.empty() && os::start_stamp(*owner) == kept.owner) continue;
    end_groups(kept.groups, signalled);
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
  std::ranges::sort(signalled);
  return signalled;
}

}  // namespace qv_client_core::background
