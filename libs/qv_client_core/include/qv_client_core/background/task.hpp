#pragma once
// A process an agent left running after a turn, as the stream keeps it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_client_core::background {

struct BackgroundTask {
  std::uint32_t pid = 0;
  std::string command;                 // the command line as `command_of` shows it
  std::uint64_t since_ms = 0;          // when the turn that left it began
  std::optional<std::string> turn;     // that turn's id
  // The process's start stamp (boot id and start time, see `os::start_stamp`):
  // with it a pid the system gave to another process is never taken for this one.
  std::optional<std::string> started;

  bool operator==(const BackgroundTask&) const = default;
};

// The stored JSON array; keys "pid", "command", "sinceMs", "turn", "started".
std::string tasks_json(const std::vector<BackgroundTask>& tasks);
// Each task an object (a key given twice refused, unknown keys ignored) or an
// array [pid, command, sinceMs, turn?]; the first fault's text otherwise.
std::expected<std::vector<BackgroundTask>, std::string> read_tasks(std::string_view text);

}  // namespace qv_client_core::background
