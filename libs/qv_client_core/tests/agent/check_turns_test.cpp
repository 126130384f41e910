// Check turns: a check carried out by the stream's agent in one turn, which
// ends with the agent's verdict or with a failing one recorded for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/land/direct.hpp"
#include "qv_client_core/land/resolution.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;

class CheckTurns : public testing::HubFixture {
 protected:
  // The stream's head, whose policy has the one check "tests" with these instructions.
  review::CheckRun run_with(const std::string& instructions) {
    std::string policy = "[[check]]\nname = \"tests\"\ninstructions = '" + instructions + "'\n";
    BranchHead head{.branch = "feature", .target = "main", .head = "c0ffee", .base = "b", .head_tree = "t1",
                    .base_tree = "t0", .fingerprint = "fp", .policy = policy};
    auto engine = engine_->lock();
    if (!engine->record(stream_, head, TxnId::new_(), 2000)) throw std::runtime_error("head not recorded");
    auto run = review::check_run(*engine, stream_, "tests");
    if (!run) throw std::runtime_error(run.error().text());
    return std::move(*run);
  }
  // The agent's call of the report tool waits to be allowed: the report is
  // recorded then, as the tool server will record it.
  void report_when_asked(AgentHub& hub, const std::string& verdict, const std::string& check = "tests") {
    ASSERT_TRUE(sink_->wait_for_permission());
    ASSERT_TRUE(review::record_report(*engine_->lock(), stream_, check, {.verdict = verdict, .summary = "all green"}, now_ms()));
    hub.answer_permission(sink_->permissions().front()["id"], "allow");
  }
};

TEST_F(CheckTurns, TheAgentsReportIsTheChecksOnlyVerdictForTheTurn) {
  auto hub = make_hub();
  review::CheckRun run = run_with("fake verdict pass \"all green\".");
  ASSERT_TRUE(AgentHub::start_check(hub, stream_, run, land::check_ends()));
  report_when_asked(*hub, "pass");
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  TurnOutcome outcome = sink_->outcomes().front();
  EXPECT_EQ(outcome.error, std::nullopt);

  auto results = records<GateResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].verdict, "pass");
  EXPECT_EQ(results[0].turn_id, outcome.turn);
  // The turn was prompted with the run's prompt and names the check it ran.
  auto prompts = records<Prompt>();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].check, "tests");
  EXPECT_EQ(prompts[0].text, review::check_prompt(*engine_->lock(), stream_, run));
  EXPECT_EQ(prompts[0].context, std::nullopt);
}

TEST_F(CheckTurns, ATurnThatEndsWithoutAReportFailsTheCheckSayingWhy) {
  struct Case {
    std::string instructions;
    std::string reason;  // empty: the turn's own error
  };
  const Case cases[] = {
      {"Look at the tests.", "its agent ended the turn without a verdict"},
      {"fake verdict crash.", ""},
  };
  for (const Case& c : cases) {
    auto hub = make_hub();
    std::size_t before = records<GateResult>().size();
    review::CheckRun run = run_with(c.instructions);
    auto outcome = hub->run_check(stream_, run, land::check_ends());
    ASSERT_TRUE(outcome) << outcome.error().text();
    std::string reason = c.reason.empty() ? outcome->error.value_or("no error") : c.reason;
    EXPECT_EQ(c.reason.empty(), outcome->error.has_value()) << c.instructions;

    auto results = records<GateResult>();
    ASSERT_EQ(results.size(), before + 1) << c.instructions;
    EXPECT_EQ(results.back(), (GateResult{.gate = "tests", .head = "c0ffee", .verdict = "fail",
                                          .summary = "The check did not report: " + reason + ".",
                                          .turn_id = outcome->turn}));
  }
}

