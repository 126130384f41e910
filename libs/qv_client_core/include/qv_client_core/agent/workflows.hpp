#pragma once
// Background workflows a Claude Code agent launches with its "Workflow" tool:
// recognising the launch message, following the files the workflow writes
// under the agent's configuration folder, and the end text the stream keeps.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_client_core::agent::workflows {

// The phrase a launch message holds, up to the task id.
inline constexpr std::string_view kLaunched = "Workflow launched in background. Task ID: ";

// The trimmed rest of the first line that begins with `label`; none when that rest is empty or no line does.
std::optional<std::string> said(std::string_view text, std::string_view label);
// The quoted name of a workflow script's meta block.
std::optional<std::string> meta_name(std::string_view script);
// The stem of a ".js" script file, cut before its last "-wf_".
std::optional<std::string> script_file_name(std::string_view path);

// An end found in an end record.
struct Ended {
  std::string status;  // "completed", "failed" or "cancelled"
  std::optional<std::string> model;
  std::optional<std::uint32_t> total_tool_calls;
  std::uint64_t at_ms = 0;
};
// The end the record reports for the task; none for another task's record or one still running.
std::optional<Ended> ended(const nlohmann::json& record, std::string_view task_id, std::uint64_t at_ms);

// The end of a workflow as the stream reports it.
struct WorkflowEnd {
  std::optional<std::uint64_t> took_ms;
  std::string status;
  std::optional<std::string> model;
  std::uint32_t agents = 0;
  std::uint32_t agents_done = 0;
  std::uint32_t steps = 0;

  std::string written() const;
  friend bool operator==(const WorkflowEnd&, const WorkflowEnd&) = default;
};
// The end read back from a text `WorkflowEnd::written` made.
std::optional<WorkflowEnd> read_end(std::string_view text);

// A file's modification time, and its creation time (else modification time), in ms since 1970.
std::optional<std::uint64_t> made_ms(const std::filesystem::path& path);
std::optional<std::uint64_t> born_ms(const std::filesystem::path& path);

// The reading position in a file another program appends lines to.
struct Tail {
  std::string pending;  // read after the last complete line
  std::uint64_t offset = 0;
  std::uint64_t modified_ms = 0;

  // The complete lines added since the last read, empty ones dropped; a file cut short is read from its start.
  std::vector<std::string> lines(const std::filesystem::path& path);
};

struct WorkflowAgent {
  std::string id;
  std::string label;
  Tail transcript;
  std::optional<std::string> phase;
  std::optional<std::string> last_step;
  std::uint32_t tool_calls = 0;
  bool done = false;
  bool closed = false;  // read once more after `done`; not opened again
};

struct WorkflowProgress {
  std::optional<std::string> line;
  std::uint32_t steps = 0;
  std::uint32_t agents = 0;
  std::uint32_t agents_done = 0;
};

// The agent's configuration folder: CLAUDE_CONFIG_DIR when set, else ".claude" under HOME.
std::optional<std::filesystem::path> config_folder();

// One followed background workflow.
struct Workflow {
  std::optional<std::uint64_t> looked_ms;  // the last search for its run folder
  std::string task_id;
  std::string name;
  std::string summary;
  std::string call_id;  // the launching call, set by whoever follows it
  std::string turn_id;
  std::string session_id;
  std::vector<std::filesystem::path> candidates;  // session folders that may hold its files
  std::vector<WorkflowAgent> agents;
  Tail journal;
  std::optional<std::string> run_id;
  std::optional<std::string> project_folder;
  std::optional<std::filesystem::path> session_dir;
  std::optional<std::filesystem::path> run_dir;
  std::optional<std::string> model;
  std::uint64_t ended_ms = 0;
  std::optional<std::string> status;  // none while it runs
  std::optional<std::uint32_t> total_tool_calls;
  std::uint64_t launched_ms = 0;
  std::pair<std::uint64_t, std::uint64_t> end_seen{0, 0};  // the end record's time and size when last read
  bool restored = false;  // made from a launch recorded before this run of the program

  // The workflow a finished tool call's output text announces; none when it is no launch.
  static std::optional<Workflow> launched(std::string_view text, const std::optional<nlohmann::json>& input,
                                          std::string session, std::uint64_t at_ms);
  // Reads what its files gained since the last look; `taken` are run folders other workflows claimed.
  void refresh(const std::vector<std::filesystem::path>& taken, std::uint64_t now_ms);
  WorkflowProgress progress() const;
  std::uint64_t written_ms() const;
  // The end text of an ended workflow.
  std::string end_text() const;
};

}  // namespace qv_client_core::agent::workflows
