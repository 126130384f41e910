// The thread "notices": changes gathered into one event per batch, streams in
// id order, and each change told once.

#include "notices.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"
#include "recording_emitter.hpp"

namespace quorvell::notices {
namespace {

using namespace qv_model::payload;
using testing::RecordingEmitter;

// Later than any start of the notifier, so that every turn counts as new.
const std::uint64_t kLater = qv_client_core::now_ms() + 3'600'000;

class WatchNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_shared<qv_model::Locked<qv_client_core::Engine>>(
        "engine lock",
        qv_client_core::Engine(qv_testing::open_store(folder_.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
  }

  std::string new_stream(const std::string& title) {
    auto made = engine_->lock()->new_stream(title, std::nullopt, std::nullopt, std::nullopt, 100);
    EXPECT_TRUE(made);
    return made ? made->id : std::string();
  }
  // A turn of the stream's agent that finished with `said` as its last words.
  void finish_turn(const std::string& stream, const std::string& turn, const std::string& said) {
    auto engine = engine_->lock();
    auto txn = qv_model::TxnId::new_();
    ASSERT_TRUE(engine->record(stream, Prompt{.turn_id = turn, .text = "go"}, txn, kLater));
    ASSERT_TRUE(engine->record(stream, AgentMessage{.turn_id = turn, .text = said}, txn, kLater));
    ASSERT_TRUE(engine->record(stream, TurnEnd{.turn_id = turn, .stop_reason = "end_turn"}, txn, kLater));
  }
  std::string finished(const std::string& stream, const std::string& title, const std::string& said) {
    return R"({"stream":")" + stream + R"(","kind":"agent","title":"Your agent finished: )" + title +
           R"(","body":")" + said + R"("})";
  }

  qv_testing::TempDir folder_;
  qv_client_core::SharedEngine engine_;
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
};

TEST_F(WatchNotices, ChangesWithinTheGatheringTimeGiveOneEventWithTheStreamsInIdOrder) {
  std::string one = new_stream("One");
  std::string two = new_stream("Two");
  finish_turn(one, "t1", "one done");
  finish_turn(two, "t2", "two done");
  auto [first, second] = std::minmax(one, two);
  qv_model::Receiver<std::string> receiver = [&] {
    auto [sender, receiver] = qv_model::channel<std::string>();
    for (const std::string& stream : {second, first, second, first, first}) sender.send(stream);
    return std::move(receiver);
  }();

  // Every change waits already, so all of them fall into the first gathering;
  // the closed channel then ends the body.
  watch_notices(*emitter_, *engine_, std::move(receiver), std::chrono::milliseconds(1));

  auto told = [&](const std::string& stream) {
    return stream == one ? finished(one, "One", "one done") : finished(two, "Two", "two done");
  };
  EXPECT_EQ(emitter_->events, std::vector<std::string>{"notices [" + told(first) + "," + told(second) + "]"});
}

TEST_F(WatchNotices, TheSinksStreamChangesReachTheThreadAndEachChangeIsToldOnce) {
  std::string stream = new_stream("One");
  WindowSink sink(emitter_);
  auto sender = start_notices(emitter_, engine_, std::chrono::milliseconds(1));
  ASSERT_TRUE(sender) << sender.error();
  ASSERT_TRUE(sink.notices.set(std::move(*sender)));

  finish_turn(stream, "t1", "first");
  for (int i = 0; i < 3; ++i) sink.stream_changed(stream);
  const std::string first = "notices [" + finished(stream, "One", "first") + "]";
  auto events = emitter_->wait_for(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::ranges::count(events, first), 1);

  // Looking again finds only what is new since. A change of the first three may
  // still be waiting, and find the new turn before the fourth change is told.
  finish_turn(stream, "t2", "second");
  sink.stream_changed(stream);
  events = emitter_->wait_for(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(std::ranges::count(events, "stream-changed {\"stream\":\"" + stream + "\"}"), 4);
  EXPECT_EQ(std::ranges::count(events, first), 1);
  EXPECT_EQ(std::ranges::count(events, "notices [" + finished(stream, "One", "second") + "]"), 1);
}

}  // namespace
}  // namespace quorvell::notices
