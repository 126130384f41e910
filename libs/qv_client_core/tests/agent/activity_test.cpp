// What a stream's agent is doing now, as the stream page polls for it.

#include <gtest/gtest.h>

#include "agent/hub_fixture.hpp"
#include "background/process_fixture.hpp"
#include "qv_client_core/background/kept.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/continuing.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace qv_client_core {
namespace {

using testing::HubFixture;

// Puts a stream into one situation at a time and compares the activity view the hub gives for it:
// a running turn, an open tool call, a summary being written, a process left behind, or a pending
// check. The situations are made through the hub, the engine's records and real processes, and the
// view is asked for afterwards. The tests also fix which situation wins when two hold at once.
// Turns run in the background, so a test waits for the sink to hear something before it looks, and
// cancels the turn before starting another. Two plain tests at the end cover the wording of counts
// and the reading of a log's last lines.
class HubActivity : public HubFixture {
 protected:
  // Cancels the running turn, the `count`th to end.
  void stop(const std::shared_ptr<AgentHub>& hub, std::size_t count) {
    // Cancelling only asks the turn to stop. The wait for its outcome keeps the next turn from
    // starting while this one is still ending.
    ASSERT_TRUE(hub->cancel(stream_));
    ASSERT_TRUE(sink_->wait_for_outcomes(count));
  }
};

TEST_F(HubActivity, AStreamWithNothingRunningIsIdleWithEveryKeyInItsPlace) {
  auto hub = make_hub();
  // An ordered_json keeps its keys in the order written and compares them in that order, so a key
  // that moves fails the test just as a missing one does.
  const auto idle = nlohmann::ordered_json::parse(
      R"({"state":"idle","detail":null,"sinceMs":null,"heardMs":null,"log":null,"tail":[],"wakeMs":null,"turn":null,"agents":[]})");
  EXPECT_EQ(hub->activity(stream_).to_json(), idle);
  EXPECT_EQ(hub->activity("not-a-stream").to_json(), idle);
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "hello", {}));
  EXPECT_EQ(hub->activity(stream_).to_json(), idle) << "a finished turn leaves the agent idle";
}

TEST_F(HubActivity, ARunningTurnIsWorkingAndAnOpenCallShowsAsTheTool) {
  struct Case {
    std::string prompt, said;
    std::string state;
    std::optional<std::string> detail;
  };
  // The first prompt leaves a turn that has spoken but has no call open, so there is no detail.
  // The second leaves a call open, whose title becomes the detail.
  const Case cases[] = {
      {"wait", "waiting", "working", std::nullopt},
      {"idle call Reading the docs", "idling", "tool", "Reading the docs"},
  };
  auto hub = make_hub();
  std::size_t ended = 0;
  for (const Case& c : cases) {
    start_and_hear(hub, c.prompt, c.said);
    // The call is announced after the agent's first words.
    if (c.detail) ASSERT_TRUE(sink_->wait_for([&](const auto&) { return !records<qv_model::ToolCall>().empty(); }));
    // Both rows run in the same stream, so the last TurnStart recorded belongs to the turn just
    // started.
    auto started = records<qv_model::TurnStart>().back().turn_id;
    ActivityView view = hub->activity(stream_);
    EXPECT_EQ(view.state, c.state) << c.prompt;
    EXPECT_EQ(view.detail, c.detail) << c.prompt;
    EXPECT_EQ(view.turn, started) << c.prompt;
    ASSERT_TRUE(view.since_ms && view.heard_ms) << c.prompt;
    EXPECT_GE(*view.heard_ms, *view.since_ms) << "the agent spoke during the turn";
    EXPECT_EQ(view.log, std::nullopt);
    // The number is the total of outcomes so far, 1 after the first row and 2 after the second. A
    // constant 1 would be met at once in the second row.
    stop(hub, ++ended);
  }
}

TEST_F(HubActivity, AStepSummaryBeingWrittenComesFirst) {
  auto hub = make_hub();
  // No turn is running, so the summary alone makes the stream working. It stays so until
  // end_preparing is called for the same stream.
  hub->continuing().begin_preparing(stream_, "Parse the headers");
  ActivityView view = hub->activity(stream_);
  EXPECT_EQ(view.state, "working");
  EXPECT_EQ(view.detail, "Summarizing “Parse the headers” for this step");
  hub->continuing().end_preparing(stream_);
  EXPECT_EQ(hub->activity(stream_).state, "idle");
}

TEST_F(HubActivity, WithNoTurnAProcessTheAgentLeftRunningShowsAsBackgroundWithItsLog) {
  testing::write_file(repo_ / "dev.log", "starting\nlistening on 8080\n");
  // The trailing "true" keeps the shell from replacing itself with sleep, so the process behind
  // this pid keeps the command line that names the log. As sleep prints nothing, the log stays at
  // the two lines written above.
  auto server = background::testing::start("sh", {"-c", "sleep 600 >> " + (repo_ / "dev.log").string() + "; true"});
  auto pid = static_cast<std::uint32_t>(server.pid());
  // The command and the start stamp are read from the live process, so the record describes the
  // very process that holds this pid.
  background::BackgroundTask task{.pid = pid,
                                  .command = background::command_of(background::os::args(pid)),
                                  .since_ms = 1234,
                                  .turn = "t1",
                                  .started = background::os::start_stamp(pid)};
  // The task has to be in the store before the hub resumes, because this new hub did not start the
  // process and learns of it from there.
  ASSERT_TRUE(background::keep_background(*engine_->lock(), stream_, {task}));
  auto hub = make_hub();
  AgentHub::resume_background(hub);
  ActivityView view = hub->activity(stream_);
  EXPECT_EQ(view.state, "background");
  EXPECT_EQ(view.detail, task.command);
  EXPECT_EQ(view.since_ms, 1234u);
  EXPECT_EQ(view.turn, "t1");
  EXPECT_EQ(view.log, (repo_ / "dev.log").string());
  EXPECT_EQ(view.tail, (std::vector<std::string>{"starting", "listening on 8080"}));
  hub->continuing().begin_preparing(stream_, "Next");
  EXPECT_EQ(hub->activity(stream_).state, "working") << "a step summary being written comes before it";
  hub->continuing().end_preparing(stream_);
  // The stream is removed before the wait below, which returns once the shell has ended. Left to
  // itself, the shell would wait ten minutes for its sleep.
  ASSERT_TRUE(hub->remove_stream(stream_));
  (void)server.wait();
}

