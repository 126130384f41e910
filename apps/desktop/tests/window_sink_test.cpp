// What the window hears of the engine's reports, and which services each wakes.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "recording_emitter.hpp"
#include "window_sink.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using qv_client_core::engine::wake::WakeReceiver;
using testing::RecordingEmitter;

// Fills the sink's five waker slots and keeps the receiving ends, so a test can ask which were
// woken. The notices callback captures this, so the object must stay where it is and outlive every
// report made to the sink.
struct Services {
  std::map<std::string, WakeReceiver> receivers;
  std::vector<std::string> notices;

  explicit Services(WindowSink& sink) {
    const std::pair<const char*, SetOnce<WindowSink::Waker>*> slots[] = {
        {"sync", &sink.sync}, {"watch", &sink.watch}, {"checks", &sink.checks}, {"queue", &sink.queue}, {"land", &sink.land}};
    for (auto [name, slot] : slots) {
      // Each slot gets a channel of its own: the waker moves into the sink and the receiver stays
      // here under the slot's name, which is how one wake is told from another.
      auto [waker, receiver] = qv_client_core::engine::wake::channel();
      slot->set(std::move(waker));
      receivers.emplace(name, std::move(receiver));
    }
    sink.notices.set([this](std::string stream) { notices.push_back(std::move(stream)); });
  }
  // Polls with a zero wait, so a service that was not woken costs no time. The map iterates by
  // key, so names come out alphabetically and the expected lists must be written that way.
  std::vector<std::string> woken() {
    std::vector<std::string> names;
    for (auto& [name, receiver] : receivers) {
      if (receiver.wait_for(0ms) == WakeReceiver::Wait::woken) names.push_back(name);
    }
    return names;
  }
};

TEST(WindowSink, EachReportIsOneEventAndWakesItsOwnServices) {
  struct Case {
    std::string name;
    std::function<void(WindowSink&)> report;
    // The event name, a space and the payload's JSON, compared as text, so the order of the keys
    // counts too.
    std::string event;
    std::vector<std::string> woken;  // in name order
    std::vector<std::string> notices;
  };
  // The finished turn sets only stream, turn and stop reason, yet its event must still carry the
  // rest: error as null, changedFiles as 0 and skipped as an empty list.
  const Case cases[] = {
      {"stream change", [](WindowSink& sink) { sink.stream_changed("s1"); }, R"(stream-changed {"stream":"s1"})",
       {"checks", "land", "queue", "sync"}, {"s1"}},
      {"delta", [](WindowSink& sink) { sink.agent_delta("s1", "t1", 2, "thought", "hm"); },
       R"(agent-delta {"stream":"s1","turn":"t1","block":2,"kind":"thought","text":"hm"})", {}, {}},
      {"permission closed", [](WindowSink& sink) { sink.permission_closed("p1"); }, R"(permission-closed {"id":"p1"})", {}, {}},
      {"turn finished",
       [](WindowSink& sink) { sink.turn_finished({.stream = "s1", .turn = "t1", .stop_reason = "end_turn"}); },
       R"(turn-finished {"stream":"s1","turn":"t1","stopReason":"end_turn","error":null,"changedFiles":0,"skipped":[]})",
       {"checks", "sync", "watch"}, {}},
      {"workspace", [](WindowSink& sink) { sink.workspace_changed({{"repo", "/r"}}); }, R"(workspace-changed {"repo":"/r"})",
       {}, {}},
  };
  for (const Case& c : cases) {
    // New for each case, so that no event, wake or notice of one case is counted in the next.
    auto emitter = std::make_shared<RecordingEmitter>();
    WindowSink sink(emitter);
    Services services(sink);
    c.report(sink);
    // The whole list is compared, so a second event fails the case just as a missing one does.
    EXPECT_EQ(emitter->events, std::vector<std::string>{c.event}) << c.name;
    EXPECT_EQ(services.woken(), c.woken) << c.name;
    EXPECT_EQ(services.notices, c.notices) << c.name;
  }
}

