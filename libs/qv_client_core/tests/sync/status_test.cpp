// What the window is told after a pass, and how long the sync thread waits then.

#include <gtest/gtest.h>

#include "qv_client_core/sync/status.hpp"

namespace qv_client_core::sync {
namespace {

using namespace std::chrono_literals;
using State = SyncStatus::State;

TEST(SyncStatusAfterAPass, EachOutcomeGivesItsStateAndKeys) {
  const std::string server = "http://team.example/";
  struct Case {
    const char* what;
    std::optional<std::string> server;
    // Holds either what a pass did or the error that ended it; both kinds can lead to the offline
    // state.
    engine::sync::SyncResult<PassOutcome> pass;
    nlohmann::ordered_json shown;
  };
  // The missing address wins over the error in the first case. In the last one the pass itself
  // succeeded, yet the refusal it carries makes the state offline. The stream count is shown only
  // when online.
  const std::vector<Case> cases = {
      {"no team server, whatever the pass said",
       std::nullopt,
       std::unexpected(engine::sync::SyncError::unreachable("down")),
       {{"state", "local"}}},
      {"a pass that went through",
       server,
       PassOutcome{{"a"}, std::nullopt},
       {{"state", "online"}, {"server", server}, {"streams", 3}}},
      {"not set up", server, std::unexpected(engine::sync::SyncError::not_set_up()), {{"state", "local"}}},
      {"signed out: the server's words alone",
       server,
       std::unexpected(engine::sync::SyncError::signed_out("token revoked")),
       {{"state", "signedOut"}, {"server", server}, {"error", "token revoked"}}},
      {"unreachable: the whole text",
       server,
       std::unexpected(engine::sync::SyncError::unreachable("connection refused")),
       {{"state", "offline"}, {"server", server}, {"error", "cannot reach the team server: connection refused"}}},
      {"one stream refused while the rest went through",
       server,
       PassOutcome{{}, engine::sync::SyncError::refused("403 Forbidden: no access")},
       {{"state", "offline"}, {"server", server}, {"error", "the team server refused: 403 Forbidden: no access"}}},
  };
  for (const Case& c : cases) {
    // Comparing the dumped text also checks the order of the keys, which ordered_json keeps. The 3
    // is the stream count handed to every case.
    EXPECT_EQ(status_of(c.server, c.pass, 3).to_json().dump(), c.shown.dump()) << c.what;
  }
}

TEST(SyncStatusAfterAPass, WaitsGrowWhileOfflineAndSettleOtherwise) {
  auto waits = [](std::chrono::milliseconds wait, std::vector<State> states) {
    std::vector<long> seconds;
    for (State state : states) {
      // Each wait is fed into the next call, as consecutive passes would do it.
      wait = next_wait(state, wait);
      seconds.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    }
    return seconds;
  };
  const std::vector<State> offline(7, State::offline);
  // From 100 ms the first failure jumps to 2 s; after that the wait doubles, and 32 s would become
  // 64 s but is held at 60 s.
  EXPECT_EQ(waits(100ms, offline), (std::vector<long>{2, 4, 8, 16, 32, 60, 60})) << "failing from the first pass";
  // A success sets 10 s, so the failures after it double from there: 20, 40, then 60 instead of
  // 80.
  EXPECT_EQ(waits(100ms, {State::online, State::offline, State::offline, State::offline}),
            (std::vector<long>{10, 20, 40, 60}))
      << "a failure after a success";
  // These states ignore the wait before them: local drops from 60 s back to 10 s.
  EXPECT_EQ(waits(100ms, {State::signed_out, State::local, State::signed_out}), (std::vector<long>{60, 10, 60}));
}

}  // namespace
}  // namespace qv_client_core::sync
