// The merge-queue service: which queued streams a pass moves along, own ones
// before the teammates' it helps with; what it tells the window; and how
// wakes during a pass lead to one more pass a gap later.

#include "qv_client_core/queue_service/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "agent/recording_sink.hpp"
#include "engine/store_reads.hpp"
#include "land/queue/queue_team.hpp"
#include "qv_client_core/account/account.hpp"
#include "qv_client_core/queue_service/help.hpp"

namespace qv_client_core::queue_service {
namespace {

using qv_client_core::testing::RecordingSink;
using land::queue::testing::QueueConflict;
using land::queue::testing::QueueTeam;

// Moves nothing: notes which streams it was asked to move and answers `step` for each.
struct Recorder {
  std::vector<std::string> asked;
  engine::sync::SyncResult<land::queue::QueueStep> step =
      land::queue::QueueStep::deferred("bo's computer holds the builder's lease");
  std::function<void()> each;

  Advance advance() {
    return [this](qv_model::Locked<Engine>&, std::string_view stream) {
      asked.emplace_back(stream);
      if (each) each();
      return step;
    };
  }
};

TEST(QueueService, MovesOwnQueuedStreamsAndTheTeammatesItHelpsWith) {
  QueueTeam h;
  const std::string own = h.stream();
  h.enqueued(own);
  h.stream();  // never queued
  const std::string landed = h.stream();
  h.enqueued(landed);
  h.lands(landed);  // its last queue event still reads as queued
  const std::string mates = h.mates();
  h.mates(std::nullopt, true);     // judged under bo's own policy
  h.mates("git:elsewhere");        // no checkout of its project here
  ASSERT_TRUE(h.w.engine().lock()->log(mates)) << "ada follows bo's streams";

  struct Step {
    const char* name;
    std::function<void()> happens;
    std::vector<std::string> moved;
  };
  const std::vector<Step> steps{
      {"helping and signed in", [] {}, {own, mates}},
      {"help switched off", [&] { ASSERT_TRUE(queue_service::set_helps_queue(*h.w.engine().lock(), false)); }, {own}},
      {"helping again", [&] { ASSERT_TRUE(queue_service::set_helps_queue(*h.w.engine().lock(), true)); }, {own, mates}},
      {"signed out", [&] { ASSERT_TRUE(account::sign_out(h.w.shared(), "me")); }, {own}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.happens();
    Recorder recorder;
    RecordingSink sink;
    pass(h.w.engine(), sink, recorder.advance());
    EXPECT_EQ(recorder.asked, step.moved);
    EXPECT_EQ(sink.lines(), std::vector<std::string>{}) << "nothing changed";
  }
}

TEST(QueueService, TellsTheWindowOfTheStreamsAPassChanged) {
  QueueTeam h;
  const std::string stream = h.stream();
  h.enqueued(stream);
  const std::string changed = "stream-changed " + stream;
  struct Case {
    const char* name;
    engine::sync::SyncResult<land::queue::QueueStep> step;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"not in the listing", land::queue::QueueStep::idle(), {}},
      {"waiting for another computer", land::queue::QueueStep::deferred("bo's computer builds it"), {}},
      {"a candidate built", land::queue::QueueStep::built("c0ffee"), {changed}},
      {"green", land::queue::QueueStep::green(), {changed}},
      {"landed", land::queue::QueueStep::landed("c0ffee"), {changed}},
      {"out of the queue", land::queue::QueueStep::left("Check tests failed."), {changed}},
      {"the team server away", std::unexpected(engine::sync::SyncError::unreachable("connection refused")), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder{.step = c.step};
    RecordingSink sink;
    pass(h.w.engine(), sink, recorder.advance());
    EXPECT_EQ(recorder.asked, std::vector<std::string>{stream});
    EXPECT_EQ(sink.lines(), c.lines);
  }

  // Leaving with a conflict, it is adopted and told once, and no longer moved.
  h.leaves(stream, QueueConflict{.files = {"notes.txt"}});
  for (const auto& lines : {std::vector<std::string>{changed}, std::vector<std::string>{}}) {
    Recorder recorder;
    RecordingSink sink;
    pass(h.w.engine(), sink, recorder.advance());
    EXPECT_EQ(recorder.asked, std::vector<std::string>{});
    EXPECT_EQ(sink.lines(), lines);
  }
}

TEST(QueueService, WakesDuringAPassGiveOneMorePassAGapAfterTheFirstBegan) {
  QueueTeam h;
  const std::string stream = h.stream();
  h.enqueued(stream);
  auto [first, receiver] = engine::wake::channel();
  std::optional<engine::wake::Waker> waker(std::move(first));
  std::vector<std::chrono::steady_clock::time_point> passes;
  Recorder recorder;
  recorder.each = [&] {
    passes.push_back(std::chrono::steady_clock::now());
    if (passes.size() == 1) {
      for (int i = 0; i < 10; ++i) waker->wake();
    } else {
      // Wakes still queued would give a third pass before the closed channel ends the thread.
      waker.reset();
    }
  };
  const auto began = std::chrono::steady_clock::now();
  RecordingSink sink;
  run(h.w.engine(), sink, receiver, recorder.advance());
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_GE(passes[1] - began, kQueueGap);

  auto [refused, unused] = engine::wake::channel();
  auto service = QueueService::spawned(std::move(refused), false);
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error(), "spawn queue thread");
}

TEST(QueueService, WithNothingQueuedItsPeriodsReadNothingUntilAStreamIsQueued) {
  QueueTeam h;
  const std::string stream = h.stream();
  auto [first, receiver] = engine::wake::channel();
  std::optional<engine::wake::Waker> waker(std::move(first));
  std::promise<void> asked;
  Recorder recorder;
  recorder.each = [&, once = false]() mutable {
    if (!std::exchange(once, true)) asked.set_value();
  };
  RecordingSink sink;
  std::thread loop([&, receiver = std::move(receiver)]() mutable {
    run(h.w.engine(), sink, receiver, recorder.advance(), std::chrono::milliseconds(20), std::chrono::milliseconds(20));
  });
  EXPECT_TRUE(qv_client_core::testing::store_left_unread(h.w.engine(), std::chrono::milliseconds(100), std::chrono::milliseconds(500)));

  // Queued without a wake: the next period sees the stored change and moves it.
  h.enqueued(stream);
  EXPECT_EQ(asked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  waker.reset();
  loop.join();
  EXPECT_EQ(recorder.asked.front(), stream);
}

}  // namespace
}  // namespace qv_client_core::queue_service