TEST_F(CheckTurns, ABusyStreamRefusesACheckAndAFailedRunIsToldAsTheChecks) {
  auto hub = make_hub();
  start_and_hear(hub, "wait", "waiting");
  review::CheckRun run = run_with("Look.");
  auto refused = AgentHub::start_check(hub, stream_, run, land::check_ends());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the agent is already working on this stream");
  ASSERT_TRUE(hub->cancel(stream_));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));

  // A check under way keeps its stream busy for another check and for the author.
  ASSERT_TRUE(AgentHub::start_check(hub, stream_, run_with("fake verdict pass."), land::check_ends()));
  ASSERT_TRUE(sink_->wait_for_permission());
  EXPECT_TRUE(hub->is_busy(stream_));
  EXPECT_EQ(AgentHub::start_check(hub, stream_, run, land::check_ends()).error().text(), "the agent is already working on this stream");
  EXPECT_EQ(AgentHub::start_turn(hub, stream_, "hello", {}).error().text(), "the agent is already working on this stream");
  hub->answer_permission(sink_->permissions().front()["id"], "reject");
  ASSERT_TRUE(sink_->wait_for_outcomes(2));

  ASSERT_TRUE(AgentHub::start_check(hub, "not-a-stream", run, land::check_ends()));
  ASSERT_TRUE(sink_->wait_for_outcomes(3));
  EXPECT_EQ(sink_->outcomes().back().error, "check tests could not run: unknown stream not-a-stream");
  EXPECT_EQ(sink_->outcomes().back().turn, "");
}

TEST_F(CheckTurns, AStopWhileTheChecksOwnAgentStartsEndsTheCheckThen) {
  // The agent never answers its handshake; the start limit would end it only much later.
  const std::filesystem::path child_file = folder_.path() / "child.pid";
  auto hub = make_stub_hub({{"STUB_INIT_HANG", "1"}, {"STUB_CHILD_PID", child_file.string()}});
  hub->set_start_limit(std::chrono::seconds(5));
  ASSERT_TRUE(AgentHub::start_check(hub, stream_, run_with("Look."), land::check_ends()));
  for (int tries = 0; tries < 250 && !std::filesystem::exists(child_file); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(child_file));

  EXPECT_TRUE(hub->is_busy(stream_));
  EXPECT_EQ(hub->activity(stream_).detail, "Starting the agent");
  ASSERT_TRUE(hub->cancel(stream_));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes().front().stop_reason, "cancelled");
  EXPECT_EQ(sink_->outcomes().front().error, std::nullopt);
  EXPECT_FALSE(hub->is_busy(stream_));
}

TEST_F(CheckTurns, AResolutionReportedInTheTurnIsCheckedInTheCheckout) {
  // The agent claims a resolution but committed the markers.
  qv_testing::git(repo_, {"switch", "-q", "-c", "feature"});
  qv_testing::write_file(repo_ / "notes.txt", "<<<<<<< HEAD\nzero\n=======\none\n>>>>>>> feature\n");
  qv_testing::git(repo_, {"add", "-A"});
  qv_testing::git(repo_, {"commit", "-q", "-m", "resolve"});
  review::CheckRun run = run_with("Look.");
  {
    auto engine = engine_->lock();
    auto made = review::resolve_run(*engine, stream_, {"notes.txt"});
    ASSERT_TRUE(made) << made.error().text();
    run = std::move(*made);
    run.note = "fake verdict pass \"all green\".";
    ASSERT_TRUE(land::wait_to_resolve(*engine, stream_, {.files = {"notes.txt"}}));
    ASSERT_TRUE(land::set_requeue(*engine, stream_, true));
  }
  auto hub = make_hub();
  ASSERT_TRUE(AgentHub::start_check(hub, stream_, run, land::check_ends()));
  report_when_asked(*hub, "pass", "conflicts");
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  TurnOutcome outcome = sink_->outcomes().front();
  // The look at the checkout follows the turn's end, and says so as a change of the stream.
  ASSERT_TRUE(sink_->wait_for([&](const std::vector<std::string>& lines) {
    auto ended = std::ranges::find_if(lines, [](const std::string& line) { return line.starts_with("turn-finished "); });
    return ended != lines.end() && std::find(ended, lines.end(), "stream-changed " + stream_) != lines.end();
  }));
  // The check's thread is done with the stream before the test lets the program's statics go.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       hub->is_busy(stream_) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(hub->is_busy(stream_));

  auto results = records<GateResult>();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1], (GateResult{.gate = "conflicts", .head = "c0ffee", .verdict = "fail",
                                    .summary = "Its agent reported the conflicts resolved, but conflict markers are "
                                               "left in notes.txt; it needs you.",
                                    .turn_id = outcome.turn}));
  auto engine = engine_->lock();
  EXPECT_FALSE(land::requeue(*engine, stream_));
  EXPECT_EQ(review::resolving(*engine, stream_), std::nullopt);
}

}  // namespace
}  // namespace qv_client_core
