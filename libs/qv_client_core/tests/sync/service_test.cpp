// The thread "sync" on its own: a pass soon after the start, one status per
// pass, the streams a pass changed or got acknowledged announced before it.

#include <gtest/gtest.h>

#include <thread>

#include "../agent/recording_sink.hpp"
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
  Running(qv_model::Locked<Engine>& engine, RecordingSink& sink) {
    auto [made, receiver] = wake::channel();
    waker.emplace(std::move(made));
    thread = std::thread([&engine, &sink, receiver = std::move(receiver)]() mutable { run(engine, sink, receiver); });
  }
  ~Running() {
    waker.reset();
    thread.join();
  }
  std::optional<wake::Waker> waker;
  std::thread thread;
};

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::ranges::find(lines, line) != lines.end();
}

TEST(SyncService, EveryPassEndsWithItsStatusAndAnnouncesWhatItChanged) {
  qv_testing::TeamServer server;
  FollowedStream followed(server);
  TeamComputer& ada = followed.ada;
  const std::string& stream = followed.stream;
  RecordingSink sink;
  Running running(*ada.engine, sink);
  const std::string online = R"(sync-status {"state":"online","server":")" + server.url() + R"(","streams":1})";
  ASSERT_TRUE(sink.wait_for([&](const auto& lines) { return has(lines, online); }));
  auto lines = sink.lines();
  auto changed = std::ranges::find(lines, "stream-changed " + stream);
  ASSERT_NE(changed, lines.end());
  EXPECT_LT(changed - lines.begin(), std::ranges::find(lines, online) - lines.begin()) << "announced before the status";

  server.stop();
  running.waker->wake();
  const std::string offline = R"(sync-status {"state":"offline","server":")" + server.url() + R"(","error":"cannot reach the team server: )";
  EXPECT_TRUE(sink.wait_for([&](const auto& lines) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(offline); });
  }));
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
  auto after_pass = [&](std::size_t passes) {
    EXPECT_TRUE(sink.wait_for([&](const auto& lines) { return count(lines, online) >= static_cast<long>(passes); }));
    return count(sink.lines(), "stream-changed " + stream);
  };
  EXPECT_EQ(after_pass(1), 1) << "the first push is announced";
  EXPECT_EQ(*ada.engine->lock()->acked(stream), 2u);

  running.waker->wake();
  EXPECT_EQ(after_pass(2), 1) << "a pass that sends nothing announces nothing";
  ada.chat(stream, "one more");
  running.waker->wake();
  EXPECT_EQ(after_pass(3), 2) << "the next push is announced";
}

TEST(SyncService, WithoutATeamServerTheStatusIsLocal) {
  qv_testing::TempDir folder;
  qv_model::Locked<Engine> engine("engine lock",
                                  Engine(qv_testing::open_store(folder.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
  RecordingSink sink;
  Running running(engine, sink);
  EXPECT_TRUE(sink.wait_for([](const auto& lines) { return has(lines, R"(sync-status {"state":"local"})"); }));
}

}  // namespace
}  // namespace qv_client_core::sync