TEST(WindowSink, KeepsTheLastSyncStatusStartingLocalAndWorksWithNoSlotsFilled) {
  auto emitter = std::make_shared<RecordingEmitter>();
  WindowSink sink(emitter);
  EXPECT_EQ(sink.kept_status().dump(), R"({"state":"local"})");
  nlohmann::ordered_json offline = {{"state", "offline"}, {"server", "https://team.example"}, {"error", "refused"}};
  sink.sync_status(offline);
  EXPECT_EQ(sink.kept_status(), offline);
  sink.stream_changed("s2");  // nothing to wake, no notices thread: only the event
  sink.turn_finished({.stream = "s2"});
  // One each for the status, the stream change and the finished turn; reading the kept status
  // emits nothing.
  EXPECT_EQ(emitter->events.size(), 3u);
  EXPECT_EQ(emitter->events.front(), "sync-status " + offline.dump());
}

// What the page is handed in one delivery, for the events emitted since the last.
TEST(WindowSink, ABatchJoinsARunOfOneBlocksPiecesAndKeepsEverythingElseInOrder) {
  using Json = nlohmann::ordered_json;
  // The stream is fixed, so the cases differ only in turn, block, kind and text.
  const auto delta = [](const char* turn, int block, const char* kind, const char* text) {
    return std::pair<std::string, Json>(
        "agent-delta", Json{{"stream", "s1"}, {"turn", turn}, {"block", block}, {"kind", kind}, {"text", text}});
  };
  const std::pair<std::string, Json> changed{"stream-changed", Json{{"stream", "s1"}}};
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Json>> emitted;
    std::string batch;
  };
  // A batch is one flat array in which names and payloads alternate, so two events make four
  // elements. A piece joins only the event right before it: a, stream-changed, b, c becomes a,
  // stream-changed, bc, since joining all three would move text across the change.
  const Case cases[] = {
      {"nothing", {}, "[]"},
      {"one block's run", {delta("t1", 0, "message", "Hel"), delta("t1", 0, "message", "lo"), delta("t1", 0, "message", "!")},
       R"(["agent-delta",{"stream":"s1","turn":"t1","block":0,"kind":"message","text":"Hello!"}])"},
      {"another block, kind or turn starts a run of its own",
       {delta("t1", 0, "thought", "a"), delta("t1", 0, "message", "b"), delta("t1", 1, "message", "c"),
        delta("t2", 1, "message", "d")},
       R"(["agent-delta",{"stream":"s1","turn":"t1","block":0,"kind":"thought","text":"a"},)"
       R"("agent-delta",{"stream":"s1","turn":"t1","block":0,"kind":"message","text":"b"},)"
       R"("agent-delta",{"stream":"s1","turn":"t1","block":1,"kind":"message","text":"c"},)"
       R"("agent-delta",{"stream":"s1","turn":"t2","block":1,"kind":"message","text":"d"}])"},
      {"another event between two pieces keeps its place",
       {delta("t1", 0, "message", "a"), changed, delta("t1", 0, "message", "b"), delta("t1", 0, "message", "c")},
       R"(["agent-delta",{"stream":"s1","turn":"t1","block":0,"kind":"message","text":"a"},)"
       R"("stream-changed",{"stream":"s1"},)"
       R"("agent-delta",{"stream":"s1","turn":"t1","block":0,"kind":"message","text":"bc"}])"},
      {"a piece without text is passed on as it came",
       {delta("t1", 0, "message", "a"), {"agent-delta", Json{{"stream", "s1"}}}},
       R"(["agent-delta",{"stream":"s1","turn":"t1","block":0,"kind":"message","text":"a"},"agent-delta",{"stream":"s1"}])"},
  };
  for (const Case& c : cases) {
    EventBatch batch;
    for (const auto& [event, payload] : c.emitted) batch.add(event, payload);
    EXPECT_EQ(batch.take(), c.batch) << c.name;
    // Taking must also clear the batch, or the next delivery would repeat these events.
    EXPECT_TRUE(batch.empty()) << c.name;
  }
}

TEST(WindowSink, ASetOnceSlotKeepsItsFirstValue) {
  SetOnce<int> slot;
  EXPECT_EQ(slot.get(), std::nullopt);
  EXPECT_TRUE(slot.set(1));
  // The refused value is reported by the false result and leaves the slot at 1.
  EXPECT_FALSE(slot.set(2));
  EXPECT_EQ(slot.get(), 1);
}

}  // namespace
}  // namespace quorvell
