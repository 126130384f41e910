#pragma once
// The agent runs of a stream: the subagents and background workflows its
// agent started, read from the stream's tool calls into a table kept per
// stream, and the views of them the window lists.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/ids.hpp"

namespace qv_client_core::agent_runs {

// One run as the window shows it.
struct AgentRunView {
  std::string kind;  // "agent" or "workflow"
  std::string name;
  std::string task;
  std::string state;
  std::uint64_t started_ms = 0;
  std::optional<std::uint64_t> ended_ms;
  std::optional<std::string> doing;
  std::uint32_t steps = 0;
  std::uint64_t heard_ms = 0;
  std::optional<std::string> model;
  std::optional<std::uint32_t> agents;
  std::optional<std::uint32_t> agents_done;
  bool progress_unread = false;
  std::optional<std::string> call;
  std::optional<std::string> event;
  std::optional<std::string> turn;
  std::optional<std::string> turn_prompt;
  std::optional<std::string> result;

  // The eighteen keys in their order, absent values as null.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const AgentRunView&, const AgentRunView&) = default;
};

// A background workflow this computer launched and whose end is not recorded.
struct WorkflowLaunch {
  std::string call;
  std::string turn;
  std::string output;  // the launch message
  std::optional<std::string> session;
  nlohmann::json input = nlohmann::json::object();  // "script", "scriptPath", "resumeFromRunId" when found
  std::uint64_t at_ms = 0;
};

// Wall time, then device sequence.
using Stamp = std::pair<std::uint64_t, std::uint64_t>;

struct Call {
  std::string kind;
  std::string event;
  std::string turn;
  struct Result {
    std::string status;
    Stamp stamp;
    std::optional<std::string> output;
  };
  std::optional<Result> latest;
  std::optional<std::pair<Stamp, std::string>> title;
  std::optional<std::pair<Stamp, std::string>> input;
  struct First {
    std::optional<std::string> output;
    Stamp stamp;
    qv_model::DeviceId device;
  };
  std::optional<First> first;
  Stamp earliest{UINT64_MAX, 0};
};

// What the calls made under one parent call report.
struct Steps {
  std::optional<std::pair<Stamp, std::string>> doing;
  std::set<std::string> ids;
  std::uint64_t heard_ms = 0;
};

// The run table of one stream.
struct Runs {
  std::optional<qv_log::VersionVector> seen;
  std::map<std::string, Call> calls;
  std::map<std::string, Steps> parents;
  std::map<std::string, std::pair<std::uint64_t, std::optional<std::string>>> turn_ends;
  std::map<std::string, std::string> turn_prompts;
  std::map<std::string, std::string> turn_sessions;

  // Applies the events of the log not read yet.
  void read_from(const qv_log::StreamLog& log);
  void note(const qv_model::Event& event, const qv_model::Payload& payload);
  Call& call(const std::string& call_id, const std::string& tool_name, Stamp stamp, const qv_model::Event& event,
             const std::string& turn_id);
  void note_step(const std::string& call_id, const std::optional<std::string>& parent, Stamp stamp,
                 const std::optional<std::string>& title);
  std::vector<WorkflowLaunch> launches(const qv_model::DeviceId& device) const;
  std::vector<AgentRunView> views() const;
};

// The run tables of every stream, read and changed only under the engine lock.
struct Tables {
  std::map<std::string, Runs> streams;
};

// The subagents and workflows recorded in the stream, as the window lists them.
EngineResult<std::vector<AgentRunView>> recorded_runs(const Engine& engine, Tables& tables, std::string_view stream);
// The workflows this computer launched in the stream whose end is not recorded.
EngineResult<std::vector<WorkflowLaunch>> workflow_launches(const Engine& engine, Tables& tables,
                                                            std::string_view stream);

// The string value of a top-level key of a JSON object text; read loosely from text that is no valid JSON.
std::optional<std::string> string_field(std::string_view text, std::string_view key);
// Running views first, then newer first, then by call (none first).
void sort_views(std::vector<AgentRunView>& views);
// Folds the live views into the recorded ones, each run listed once.
std::vector<AgentRunView> merge_live(std::vector<AgentRunView> recorded, const std::vector<AgentRunView>& live);
nlohmann::ordered_json to_json(const std::vector<AgentRunView>& views);

}  // namespace qv_client_core::agent_runs
