/*
 * Builds the views that show agent runs and workflows, and brings a stream's workflows up to date.
 * refreshed updates each workflow, records newly found ends through the engine and returns the
 * list locked, ready for view_of to read. The list lock and the engine lock are taken one after
 * the other, not nested.
 */
#include "qv_client_core/agent/subagents.hpp"

#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core::subagents {

namespace fs = std::filesystem;
using nlohmann::json;
using agent::workflows::Workflow;

// A restored workflow whose files have been quiet this long is taken for gone.
constexpr std::uint64_t kQuietRestored = 1'800'000;
// A workflow whose journal is still not found this long after its launch cannot show its progress.
constexpr std::uint64_t kUnreadAfter = 30'000;

// Works on a copy of meta; anything but an object is replaced by an empty one. A claudeCode entry
// that is neither null nor an object is kept as it is, and the parent is then not noted.
json under(const std::optional<json>& meta, const std::string& parent) {
  json out = meta && meta->is_object() ? *meta : json::object();
  json& claude = out["claudeCode"];
  // The lookup above inserts null when the key is absent, so this covers both a missing and a null
  // entry.
  if (claude.is_null()) claude = json::object();
  if (claude.is_object()) claude["parentToolUseId"] = parent;
  return out;
}

// A target "a1" matches the session "a1" or "a1:generation:2", but not "a12", because the whole
// separator must follow. The run's name has to match exactly.
bool is_message_to(const CallState& state, const std::string& session, const std::string& name) {
  if (!state.input || !state.input->is_object() || state.tool_name != "SendMessage") return false;
  auto to = state.input->find("to");
  if (to == state.input->end() || !to->is_string()) return false;
  const std::string& target = to->get_ref<const std::string&>();
  // Without this an empty target would equal the name of a run that has none.
  if (target.empty()) return false;
  return session == target || session.starts_with(target + ":generation:") || name == target;
}

agent_runs::AgentRunView view_of(const Run& run) {
  return {.kind = "agent",
          .name = run.name,
          .task = run.task,
          .state = run.ended ? run.ended->second : "running",
          .started_ms = run.started_ms,
          .ended_ms = run.ended ? std::optional(run.ended->first) : std::nullopt,
          .doing = run.doing,
          .steps = run.steps,
          .heard_ms = run.heard_ms,
          .call = run.call,
          .turn = run.turn};
}

// Gives nothing for a restored workflow without a status that has no run directory or has gone
// quiet: files last written at 10'000'000 count as gone from 11'800'000 on.
std::optional<agent_runs::AgentRunView> view_of(const Workflow& workflow, std::uint64_t now) {
  if (workflow.restored && !workflow.status &&
      (!workflow.run_dir || workflow.written_ms() + kQuietRestored <= now)) {
    return std::nullopt;
  }
  agent::workflows::WorkflowProgress progress = workflow.progress();
  agent_runs::AgentRunView view{.kind = "workflow",
                                .name = workflow.name,
                                .task = workflow.summary,
                                .state = workflow.status.value_or("running"),
                                .started_ms = workflow.launched_ms,
                                .doing = progress.line,
                                .steps = progress.steps,
                                .heard_ms = std::max(workflow.written_ms(), workflow.launched_ms),
                                .model = workflow.model,
                                .agents = progress.agents,
                                .agents_done = progress.agents_done};
  if (workflow.status) view.ended_ms = workflow.ended_ms;
  // Launched at 1'000'000, a running workflow without a directory is flagged from 1'030'000 on,
  // provided looked_ms is set.
  view.progress_unread =
      !workflow.status && !workflow.run_dir && workflow.looked_ms && now >= workflow.launched_ms + kUnreadAfter;
  if (!workflow.call_id.empty()) view.call = workflow.call_id;
  return view;
}

// The list is unlocked while ends are recorded and locked again for the return, so it can differ
// from what was refreshed. Others wait for it until the caller lets the guard go.
Workflows::Guard refreshed(Workflows& workflows, const std::shared_ptr<qv_model::Locked<Engine>>& engine, Sink& sink,
                           const std::string& stream) {
  std::vector<qv_model::ToolResult> ends;
  {
    auto list = workflows.lock();
    std::uint64_t now = now_ms();
    for (Workflow& workflow : *list) {
      bool had_end = workflow.status.has_value();
      // Rebuilt for each workflow, so that a directory found earlier in this same pass already
      // counts as taken.
      std::vector<fs::path> taken;
      for (const Workflow& other : *list) {
        if (other.run_dir) taken.push_back(*other.run_dir);
      }
      workflow.refresh(taken, now);
      // Only a status that appeared during this refresh is an end to record, which keeps later
      // passes from recording it again. Without a call id there is no tool call to attach it to.
      if (had_end || !workflow.status || workflow.call_id.empty()) continue;
      ends.push_back({.turn_id = workflow.turn_id,
                      .call_id = workflow.call_id,
                      .status = *workflow.status == "completed" ? "completed" : "failed",
                      .output = workflow.end_text(),
                      .title = workflow.name,
                      .tool_kind = "other",
                      .tool_name = "Workflow"});
    }
  }
  for (const qv_model::ToolResult& end : ends) {
    bool recorded = false;
    {
      auto locked = engine->lock();
      recorded = locked->record(stream, end, TxnId::new_(), now_ms()).has_value();
    }
    if (recorded) sink.stream_changed(stream);
  }
  return workflows.lock();
}

}  // namespace qv_client_core::subagents
