// The runs beside a stream's agent through the hub: subagents of a scripted
// turn, and a background workflow followed through the files it writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/agent/runs.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/agent/live_runs.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_run.hpp"
#include "qv_client_core/agent/hub_core.hpp"

namespace qv_client_core {
namespace {

namespace fs = std::filesystem;
using agent_runs::AgentRunView;
using testing::HubFixture;

// Points `CLAUDE_CONFIG_DIR` at a temporary folder for the length of one test, so that a test can
// write the session files of a workflow itself and the hub finds them there. The variable belongs
// to the whole process, so the value found at the start is put back at the end.
class LiveRuns : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    // The old value is copied into a string before the variable is set again, since the pointer
    // from `getenv` may not outlive the next `setenv`.
    if (const char* old = std::getenv("CLAUDE_CONFIG_DIR")) saved_ = old;
    ::setenv("CLAUDE_CONFIG_DIR", config_.path().c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again: left at any value, it would still count
    // as set for the tests that follow.
    if (saved_) ::setenv("CLAUDE_CONFIG_DIR", saved_->c_str(), 1);
    else ::unsetenv("CLAUDE_CONFIG_DIR");
  }

  // Lists the stream's runs and throws when the hub refuses, so a failed listing ends the test
  // instead of passing for an empty list.
  std::vector<AgentRunView> runs(const std::shared_ptr<AgentHub>& hub) {
    auto views = hub->stream_agents(stream_);
    if (!views) throw std::runtime_error(views.error().text());
    return *views;
  }
  // The session folder the scripted agent names in its launch message.
  fs::path session_folder(const std::shared_ptr<AgentHub>& hub) {
    // The session is dereferenced without a check, so this may be called only after a turn has
    // given the stream one.
    auto session = hub->slots().session(stream_);
    return config_.path() / "projects" / "-home-omek-demo" / session->session;
  }

  qv_testing::TempDir config_;
  std::optional<std::string> saved_;
};

// The recorded calls and results are checked first, then the hub's listing. Both must come to the
// same two subagents, although the listing draws on recorded and live runs.
TEST_F(LiveRuns, AScriptedTurnWithTwoSubagentsRecordsEachUnderItsOwnCallAndEndsEachOnce) {
  auto hub = make_hub();
  auto outcome = hub->turns().run_turn_as(stream_, "subagents", {});
  ASSERT_TRUE(outcome) << outcome.error().text();

  std::vector<std::string> agents;
  std::map<std::string, std::string> parents;  // call → its parent
  for (const auto& call : records<qv_model::ToolCall>()) {
    if (call.tool_name == "Agent") agents.push_back(call.call_id);
    // Only calls made inside a subagent name a parent, so the map leaves the two `Agent` calls
    // themselves out.
    if (call.parent_call) parents[call.call_id] = *call.parent_call;
  }
  ASSERT_EQ(agents.size(), 2u);
  std::map<std::string, int> ends;
  for (const auto& result : records<qv_model::ToolResult>()) {
    if (result.tool_name == "Agent") ++ends[result.call_id];
  }
  for (const std::string& agent : agents) {
    // A call without any result reads as 0 here, because `operator[]` adds the missing entry, so a
    // lost end fails the check just as a doubled one does.
    EXPECT_EQ(ends[agent], 1) << agent << " ends once";
    EXPECT_EQ(std::ranges::count_if(parents, [&](const auto& entry) { return entry.second == agent; }), 1)
        << agent << " has its read filed under it";
  }
  // What a subagent says reaches the record through its result. Found among the agent's messages
  // as well, the same text would be told twice.
  EXPECT_TRUE(std::ranges::none_of(records<qv_model::AgentMessage>(), [](const qv_model::AgentMessage& message) {
    return message.text.find("is read") != std::string::npos;
  })) << "the subagents' texts are their results, not the turn's messages";

  auto views = runs(hub);
  ASSERT_EQ(views.size(), 2u) << "each subagent listed once, recorded and live together";
  std::set<std::string> names;
  for (const AgentRunView& view : views) {
    names.insert(view.name);
    EXPECT_EQ(view.kind, "agent");
    EXPECT_EQ(view.state, "completed");
    // The single step is the one read that the parent map above holds for each subagent.
    EXPECT_EQ(view.steps, 1u);
    EXPECT_TRUE(view.event);
    EXPECT_EQ(view.turn_prompt, "subagents");
  }
  // The names are compared as a set, so the order of the listing is left open.
  EXPECT_EQ(names, (std::set<std::string>{"reader-1", "reader-2"}));
  EXPECT_EQ(hub->runs().running_agents(stream_), 0u);
}

// The words of the prompt come back throughout the test: `w1` is the task id and gives the call id
// `call-w1`, `survey` is the run's name, and `r1` names both its folder and its final file.
TEST_F(LiveRuns, AFollowedWorkflowEndsOnceAsALateResultOfItsLaunch) {
  auto hub = make_hub();
  auto outcome = hub->turns().run_turn_as(stream_, "workflow w1 survey r1", {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  fs::path session = session_folder(hub);
  fs::path run = session / "subagents" / "workflows" / "r1";

  // None of the workflow's files exist yet, so its running state comes from the launch alone.
  auto views = runs(hub);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].kind, "workflow");
  EXPECT_EQ(views[0].name, "survey");
  EXPECT_EQ(views[0].state, "running");
  EXPECT_EQ(hub->runs().running_agents(stream_), 1u);

  // The leading 1 is the number of runs still at work, as `running_agents` has just counted.
  // Undoing a turn and compressing must both refuse with this same text.
  const std::string refusal =
      "1 of the agent's subagents still work in the background, and this would end them: wait until they are done, or "
      "stop the agent first";
  auto undone = hub->undo_last_turn(stream_);
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().text(), refusal);
  auto compressed = hub->compress(stream_);
  ASSERT_FALSE(compressed);
  EXPECT_EQ(compressed.error().text(), refusal);

