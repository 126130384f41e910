// Follow-ups while the agent works: steered into the running turn, queued
// for the next one, or a turn of their own.

#include <gtest/gtest.h>

#include <future>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core {
namespace {

using testing::HubFixture;

// Sends messages to a hub whose stream is idle, busy, or between two turns, and checks whether
// each one starts a turn, waits in the queue or is refused. Turns run on threads of their own, so
// a test waits on sink_ for text or outcomes before it reads the records. Prompts such as "wait"
// and "hang" keep the scripted agent in its turn until the test cancels it.
class HubFollowUps : public HubFixture {};

// Needs no hub, since the shown text is made from the queued message alone.
TEST(HubQueued, AQueuedFollowUpShowsTheNamesOfItsFiles) {
  struct Case {
    Queued queued;
    std::string shown;
  };
  // Without files the prompt stands by itself; with them the names follow in brackets, joined by
  // commas.
  const Case cases[] = {
      {{.prompt = "fix it"}, "fix it"},
      {{.prompt = "fix it", .attachments = {{.name = "a.png", .data = ""}, {.name = "b.txt", .data = ""}}},
       "fix it [attached: a.png, b.txt]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.queued.shown(), c.shown);
}

TEST_F(HubFollowUps, AnIdleStreamStartsATurnAndABlankOneIsRefused) {
  auto hub = make_hub();
  std::size_t before = event_count();
  auto blank = AgentHub::follow_up_with(hub, stream_, " \n ", {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "prompt is empty");
  EXPECT_EQ(event_count(), before);

  // The white space around the prompt is dropped, so "hello" is what gets recorded.
  auto started = AgentHub::follow_up_with(hub, stream_, "  hello ", {});
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(*started, FollowUp::started);
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(records<qv_model::Prompt>().back().text, "hello");
  EXPECT_EQ(hub->queued(stream_), std::vector<std::string>{});
}

TEST_F(HubFollowUps, AFileTheRunningTurnCannotTakeIsRefusedAndNothingIsKept) {
  auto hub = make_hub();
  start_and_hear(hub, "wait", "waiting");
  std::size_t before = event_count();
  // The attachment's data is not valid base64, so the message is refused as a whole and its text
  // is not queued without the file.
  auto refused = AgentHub::follow_up_with(hub, stream_, "look", {{.name = "x.png", .mime = "image/png", .data = "not base64"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "attachment: x.png could not be read");
  EXPECT_EQ(event_count(), before);
  EXPECT_EQ(hub->queued(stream_), std::vector<std::string>{});
  // The waiting turn would not end by itself; its outcome is awaited so that it is over before the
  // test is.
  ASSERT_TRUE(hub->cancel(stream_));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
}

TEST_F(HubFollowUps, AFollowUpTheAgentCannotTakeWaitsAndRunsAsTheNextTurn) {
  auto hub = make_hub();
  // The agent reads nothing more: the steering gets no answer until the agent is gone.
  start_and_hear(hub, "hang", "almost done");
  // Runs on another thread because the call blocks until the agent answers or is gone, and
  // cancelling has to happen meanwhile. The lambda borrows the test's locals, and get() below
  // waits for it while they still exist.
  auto follow_up = std::async(std::launch::async, [&] { return AgentHub::follow_up_with(hub, stream_, "fix it", {}); });
  ASSERT_TRUE(hub->cancel(stream_));  // the agent is killed once the grace is over
  auto queued = follow_up.get();
  ASSERT_TRUE(queued) << queued.error().text();
  EXPECT_EQ(*queued, FollowUp::queued);

  // Two outcomes are awaited though the test starts one turn: the queued message runs without a
  // further call once the cancelled turn has ended.
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  EXPECT_EQ(sink_->outcomes().front().stop_reason, "cancelled");
  auto prompts = records<qv_model::Prompt>();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].text, "fix it");
  // The message became the prompt of a turn of its own and was not steered into the first.
  EXPECT_FALSE(prompts[1].steered);
  EXPECT_EQ(hub->queued(stream_), std::vector<std::string>{});
}

TEST_F(HubFollowUps, AMessageSentWhileTheTurnBeforeIsStillToldRunsNextOnThatTurnsThread) {
  struct Case {
    std::string sent;
    bool dropped;       // the author takes it out of the queue again
    std::string ran;    // the second turn's prompt
  };
  const Case cases[] = {
      {"second", false, "second"},
      {"dropped", true, "again"},
  };
  auto hub = make_hub();
  // The number of outcomes heard in earlier rounds. It is the offset for the counts below, because
  // the hub, the stream and the sink are shared by both cases.
  std::size_t told = 0;
  for (const Case& c : cases) {
    // Set before the turn starts, so that its end cannot slip past before the hold is in place.
    sink_->hold_next_end();
    ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "first", {}));
    ASSERT_TRUE(sink_->wait_until_held());
    // The first turn's end is recorded and its slot free; only the window has not heard it.
    ASSERT_TRUE(AgentHub::start_turn(hub, stream_, c.sent, {})) << c.sent;
    EXPECT_EQ(hub->queued(stream_), std::vector<std::string>{c.sent}) << "handed to the first turn's thread";
    auto refused = AgentHub::start_turn(hub, stream_, "third", {});
    ASSERT_FALSE(refused) << "the handed turn keeps the stream busy";
    EXPECT_EQ(refused.error().text(), "the agent is already working on this stream");
    AgentHub::continue_queued(hub, stream_);  // as the window does when it hears of a turn's end
    EXPECT_EQ(hub->queued(stream_), std::vector<std::string>{c.sent}) << "left to the thread that tells the end";
    if (c.dropped) {
      // Dropping the handed message also frees the stream, which is what allows another turn to be
      // started after the release.
      hub->drop_queued(stream_);
      EXPECT_FALSE(hub->is_busy(stream_)) << "nothing is coming any more";
    }
    // One start for each outcome told so far and one for the held turn: 1 in the first round, 3 in
    // the second.
    std::size_t started = records<qv_model::TurnStart>().size();
    EXPECT_EQ(started, told + 1) << "nothing of the second turn begins while the first is told";
    sink_->release();
    if (c.dropped) {
      ASSERT_TRUE(AgentHub::start_turn(hub, stream_, c.ran, {}));
    }
    ASSERT_TRUE(sink_->wait_for_outcomes(told + 2)) << c.sent;

    auto starts = records<qv_model::TurnStart>();
    auto prompts = records<qv_model::Prompt>();
    ASSERT_EQ(starts.size(), started + 1);
    EXPECT_EQ(prompts.back().text, c.ran);
    auto outcomes = sink_->outcomes();
    // In the second round told is 2 and started is 3, so the outcomes at 2 and 3 are matched with
    // the starts at 2 and 3.
    EXPECT_EQ(outcomes[told].turn, starts[started - 1].turn_id) << "the first turn's end is heard first";
    EXPECT_EQ(outcomes[told + 1].turn, starts[started].turn_id);
    EXPECT_EQ(hub->queued(stream_), std::vector<std::string>{});
    told += 2;
  }
}

TEST_F(HubFollowUps, AnswersAreRecordedReportedAndSentAsTheNextMessage) {
  auto hub = make_hub();
  // Recorded directly, so a question is open without an agent having run, and the first line in
  // the sink comes from the answers.
  qv_model::AgentQuestion posted{.op = "posted", .turn_id = "t1", .questions = {{.id = "q1", .text = "Which port?"}}};
  ASSERT_TRUE(engine_->lock()->record(stream_, posted, TxnId::new_(), 1500));
  std::size_t before = event_count();
  // An id that was never asked refuses the call before anything is recorded or reported.
  auto refused = AgentHub::answer_questions(hub, stream_, {{"q9", "8080"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the agent asked no question q9 here");
  EXPECT_EQ(event_count(), before);
  EXPECT_TRUE(sink_->lines().empty());

  auto sent = AgentHub::answer_questions(hub, stream_, {{"q1", " 8080 "}});
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent, FollowUp::started);
  // Read before waiting for the turn: the report has been made by the time the call returns, ahead
  // of anything the new turn sends.
  EXPECT_EQ(sink_->lines().front(), "stream-changed " + stream_) << "reported once the answers are recorded";
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  // The message repeats each question with its id, so the agent can match the answer, which is
  // trimmed from " 8080 " to "8080".
  EXPECT_EQ(records<qv_model::Prompt>().back().text,
            "My answers to the questions you posted:\n\nQ (q1): Which port?\nA: 8080");
}

}  // namespace
}  // namespace qv_client_core
