// The thread "sync" on its own: a pass soon after the start, one status per
// pass, the streams a pass changed or got acknowledged announced before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "../agent/recording_sink.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/sync/service.hpp"
#include "team_computer.hpp"

namespace qv_client_core::sync {
namespace {

using qv_client_core::testing::RecordingSink;
using qv_client_core::testing::FollowedStream;
using qv_client_core::testing::TeamComputer;

// The loop on a thread of the test's own, ended by dropping its waker.
struct Running {
  // The engine and the sink are held by reference on the other thread, so both must outlive this
  // object; the tests declare it after them, which destroys it first. With the default of an hour
  // for the longest wait, a test that wants another pass wakes the loop itself.
  Running(qv_model::Locked<Engine>& engine, RecordingSink& sink, std::chrono::milliseconds longest = std::chrono::hours(1),
          std::chrono::milliseconds gap = kSyncGap) {
    auto [made, receiver] = engine::wake::channel();
    waker.emplace(std::move(made));
    thread = std::thread([&engine, &sink, longest, gap, receiver = std::move(receiver)]() mutable {
      run(engine, sink, receiver, longest, gap);
    });
  }
  ~Running() {
    // Must come before the join: the loop ends when its waker is gone, so joining first would wait
    // on a thread that has no reason to stop.
    waker.reset();
    thread.join();
  }
  // Optional so that the destructor can drop the waker while the thread member still exists.
  std::optional<engine::wake::Waker> waker;
  std::thread thread;
};

// Compares whole lines, so the expected JSON has to match in key order and spacing too.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::ranges::find(lines, line) != lines.end();
}

// The status line of a pass that reached the server, one stream shared.
std::string online_status(const qv_testing::TeamServer& server) {
  return R"(sync-status {"state":"online","server":")" + server.url() + R"(","streams":1})";
}

TEST(SyncService, EveryPassEndsWithItsStatusAndAnnouncesWhatItChanged) {
  qv_testing::TeamServer server;
  FollowedStream followed(server);
  TeamComputer& ada = followed.ada;
  const std::string& stream = followed.stream;
  RecordingSink sink;
  Running running(*ada.engine, sink);
  const std::string online = online_status(server);
  // Waiting for the status also guarantees that the announcement is in the snapshot taken next, if
  // the pass made one.
  ASSERT_TRUE(sink.wait_for([&](const auto& lines) { return has(lines, online); }));
  auto lines = sink.lines();
  // Finds the first announcement and compares its position with that of the first online status;
  // the smaller index was recorded earlier.
  auto changed = std::ranges::find(lines, "stream-changed " + stream);
  ASSERT_NE(changed, lines.end());
  EXPECT_LT(changed - lines.begin(), std::ranges::find(lines, online) - lines.begin()) << "announced before the status";

  server.stop();
  // Asks for a pass right away instead of sitting out the wait that follows a successful one.
  running.waker->wake();
  // Left open after the colon, because what follows is the connection error's own wording; the
  // line is matched by its start.
  const std::string offline = R"(sync-status {"state":"offline","server":")" + server.url() + R"(","error":"cannot reach the team server: )";
  EXPECT_TRUE(sink.wait_for([&](const auto& lines) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(offline); });
  }));
}

// What a stretch of periods asked the server: "METHOD path" of each request.
std::vector<std::string> asked_over(qv_testing::TeamServer& server, std::chrono::milliseconds stretch) {
  // Taken before the sleep, so requests from earlier periods are left out of the answer.
  const std::uint64_t mark = server.log_mark();
  std::this_thread::sleep_for(stretch);
  std::vector<std::string> asked;
  for (const auto& logged : server.log(mark)) asked.push_back(logged.method + " " + logged.path);
  return asked;
}

// An empty list does not count as rest: it only shows that the loop asked nothing during the
// stretch, which would also be true of a loop that had stopped.
bool listing_alone(const std::vector<std::string>& asked) {
  return !asked.empty() && std::ranges::all_of(asked, [](const std::string& one) { return one == "GET /v1/streams"; });
}

// The first passes pull what the follower lacked; then the periods only ask.
void come_to_rest(qv_testing::TeamServer& server) {
  // Gives up silently after 30 seconds; the checks that follow in the test then report the
  // failure. A stretch of 300 ms spans several of the 50 ms periods the callers use.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!listing_alone(asked_over(server, std::chrono::milliseconds(300))) && std::chrono::steady_clock::now() < deadline) {
  }
}

TEST(SyncService, APeriodAtRestAsksForTheListingAloneAndATeammatesChangeThereBringsAPass) {
  qv_testing::TeamServer server;
  FollowedStream followed(server);
  RecordingSink sink;
  // Both waits are 50 ms, so the one-second stretch below has room for up to about twenty periods.
  Running running(*followed.ada.engine, sink, std::chrono::milliseconds(50), std::chrono::milliseconds(50));
  ASSERT_TRUE(sink.wait_for([&](const auto& lines) { return has(lines, online_status(server)); }));

  come_to_rest(server);
  // Marks where the quiet time begins. It serves twice: to show that no line was added, and as the
  // point after which the new announcement must appear.
  const std::size_t before = sink.lines().size();
  EXPECT_TRUE(listing_alone(asked_over(server, std::chrono::milliseconds(1000))));
  EXPECT_EQ(sink.lines().size(), before) << "no pass, no status";

  followed.bo.chat(followed.stream, "one more");
  // Bo's chat is only in his own store until this sync puts it on the server, where ada's loop can
  // notice it.
  ASSERT_TRUE(sync_all(*followed.bo.engine));
  const std::string changed = "stream-changed " + followed.stream;
  EXPECT_TRUE(sink.wait_for([&](const auto& lines) {
    // Counts from the mark on, since the first pull has already announced the same stream with an
    // identical line.
    return std::ranges::count(lines.begin() + static_cast<long>(before), lines.end(), changed) > 0;
  }));
}