  fs::create_directories(run);
  // Each temporary stream closes at the end of its statement, which puts the whole line on disk
  // before the next listing reads it.
  std::ofstream(run / "journal.jsonl") << R"({"agentId":"a1","type":"started","label":"Gauges"})" "\n";
  std::ofstream(run / "agent-a1.jsonl")
      << R"({"type":"assistant","message":{"model":"opus","content":[{"type":"tool_use","name":"Read","input":{"file_path":"g.txt"}}]}})" "\n";
  // Nothing waits between the writing and this call, so the listing itself has to take in the new
  // files. The id `a1` links the journal to `agent-a1.jsonl`: the label "Gauges" comes from the
  // first, "Read" and its path `g.txt` from the second.
  views = runs(hub);
  EXPECT_EQ(views[0].doing, "Gauges: Read g.txt");
  EXPECT_EQ(views[0].agents, 1u);

  fs::create_directories(session / "workflows");
  // This file carries the end: its `taskId` matches the launch, and its `totalToolCalls` of 5 is
  // the step count expected below, in place of the one call seen in the subagent's file.
  std::ofstream(session / "workflows" / "r1.json") << R"({"taskId":"w1","status":"completed","totalToolCalls":5})";
  auto changes = [&] { return std::ranges::count(sink_->lines(), "stream-changed " + stream_); };
  // Counted before the next listing, so that the notice raised when the end is recorded falls into
  // the difference checked below.
  auto before = changes();
  views = runs(hub);
  EXPECT_EQ(views[0].state, "completed");
  EXPECT_EQ(views[0].steps, 5u);
  // A second listing meets the same finished file. It must neither record the end again nor send
  // another notice.
  runs(hub);
  std::vector<qv_model::ToolResult> ends;
  for (const auto& result : records<qv_model::ToolResult>()) {
    // The opening words tell the end of the workflow from other tool results, such as those
    // recorded while the turn was still running.
    if (result.output && result.output->starts_with("The workflow ended: ")) ends.push_back(result);
  }
  ASSERT_EQ(ends.size(), 1u) << "the end is recorded once";
  // The late result carries the call id of the launch, which ties the end to it although the
  // launching turn is long over.
  EXPECT_EQ(ends[0].call_id, "call-w1");
  EXPECT_EQ(ends[0].status, "completed");
  EXPECT_EQ(ends[0].tool_name, "Workflow");
  EXPECT_EQ(ends[0].tool_kind, "other");
  EXPECT_EQ(changes() - before, 1);
  EXPECT_EQ(hub->runs().running_agents(stream_), 0u);

  // A new hub has only the record to go by. The end recorded above must keep it from taking up the
  // launch again.
  auto restarted = make_hub();
  EXPECT_TRUE(restarted->runs().followed(stream_)->lock()->empty()) << "an ended launch is not followed again";
}

