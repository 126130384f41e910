// The runs that work beside a stream's agent: its subagents and the
// background workflows the hub follows, merged with those its log records.

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/streams.hpp"
#include "qv_client_core/agent/runs.hpp"
#include "qv_client_core/agent/subagents.hpp"
#include "qv_client_core/agent/turn_handler.hpp"

namespace qv_client_core {

using agent::workflows::Workflow;
using agent_runs::AgentRunView;

agent_runs::Tables& AgentHub::tables() {
  if (!run_tables_) run_tables_ = std::make_shared<agent_runs::Tables>();
  return *run_tables_;
}

std::shared_ptr<subagents::Workflows> AgentHub::followed(const std::string& stream) {
  auto known = [](const agent::StreamRecord& record) { return record.followed; };
  if (auto list = streams_->with(stream, known)) return list;
  std::vector<agent_runs::WorkflowLaunch> launches;
  {
    auto engine = engine_->lock();
    // A stream whose launches cannot be read is followed from what its agent launches next.
    if (auto read = agent_runs::workflow_launches(*engine, tables(), stream)) launches = std::move(*read);
  }
  auto list = std::make_shared<subagents::Workflows>("workflows lock");
  for (agent_runs::WorkflowLaunch& launch : launches) {
    std::string session = launch.session.value_or("");
    if (session.starts_with("relay:")) session.erase(0, 6);
    auto workflow = Workflow::launched(launch.output, launch.input, std::move(session), launch.at_ms);
    if (!workflow) continue;
    workflow->call_id = launch.call;
    workflow->turn_id = launch.turn;
    workflow->restored = true;
    list->lock()->push_back(std::move(*workflow));
  }
  // Another thread may have registered the stream's list meanwhile; the first one stays.
  return streams_->with(stream, [&](agent::StreamRecord& record) {
    if (!record.followed) record.followed = std::move(list);
    return record.followed;
  });
}

std::vector<AgentRunView> AgentHub::live_runs(const std::string& stream, const std::shared_ptr<Slot>& slot,
                                              bool follow) {
  std::vector<AgentRunView> views;
  if (slot && slot->handler) {
    for (const subagents::Run& run : slot->handler->runs()) views.push_back(subagents::view_of(run));
  }
  std::shared_ptr<subagents::Workflows> list;
  if (follow) {
    list = followed(stream);
  } else {
    list = streams_->with(stream, [](const agent::StreamRecord& record) { return record.followed; });
  }
  if (list) {
    auto workflows = subagents::refreshed(*list, engine_, *sink_, stream);
    std::uint64_t now = now_ms();
    for (const Workflow& workflow : *workflows) {
      if (auto view = subagents::view_of(workflow, now)) views.push_back(std::move(*view));
    }
  }
  agent_runs::sort_views(views);
  return views;
}

HubResult<std::vector<AgentRunView>> AgentHub::stream_agents(const std::string& stream) {
  std::vector<AgentRunView> recorded;
  {
    auto engine = engine_->lock();
    auto runs = agent_runs::recorded_runs(*engine, tables(), stream);
    if (!runs) return std::unexpected(HubError(runs.error()));
    recorded = std::move(*runs);
  }
  std::shared_ptr<Slot> slot = streams_->with(stream, [](const agent::StreamRecord& record) { return record.slots.slot; });
  return agent_runs::merge_live(std::move(recorded), live_runs(stream, slot, true));
}

std::uint32_t AgentHub::running_agents(const std::string& stream) {
  std::shared_ptr<Slot> slot = streams_->with(stream, [](const agent::StreamRecord& record) { return record.slots.slot; });
  return slot && slot->handler ? slot->handler->running_agents() : 0;
}

}  // namespace qv_client_core
