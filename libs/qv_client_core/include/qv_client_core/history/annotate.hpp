#pragma once
// Runs of tool calls between an agent's messages, written out for the
// summariser one run at a time, and the one-line notes recorded back for them.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::history::annotate {

// What one event gives the runs.
struct ToolStep {
  std::string turn;
  std::string call;
  std::optional<std::string> parent;
  std::optional<std::string> line;  // results only
  bool plan = false;
  friend bool operator==(const ToolStep&, const ToolStep&) = default;
};

struct Run {
  std::string turn;
  std::string id;  // "@" and the id of the event that opened it
  std::vector<std::string> calls;  // each once, in the order they joined
  std::map<std::string, std::string> lines;  // call -> its latest line
};

// The state while a stream's log is walked.
struct Runs {
  std::optional<std::size_t> open;  // the run that steps without a known call or parent join
  std::vector<Run> runs;
  std::map<std::pair<std::string, std::string>, std::size_t> call_index;  // (turn, call) -> run
  std::set<std::pair<std::string, std::string>> plans;

  void add(const qv_model::Event& entry, const ToolStep& step);
};

// White space squeezed to single spaces and trimmed; cut to 240 bytes at a character boundary with "…".
std::string clip(std::string_view text);

std::optional<ToolStep> tool_step(const StreamLog& log, const qv_model::Event& entry);
// Asked only of entries that give no step.
bool ends_run(const StreamLog& log, const qv_model::Event& entry);

// One (key, text) pair per run of the turn, in the order the runs were opened; under the engine lock.
EngineResult<std::vector<std::pair<std::string, std::string>>> tool_groups(const Engine& engine, std::string_view stream,
                                                                           std::string_view turn);

// The latest note of each target; under the engine lock.
EngineResult<std::map<std::string, std::string>> annotations(const Engine& engine, std::string_view stream);

}  // namespace qv_client_core::history::annotate