TEST_F(LiveRuns, SubagentsStillAtWorkAfterTheirTurnAreTheBackgroundActivityUntilTheAuthorsNextTurn) {
  auto hub = make_process_hub();
  // Each turn leaves one subagent reading for ten minutes.
  for (int turn = 0; turn < 2; ++turn) ASSERT_TRUE(hub->turns().run_turn_as(stream_, "agents 600000", {}));
  // Both turns are over, so no turn is working, yet the subagent of the first turn still counts
  // beside that of the second.
  ActivityView view = hub->activity(stream_);
  EXPECT_EQ(view.state, "background");
  EXPECT_EQ(view.detail, "2 agents working");
  ASSERT_EQ(view.agents.size(), 2u);
  // The smaller of the two times is taken because the order of the list is not promised here.
  std::uint64_t first = std::min(view.agents[0]["startedMs"].get<std::uint64_t>(), view.agents[1]["startedMs"].get<std::uint64_t>());
  EXPECT_EQ(view.since_ms, first) << "since the earlier of the two started";
  EXPECT_EQ(view.turn, std::nullopt);

  start_and_hear(hub, "wait", "waiting");
  // A turn of the author's takes over the state, while the subagents stay in the list and go on
  // working.
  view = hub->activity(stream_);
  EXPECT_EQ(view.state, "working") << "the author's turn is what the agent does now";
  EXPECT_EQ(view.agents.size(), 2u) << "still listed";
  ASSERT_TRUE(hub->cancel(stream_));
  // Three ends are due: the two turns that left a subagent behind and the cancelled one.
  ASSERT_TRUE(sink_->wait_for_outcomes(3));
}

TEST_F(LiveRuns, AWorkflowStillAtWorkIsTheBackgroundActivityAlsoWhileTheAgentsOwnTurnRuns) {
  auto hub = make_hub();
  // With an hour of quiet time the agent's own turn cannot run out during the test, so it is
  // surely still there when the activity is read.
  hub->core().own_turn_quiet = std::chrono::hours(1);
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "workflow w1 survey r1", {}));
  ActivityView view = hub->activity(stream_);
  EXPECT_EQ(view.state, "background");
  EXPECT_EQ(view.detail, "1 workflow working");
  ASSERT_EQ(view.agents.size(), 1u);
  EXPECT_EQ(view.since_ms, view.agents[0]["startedMs"].get<std::uint64_t>());

  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "later 50 still surveying", {}));
  // The condition looks at the hub and not at the sink's lines: the own turn begins some time
  // after `run_turn_as` has returned.
  ASSERT_TRUE(sink_->wait_for([&](const auto&) { return hub->slots().own_turn(stream_); }));
  view = hub->activity(stream_);
  EXPECT_EQ(view.state, "background") << "an own turn does not hide the work beside it";
  EXPECT_EQ(view.detail, "1 workflow working");

  fs::path session = session_folder(hub);
  fs::create_directories(session / "workflows");
  std::ofstream(session / "workflows" / "r1.json") << R"({"taskId":"w1","status":"completed","totalToolCalls":5})";
  // No listing is asked for in between, so reading the activity must by itself notice that the
  // workflow has ended.
  view = hub->activity(stream_);
  EXPECT_EQ(view.state, "working") << "once the workflow has ended, the own turn is what shows";
  // The ended workflow stays in the list, told apart by its end time.
  EXPECT_FALSE(view.agents.at(0)["endedMs"].is_null());
  // The author's prompt ends the own turn, which would otherwise last the hour. That makes four
  // outcomes: the launching turn, the "later" turn, the own turn and this one.
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {}));
  ASSERT_TRUE(sink_->wait_for_outcomes(4));
  EXPECT_EQ(hub->activity(stream_).state, "idle");
}

TEST_F(LiveRuns, ALaunchOfAnEarlierRunIsFollowedAgainButNotCountedAsTheSessions) {
  {
    // The inner block destroys the first hub before the second one is made, so nothing but the
    // record passes between them.
    auto hub = make_hub();
    ASSERT_TRUE(hub->turns().run_turn_as(stream_, "workflow w1 survey r1", {}));
  }
  auto restarted = make_hub();
  EXPECT_TRUE(restarted->runs().live_runs(stream_, nullptr, false).empty()) << "nothing followed yet";
  EXPECT_EQ(restarted->runs().running_agents(stream_), 0u) << "no slot";
  // This call is what takes up the recorded launch: the same question to `live_runs` found nothing
  // before it.
  auto followed = restarted->runs().followed(stream_);
  {
    // The lock is held for this block only and is given back before the hub is asked for its live
    // runs again.
    auto list = followed->lock();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(list->front().restored);
    EXPECT_EQ(list->front().call_id, "call-w1");
  }
  EXPECT_TRUE(restarted->runs().live_runs(stream_, nullptr, false).empty())
      << "a restored workflow whose files were never found is not shown live";
  auto views = runs(restarted);
  ASSERT_EQ(views.size(), 1u) << "the recorded launch is still listed";
  // No end was ever recorded for the workflow, and the new hub does not see it live, so the
  // listing goes by its turn, which is over.
  EXPECT_EQ(views[0].state, "ended") << "its turn is over";
}

}  // namespace
}  // namespace qv_client_core
