#pragma once
// Subagents that report through their agent's connection, and the runs of a
// stream that still work beside its agent: subagents and followed workflows,
// as the window's live run views show them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/agent/runs.hpp"
#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/agent/tool_calls.hpp"
#include "qv_client_core/agent/workflows.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::subagents {

// A subagent's message text stops growing past this many bytes.
inline constexpr std::size_t kTextLimit = 4096;

// One subagent seen in a session.
struct Run {
  std::string session;
  std::string name;
  std::string task;
  std::string call;  // "agent:" + session: the call id of its ToolCall and ToolResult
  std::string turn;  // where it was spawned
  std::string text;
  std::optional<std::string> parent;  // the run that spawned it; none for the main agent
  std::optional<std::string> doing;   // the title of its latest tool call
  std::optional<std::pair<std::uint64_t, std::string>> ended;  // when, and its state
  std::uint64_t started_ms = 0;
  std::uint64_t heard_ms = 0;
  std::uint32_t steps = 0;
};

// A stream's followed workflows, shared by the hub and the stream's turn handler.
using Workflows = qv_model::Locked<std::vector<agent::workflows::Workflow>>;  // "workflows lock"

// The `_meta` with "claudeCode" / "parentToolUseId" set to `parent`.
nlohmann::json under(const std::optional<nlohmann::json>& meta, const std::string& parent);
// Whether an open call is a `SendMessage` to the subagent with that session or name.
bool is_message_to(const CallState& state, const std::string& session, const std::string& name);

agent_runs::AgentRunView view_of(const Run& run);
// The live view of a followed workflow at `now`; none when a restored workflow is not worth showing.
std::optional<agent_runs::AgentRunView> view_of(const agent::workflows::Workflow& workflow, std::uint64_t now);

// Brings every workflow of the list up to date and records the ends it found;
// returns holding "workflows lock".
Workflows::Guard refreshed(Workflows& workflows, const std::shared_ptr<qv_model::Locked<Engine>>& engine, Sink& sink,
                           const std::string& stream);

}  // namespace qv_client_core::subagents
