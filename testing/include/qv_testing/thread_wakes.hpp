#pragma once
// How often a named thread of this process was put back to run, as the kernel
// counts it: a thread that sleeps until it is told something keeps the count
// while nothing tells it, one that sleeps with a timeout does not.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qv_testing {

// The folder /proc keeps for the thread whose OS name is `name`; none when no thread has it.
inline std::optional<std::filesystem::path> thread_folder(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    std::getline(comm, found);
    if (found == name) return task.path();
  }
  return std::nullopt;
}

// Its voluntary and involuntary context switches together.
inline std::optional<std::uint64_t> thread_switches(std::string_view name) {
  auto folder = thread_folder(name);
  if (!folder) return std::nullopt;
  std::ifstream status(*folder / "status");
  std::uint64_t total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
      total += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Whether the thread sleeps now (state S), waiting for something.
inline bool thread_sleeps(std::string_view name) {
  auto folder = thread_folder(name);
  if (!folder) return false;
  std::ifstream stat(*folder / "stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Waits (up to a minute) until the thread sleeps, then counts its switches
// over `window`: zero when nothing woke it.
inline std::optional<std::uint64_t> wakes_while_left(std::string_view name, std::chrono::milliseconds window) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!thread_sleeps(name) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto before = thread_switches(name);
  std::this_thread::sleep_for(window);
  auto after = thread_switches(name);
  if (!before || !after) return std::nullopt;
  return *after - *before;
}

}  // namespace qv_testing
