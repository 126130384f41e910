// Turns the agent starts itself, when it speaks while no turn is under way.

#include <gtest/gtest.h>

#include <thread>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace qv_client_core {
namespace {

using namespace std::chrono_literals;
using testing::HubFixture;

class OwnTurns : public HubFixture {};

TEST_F(OwnTurns, WhatTheAgentSaysBetweenTurnsIsATurnOfItsOwnThatEndsAfterItsQuietTime) {
  auto hub = make_hub();
  // Long enough for the check at 500 ms to fall well inside the quiet time, and short enough for
  // the own turn to end by itself within the test.
  hub->core().own_turn_quiet = 1500ms;
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "later 100 the tests pass now", {}));
  // Waiting for the agent's words first makes the pause below count from them and not from the end
  // of the author's turn.
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) {
    return std::ranges::find(lines, "agent-delta 0 message the tests pass now") != lines.end();
  }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(hub->slots().own_turn(stream_)) << "a third of its quiet time after the agent's last word it still runs";
  // The one outcome is that of the author's turn, which ended before the agent spoke again.
  EXPECT_EQ(sink_->outcomes().size(), 1u);
  ASSERT_TRUE(sink_->wait_for_outcomes(2));

  auto starts = records<qv_model::TurnStart>();
  ASSERT_EQ(starts.size(), 2u);
  // The second start is the own turn's. Its id must come back in the message, the end and the
  // outcome below.
  const std::string own = starts[1].turn_id;
  EXPECT_TRUE(starts[1].resumed);
  EXPECT_EQ(records<qv_model::Prompt>().size(), 1u) << "an own turn has no prompt";
  auto said = records<qv_model::AgentMessage>();
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back().text, "the tests pass now");
  EXPECT_EQ(said.back().turn_id, own);
  auto ends = records<qv_model::TurnEnd>();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].turn_id, own);
  // Running out of quiet time counts as a normal end, with no error in the outcome.
  EXPECT_EQ(ends[1].stop_reason, "end_turn");
  TurnOutcome outcome = sink_->outcomes()[1];
  EXPECT_EQ(outcome.turn, own);
  EXPECT_EQ(outcome.stop_reason, "end_turn");
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_FALSE(hub->slots().own_turn(stream_));
  EXPECT_FALSE(hub->is_busy(stream_));
}

TEST_F(OwnTurns, AnAuthorsPromptMakesTheOwnTurnGiveWay) {
  auto hub = make_hub();
  // An hour of quiet time leaves giving way to the prompt as the only thing that can end the own
  // turn during the test.
  hub->core().own_turn_quiet = std::chrono::hours(1);
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "later 50 still at it", {}));
  ASSERT_TRUE(sink_->wait_for([&](const auto&) { return hub->slots().own_turn(stream_); }));
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {})) << "accepted while the agent's own turn runs";
  // Three outcomes in order: the "later" turn, the own turn that gives way, and the turn for
  // "hello".
  ASSERT_TRUE(sink_->wait_for_outcomes(3));
  auto outcomes = sink_->outcomes();
  // The own turn that gave way ends like a finished one, not like a cancelled one.
  EXPECT_EQ(outcomes[1].stop_reason, "end_turn");
  EXPECT_EQ(outcomes[2].error, std::nullopt);
  EXPECT_EQ(records<qv_model::Prompt>().back().text, "hello");
}

TEST_F(OwnTurns, AMessageSentWhileAnOwnTurnIsStillToldRunsOnceItsEndIsHeard) {
  auto hub = make_hub();
  hub->core().own_turn_quiet = 1500ms;
  ASSERT_TRUE(hub->turns().run_turn_as(stream_, "later 50 done at last", {}));
  ASSERT_TRUE(sink_->wait_for([&](const auto&) { return hub->slots().own_turn(stream_); }));
  // Asked for only once the own turn is running, so that it is this turn's end that is held and
  // not the end of the author's turn before it.
  sink_->hold_next_end();
  // From here the own turn is over, but the sink has not let go of its end: the narrow moment this
  // test is about.
  ASSERT_TRUE(sink_->wait_until_held());
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {}));
  EXPECT_EQ(hub->queued(stream_), std::vector<std::string>{"hello"}) << "left to the own turn's thread";
  // The two starts are the "later" turn and the own turn; "hello" has not begun while the end is
  // held.
  EXPECT_EQ(records<qv_model::TurnStart>().size(), 2u);
  sink_->release();
  ASSERT_TRUE(sink_->wait_for_outcomes(3));

  auto starts = records<qv_model::TurnStart>();
  ASSERT_EQ(starts.size(), 3u);
  auto outcomes = sink_->outcomes();
  // Started too early, the queued turn could have its news heard before the end of the turn it
  // follows.
  EXPECT_EQ(outcomes[1].turn, starts[1].turn_id) << "the own turn's end is heard first";
  EXPECT_EQ(outcomes[2].turn, starts[2].turn_id);
  EXPECT_EQ(outcomes[2].error, std::nullopt);
  EXPECT_EQ(records<qv_model::Prompt>().back().text, "hello");
}

}  // namespace
}  // namespace qv_client_core