TEST_F(HubActivity, APendingCheckArmsTheAgentForItsEarliestLookAgain) {
  const std::string policy =
      "[[check]]\nname = \"tests\"\ninstructions = 'Run them.'\n"
      "[[check]]\nname = \"lint\"\ninstructions = 'Lint it.'\n"
      "[land]\nskill = \"ship\"\n";
  struct Report {
    std::string check, verdict;
    std::uint64_t minutes = 10;    // until the next look, for a pending one
    std::uint64_t minutes_ago = 0;  // when it was reported
  };
  struct Case {
    std::string what;
    std::vector<Report> reports;
    bool landed = false;
    std::optional<std::size_t> armed;  // the report whose check is looked at next
  };
  // The index in armed points into the row's own reports. In the third row the check was reported
  // 10 minutes ago with a look after 1, so it fell due 9 minutes ago and no longer arms the agent.
  // The last row has a look still ahead, but landing the stream cancels it.
  const Case cases[] = {
      {"the sooner of two pending checks", {{"tests", "pending", 10}, {"lint", "pending", 5}}, false, 1},
      {"a pending landing after the checks", {{"tests", "pending", 10}, {"landing", "pending", 3}}, false, 1},
      {"a pending check already due again", {{"tests", "pending", 1, 10}, {"lint", "pass"}}, false, std::nullopt},
      {"a landed stream", {{"tests", "pending", 10}}, true, std::nullopt},
  };
  auto hub = make_hub();
  for (const Case& c : cases) {
    // Each row gets a stream of its own, so reports and landings from earlier rows cannot change
    // which look comes first.
    std::string stream = engine_->lock()->create_stream("", repo_.string(), 1000)->id;
    qv_model::BranchHead head{.branch = "feature", .target = "main", .head = "c0ffee", .base = "b", .head_tree = "t1",
                              .base_tree = "t0", .fingerprint = "fp", .policy = policy};
    ASSERT_TRUE(engine_->lock()->record(stream, head, TxnId::new_(), 2000));
    std::vector<qv_model::GateResult> reported;
    for (const Report& report : c.reports) {
      auto recorded = review::record_report(*engine_->lock(), 
          stream, report.check, {.verdict = report.verdict, .recheck_after_minutes = report.minutes},
          now_ms() - report.minutes_ago * 60'000);
      ASSERT_TRUE(recorded) << c.what << ": " << recorded.error().text();
      reported.push_back(*recorded);
    }
    if (c.landed) {
      // The commit has the same sha as the head recorded above and is marked as merged, which
      // together make this a landed stream.
      qv_model::CommitObserved merged{.sha = "c0ffee", .subject = "Ship it", .relation = "merged"};
      ASSERT_TRUE(engine_->lock()->record(stream, merged, TxnId::new_(), 3000));
    }
    ActivityView view = hub->activity(stream);
    if (!c.armed) {
      EXPECT_EQ(view.state, "idle") << c.what;
      EXPECT_EQ(view.wake_ms, std::nullopt) << c.what;
      continue;
    }
    const qv_model::GateResult& next = reported[*c.armed];
    EXPECT_EQ(view.state, "armed") << c.what;
    EXPECT_EQ(view.detail, "Its agent looks at the check “" + next.gate + "” again.") << c.what;
    // The expected time is taken from the recorded result and not worked out again, since now_ms
    // has moved on since the report.
    EXPECT_EQ(view.wake_ms, next.recheck_ms) << c.what;
  }
}

TEST(HubActivityCount, TheRunsStillWorkingAreCountedByKind) {
  struct Case {
    std::size_t agents, workflows;
    std::string line;
  };
  // A kind with a count of 0 is left out along with the "and", and each kind takes its plural from
  // its own count.
  const Case cases[] = {
      {1, 0, "1 agent working"},
      {3, 0, "3 agents working"},
      {0, 1, "1 workflow working"},
      {2, 1, "2 agents and 1 workflow working"},
      {1, 2, "1 agent and 2 workflows working"},
  };
  for (const Case& c : cases) EXPECT_EQ(agent::working_runs(c.agents, c.workflows), c.line);
}

TEST(HubTailed, ACommandThatWritesToAFileShowsItsLastLines) {
  qv_testing::TempDir folder;
  testing::write_file(folder.path() / "build.log", "one\ntwo\nthree\nfour\nfive\nsix\n");
  auto log = agent::tailed("make test > build.log", folder.path());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->first, (folder.path() / "build.log").string());
  // Six lines were written and the last five are kept, oldest first, so "one" is dropped. The
  // relative name in the command is resolved against the folder passed in.
  EXPECT_EQ(log->second, (std::vector<std::string>{"two", "three", "four", "five", "six"}));
  // Without a redirection to a file there is no log to show, and the answer is empty.
  EXPECT_EQ(agent::tailed("make test", folder.path()), std::nullopt);
}

}  // namespace
}  // namespace qv_client_core
