// The runs that work beside a stream's agent: its subagents and the
// background workflows the hub follows, merged with those its log records.

#include "qv_client_core/agent/live_runs.hpp"

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/runs.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/subagents.hpp"
#include "qv_client_core/agent/turn_handler.hpp"

namespace qv_client_core::agent {

using workflows::Workflow;
using agent_runs::AgentRunView;

// Joins two sources of runs into one list of views: the subagents held by the slot's handler, and
// the workflows kept per stream in the stream's record. A stream's workflow list is rebuilt from
// the launches in its log the first time followed is asked for it, then shared by later callers.
// stream_agents adds the recorded runs on top. The engine lock is held only around reads of the
// log.
LiveRuns::LiveRuns(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

LiveRuns::~LiveRuns() = default;

// Made on first use, with no lock of its own. The callers in this file hold the engine lock, which
// keeps two threads from creating it at once.
agent_runs::Tables& LiveRuns::tables() {
  if (!run_tables_) run_tables_ = std::make_unique<agent_runs::Tables>();
  return *run_tables_;
}

std::shared_ptr<subagents::Workflows> LiveRuns::followed(const std::string& stream) {
  auto known = [](const StreamRecord& record) { return record.followed; };
  if (auto list = core_.streams.with(stream, known)) return list;
  std::vector<agent_runs::WorkflowLaunch> launches;
  {
    auto engine = core_.engine->lock();
    // A stream whose launches cannot be read is followed from what its agent launches next.
    if (auto read = agent_runs::workflow_launches(*engine, tables(), stream)) launches = std::move(*read);
  }
  auto list = std::make_shared<subagents::Workflows>("workflows lock");
  for (agent_runs::WorkflowLaunch& launch : launches) {
    std::string session = launch.session.value_or("");
    // Drops the six characters of the prefix: "relay:abc" becomes "abc". A launch without a
    // session keeps an empty one.
    if (session.starts_with("relay:")) session.erase(0, 6);
    auto workflow = Workflow::launched(launch.output, launch.input, std::move(session), launch.at_ms);
    // A launch that gives no workflow is skipped, and the rest are still followed.
    if (!workflow) continue;
    workflow->call_id = launch.call;
    workflow->turn_id = launch.turn;
    workflow->restored = true;
    list->lock()->push_back(std::move(*workflow));
  }
  // Another thread may have registered the stream's list meanwhile; the first one stays.
  return core_.streams.with(stream, [&](StreamRecord& record) {
    if (!record.followed) record.followed = std::move(list);
    return record.followed;
  });
}

// With follow false, a list that does not exist yet is not built, so the log is not read.
std::vector<AgentRunView> LiveRuns::live_runs(const std::string& stream, const std::shared_ptr<Slot>& slot,
                                              bool follow) {
  std::vector<AgentRunView> views;
  if (slot && slot->handler) {
    for (const subagents::Run& run : slot->handler->runs()) views.push_back(subagents::view_of(run));
  }
  std::shared_ptr<subagents::Workflows> list;
  if (follow) {
    list = followed(stream);
  } else {
    list = core_.streams.with(stream, [](const StreamRecord& record) { return record.followed; });
  }
  if (list) {
    auto workflows = subagents::refreshed(*list, core_.engine, *core_.sink, stream);
    // Taken once, so all workflows are viewed at the same moment.
    std::uint64_t now = now_ms();
    for (const Workflow& workflow : *workflows) {
      if (auto view = subagents::view_of(workflow, now)) views.push_back(std::move(*view));
    }
  }
  agent_runs::sort_views(views);
  return views;
}

// The recorded runs are read in their own block because live_runs may reach followed, which takes
// the engine lock itself.
HubResult<std::vector<AgentRunView>> LiveRuns::stream_agents(const std::string& stream) {
  std::vector<AgentRunView> recorded;
  {
    auto engine = core_.engine->lock();
    auto runs = agent_runs::recorded_runs(*engine, tables(), stream);
    if (!runs) return std::unexpected(HubError(runs.error()));
    recorded = std::move(*runs);
  }
  std::shared_ptr<Slot> slot = hub_.slots().of(stream);
  return agent_runs::merge_live(std::move(recorded), live_runs(stream, slot, true));
}

// Zero when the stream has no slot or its slot has no handler.
std::uint32_t LiveRuns::running_agents(const std::string& stream) {
  std::shared_ptr<Slot> slot = hub_.slots().of(stream);
  return slot && slot->handler ? slot->handler->running_agents() : 0;
}

}  // namespace qv_client_core::agent