// A sink that records a chat the moment a pass tells its status: a change
// made after the pass read what to push, before the loop comes to rest.
class ChattingSink : public RecordingSink {
 public:
  explicit ChattingSink(TeamComputer& computer, std::string stream) : computer_(computer), stream_(std::move(stream)) {}
  // Called from the test's thread while the sync thread reads the flag, hence the atomic.
  void arm() { armed_ = true; }
  void sync_status(const nlohmann::ordered_json& status) override {
    // The exchange clears the flag as it reads it, so one arming gives one chat however many
    // passes follow. The chat is posted before the status is passed on, on the sync thread itself,
    // and takes the engine's lock there.
    if (armed_.exchange(false)) computer_.chat(stream_, "posted while the pass ran");
    RecordingSink::sync_status(status);
  }

 private:
  TeamComputer& computer_;
  std::string stream_;
  std::atomic<bool> armed_{false};
};

TEST(SyncService, AChangeRecordedWhileAPassRunsIsPushedByALaterPeriod) {
  qv_testing::TeamServer server;
  FollowedStream followed(server);
  ChattingSink sink(followed.ada, followed.stream);
  Running running(*followed.ada.engine, sink, std::chrono::milliseconds(50), std::chrono::milliseconds(50));
  ASSERT_TRUE(sink.wait_for([&](const auto& lines) { return has(lines, online_status(server)); }));
  come_to_rest(server);

  // Taken before arming, so a push from the earlier passes cannot be mistaken for this one.
  const std::uint64_t mark = server.log_mark();
  sink.arm();
  // The only wake in this test. The chat is posted at the end of the pass it starts, so a later
  // period has to find and push it unprompted.
  running.waker->wake();
  const std::string pushed = "POST /v1/streams/" + followed.stream + "/events";
  bool seen = false;
  // Reads the log again from the mark every 50 ms for up to 10 seconds, and stops as soon as the
  // push is seen.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !seen && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    for (const auto& logged : server.log(mark)) seen = seen || logged.method + " " + logged.path == pushed;
  }
  EXPECT_TRUE(seen) << "the chat recorded as the pass ended never reached the server";
}

// What the window shows of this device's events (an approval "syncing" or
// not) changes when the server acknowledges them, though nothing new came in.
TEST(SyncService, APassThatGetsThisDevicesEventsAcknowledgedAnnouncesTheirStream) {
  qv_testing::TeamServer server;
  TeamComputer ada(server, "ada", server.options().admin.password);
  const std::string stream = ada.new_stream("mine", 1);
  RecordingSink sink;
  Running running(*ada.engine, sink);
  const std::string online = R"(sync-status {"state":"online","server":")" + server.url() + R"(","streams":1})";
  auto count = [](const std::vector<std::string>& lines, const std::string& line) { return std::ranges::count(lines, line); };
  // Waits until that many online statuses were told in total, then counts the announcements. As a
  // pass announces before its status, those of the awaited pass are already included. Both counts
  // run from the start of the test.
  auto after_pass = [&](std::size_t passes) {
    EXPECT_TRUE(sink.wait_for([&](const auto& lines) { return count(lines, online) >= static_cast<long>(passes); }));
    return count(sink.lines(), "stream-changed " + stream);
  };
  EXPECT_EQ(after_pass(1), 1) << "the first push is announced";
  // Two events: the creation of the stream and its one chat.
  EXPECT_EQ(*engine::review::acked(*ada.engine->lock(), stream), 2u);

  running.waker->wake();
  // Still 1 because the count is cumulative: the second pass added nothing to it.
  EXPECT_EQ(after_pass(2), 1) << "a pass that sends nothing announces nothing";
  ada.chat(stream, "one more");
  running.waker->wake();
  EXPECT_EQ(after_pass(3), 2) << "the next push is announced";
}

TEST(SyncService, WithoutATeamServerTheStatusIsLocal) {
  // Declared before the engine so that the folder is removed only after the store inside it is
  // closed.
  qv_testing::TempDir folder;
  // Nobody signs in here, so the store holds no server address, and that is what makes the status
  // local.
  qv_model::Locked<Engine> engine("engine lock",
                                  Engine(qv_testing::open_store(folder.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
  RecordingSink sink;
  Running running(engine, sink);
  EXPECT_TRUE(sink.wait_for([](const auto& lines) { return has(lines, R"(sync-status {"state":"local"})"); }));
}

}  // namespace
}  // namespace qv_client_core::sync
