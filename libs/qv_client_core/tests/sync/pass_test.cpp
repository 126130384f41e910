// Streams pushed and pulled between two computers through the stand-in team
// server, and the pass that shares, syncs and reconciles them.

#include <gtest/gtest.h>

#include <algorithm>

#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/sync/stream.hpp"
#include "team_computer.hpp"

namespace qv_client_core::sync {
namespace {

using qv_client_core::testing::TeamComputer;
using qv_testing::TeamServer;

class SyncPass : public ::testing::Test {
 protected:
  SyncPass() {
    server.sign_up({"bo@example.test", "bo", "Bo", "bo-password-1"}, server.options().invite);
  }

  // Each call gives a fresh computer of the same account that holds none of the streams of the
  // earlier ones.
  TeamComputer ada_computer() { return TeamComputer(server, "ada", server.options().admin.password); }

  // The requests since `mark` of a method whose path starts with `prefix`.
  std::size_t requests(std::uint64_t mark, const std::string& method, const std::string& prefix) {
    // The prefix decides how wide the count is: "/v1/streams/" covers the requests of all streams
    // but, because of its last slash, not the listing at "/v1/streams".
    auto log = server.log(mark);
    return static_cast<std::size_t>(std::ranges::count_if(log, [&](const TeamServer::Logged& entry) {
      return entry.method == method && entry.path.starts_with(prefix);
    }));
  }

  // Runs a whole pass and returns the ids of the streams that changed on this computer. It throws
  // on an error, since ASSERT cannot be used where a value is returned.
  std::vector<std::string> pass(TeamComputer& computer) {
    auto changed = sync_all(*computer.engine);
    if (!changed) throw std::runtime_error(changed.error().text());
    return *changed;
  }

  TeamServer server;
};

TEST_F(SyncPass, TwoComputersSeeEachOthersEventsOfAStream) {
  TeamComputer ada = ada_computer();
  TeamComputer bo(server, "bo", "bo-password-1");
  // Two chats and the event that starts the stream make the three events counted below.
  const std::string stream = ada.new_stream("shared work", 2);
  EXPECT_EQ(pass(ada), std::vector<std::string>{}) << "pushing changes nothing here";
  EXPECT_EQ(*engine::review::acked(*ada.engine->lock(), stream), 3u);

  // Comes after ada's pass, which is what puts the stream on the server; bo can pull it only once
  // he is invited.
  ada.invite(stream, bo.account);
  ASSERT_TRUE(sync::follow(*bo.engine->lock(), stream));
  auto pulled = sync_one(*bo.engine, stream);
  ASSERT_TRUE(pulled) << pulled.error().text();
  EXPECT_TRUE(*pulled);
  EXPECT_EQ(bo.events(stream), 3u);

  bo.chat(stream, "a question from bo");
  EXPECT_EQ(pass(bo), std::vector<std::string>{}) << "bo's own chat goes up, nothing new comes down";
  // Ada holds three events and bo's chat is the fourth, so this pass pulls one event and names the
  // stream.
  EXPECT_EQ(pass(ada), std::vector<std::string>{stream});
  EXPECT_EQ(ada.events(stream), 4u);

  const std::uint64_t mark = server.log_mark();
  EXPECT_EQ(pass(ada), std::vector<std::string>{}) << "a quiet pass";
  EXPECT_EQ(requests(mark, "POST", "/v1/streams/"), 0u) << "nothing to send, no push";
}

TEST_F(SyncPass, AStreamWhoseSecretThePassWithheldIsReportedChanged) {
  TeamComputer ada = ada_computer();
  // With no chats asked for, the stream holds only its starting event.
  const std::string stream = ada.new_stream("keys");
  ada.chat(stream, "the token is ghp_" + std::string("Q7rT2mX9kL4vB8nW1zY6cH3jF5dS0aEeGuIo"));
  // The window marks the withheld chat only when it hears that the stream changed.
  EXPECT_EQ(pass(ada), std::vector<std::string>{stream});
  EXPECT_EQ(ada.events(stream), 3u) << "the stream's start, the chat and its redaction";
  EXPECT_EQ(pass(ada), std::vector<std::string>{}) << "nothing more is withheld";
}

TEST_F(SyncPass, PushesGoInBatchesOfTwoHundredAndARefusalStopsThem) {
  struct Case {
    const char* what;
    std::size_t chats;
    std::size_t pushes;
  };
  // The starting event counts too: 199 chats make 200 events and fill one batch exactly, with no
  // empty push after it; 200 chats make 201, and the last goes alone in a second push.
  for (const Case& c : {Case{"200 events", 199, 1}, Case{"201 events", 200, 2}}) {
    TeamComputer ada = ada_computer();
    const std::string stream = ada.new_stream(c.what, c.chats);
    const std::uint64_t mark = server.log_mark();
    ASSERT_TRUE(sync_one(*ada.engine, stream)) << c.what;
    EXPECT_EQ(requests(mark, "POST", "/v1/streams/" + stream + "/events"), c.pushes) << c.what;
    EXPECT_EQ(*engine::review::acked(*ada.engine->lock(), stream), c.chats + 1) << c.what;
  }

  // The 201st event's author is no name of the pushing account: the second batch is refused.
  TeamComputer ada = ada_computer();
  // 199 chats and the start fill the first batch, so the next chat is the only event of the
  // second.
  const std::string stream = ada.new_stream("refused", 199);
  // Changes the name that later events are written under but keeps the account, so the first 200
  // events stay acceptable.
  ada.engine->lock()->set_identity("eve", ada.account);
  ada.chat(stream, "by someone else");
  const std::uint64_t mark = server.log_mark();
  auto synced = sync_one(*ada.engine, stream);
  ASSERT_FALSE(synced);
  EXPECT_TRUE(synced.error().text().starts_with("the team server refused: WrongAuthor: ")) << synced.error().text();
  EXPECT_EQ(*engine::review::acked(*ada.engine->lock(), stream), 200u) << "the first batch stays acknowledged";
  // Pulling comes after pushing within a stream's sync, so a refused push ends it before any
  // events are asked for.
  EXPECT_EQ(requests(mark, "GET", "/v1/streams/" + stream + "/events"), 0u) << "nothing is pulled";
}

TEST_F(SyncPass, PullsFollowFullPagesOnly) {
  TeamComputer bo(server, "bo", "bo-password-1");
  const std::string stream = bo.new_stream("long", 1998);  // 1999 events
  TeamComputer ada = ada_computer();
  // The events must be on the server before the invitation and before any reader counts pages.
  ASSERT_EQ(pass(bo), std::vector<std::string>{});
  bo.invite(stream, ada.account);

  struct Case {
    const char* what;
    std::size_t pulls;
  };
  // A page holds 2000 events and a shorter one is taken as the last. With 1999 the single page
  // ends the pull; with exactly 2000 the page is full, so one more request is needed to learn that
  // nothing follows. The order of the cases matters, as the second adds one event to the first's
  // stream.
  for (const Case& c : {Case{"1999 events: one page", 1}, Case{"2000 events: a full page, then an empty one", 2}}) {
    if (c.pulls == 2) {
      bo.chat(stream, "the 2000th");
      ASSERT_EQ(pass(bo), std::vector<std::string>{});
    }
    // A new computer starts with nothing pulled, so the count covers the stream from its
    // beginning.
    TeamComputer reader = ada_computer();
    ASSERT_TRUE(sync::follow(*reader.engine->lock(), stream));
    const std::uint64_t mark = server.log_mark();
    auto pulled = sync_one(*reader.engine, stream);
    ASSERT_TRUE(pulled) << pulled.error().text();
    EXPECT_EQ(requests(mark, "GET", "/v1/streams/" + stream + "/events"), c.pulls) << c.what;
    EXPECT_EQ(reader.events(stream), c.pulls == 1 ? 1999u : 2000u) << c.what;
  }
}

TEST_F(SyncPass, AStreamNotHeldHereSendsOnlyTheStateRequest) {
  TeamComputer ada = ada_computer();
  // A new id that neither this computer nor the server has seen. The sync still succeeds and
  // reports no change, after asking for the state alone.
  const std::string stream = qv_model::StreamId::new_().to_string();
  const std::uint64_t mark = server.log_mark();
  auto synced = sync_one(*ada.engine, stream);
  ASSERT_TRUE(synced) << synced.error().text();
  EXPECT_FALSE(*synced);
  auto log = server.log(mark);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/v1/streams/" + stream + "/state");
}

TEST_F(SyncPass, AnotherComputerOfTheAccountFollowsItsStreamsUnlessRemoved) {
  TeamComputer first = ada_computer();
  const std::string stream = first.new_stream("made on the first computer", 1);
  ASSERT_EQ(pass(first), std::vector<std::string>{});

  TeamComputer second = ada_computer();
  // The second computer learns of the stream from the server's listing, without a call to follow.
  // Its two events are the start and one chat.
  EXPECT_EQ(pass(second), std::vector<std::string>{stream}) << "followed and synced from the start in the same pass";
  EXPECT_EQ(second.events(stream), 2u);
  EXPECT_EQ(pass(second), std::vector<std::string>{}) << "followed once";

  TeamComputer third = ada_computer();
  // Removal is remembered as a setting for each stream, and must be there before the pass for it
  // to have an effect.
  ASSERT_TRUE(third.engine->lock()->store().set_setting("removed:" + stream, "1"));
  EXPECT_EQ(pass(third), std::vector<std::string>{}) << "removed here: not followed again";
  EXPECT_EQ(third.events(stream), 0u);
}

TEST_F(SyncPass, ALandedStreamIsOpenedToTheTeamOnce) {
  TeamComputer ada = ada_computer();
  const std::string stream = ada.new_stream("landed work");
  const std::string sha(40, 'a');
  // Records the work as merged, which is what makes the next pass open the stream's access. The
  // sha names no real commit; no repository is involved here.
  ASSERT_TRUE(ada.engine->lock()->record(
      stream, qv_client_core::engine::track::observed(sha, "the work", "topic", "merged", std::nullopt),
      qv_model::TxnId::new_(), 3000));
  // The same pass runs twice. The first must send the access change and the second must not repeat
  // it, and neither counts it as a change of the stream here.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t mark = server.log_mark();
    ASSERT_EQ(pass(ada), std::vector<std::string>{});
    EXPECT_EQ(requests(mark, "PUT", "/v1/streams/" + stream + "/access"), round == 0 ? 1u : 0u)
        << (round == 0 ? "opened" : "already the team's");
  }
}

TEST_F(SyncPass, OneRefusedStreamEndsOnlyItsOwnSyncButAnUnreachableServerEndsThePass) {
  TeamComputer ada = ada_computer();
  std::vector<std::string> streams;
  for (const char* title : {"first", "second", "third"}) streams.push_back(ada.new_stream(title));
  ASSERT_EQ(pass(ada), std::vector<std::string>{});
  // The order is read from the store instead of taken from the titles, because the checks depend
  // on which stream is synced before and which after the failing one, order[1].
  auto shared = ada.engine->lock()->store().shared_streams();
  ASSERT_TRUE(shared);
  std::vector<std::string> order;
  for (const auto& entry : *shared) order.push_back(entry.stream.to_string());
  for (const std::string& stream : order) ada.chat(stream, "more");

  struct Case {
    const char* what;
    TeamServer::Scripted answer;
    const char* error;
    bool third_synced;
  };
  const std::vector<Case> cases = {
      {"refused", {.method = "GET", .status = 403, .body = R"({"error": "no access"})"},
       "the team server refused: 403 Forbidden: no access", true},
      {"not JSON", {.method = "GET", .body = R"({"head":)"}, "the team server sent a reply that cannot be read: ", false},
      {"over the limit", {.method = "GET", .body = "[", .fill_size = kBodyLimit + 1},
       "the team server sent a reply that cannot be read: the reply is longer than 10485760 bytes", false},
      {"unreachable", {.method = "GET", .close = true, .times = 4}, "cannot reach the team server: ", false},
  };
  // Taken by value because the path, which depends on the order found above, is filled in for each
  // case.
  for (Case c : cases) {
    c.answer.path = "/v1/streams/" + order[1] + "/state";
    server.script(c.answer);
    // Gives each stream something to push. Events left over from a case that ended early go up
    // together with these, still in one batch, so the count of one push holds.
    for (const std::string& stream : order) ada.chat(stream, c.what);
    const std::uint64_t mark = server.log_mark();
    auto outcome = run_pass(*ada.engine);
    // A refusal of one stream sits inside a successful outcome, while an error that ended the pass
    // replaces it; both are reduced to one text here.
    std::string error = outcome ? (outcome->refused ? outcome->refused->text() : "") : outcome.error().text();
    EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
    EXPECT_EQ(requests(mark, "POST", "/v1/streams/" + order[0] + "/events"), 1u) << c.what;
    EXPECT_EQ(requests(mark, "POST", "/v1/streams/" + order[2] + "/events"), c.third_synced ? 1u : 0u) << c.what;
    auto log = server.log(mark);
    // Matches the listing's path exactly, since the paths of single streams begin the same way.
    // The listing comes after the streams already shared, so an early end skips it.
    EXPECT_EQ(std::ranges::count_if(log, [](const TeamServer::Logged& entry) { return entry.path == "/v1/streams"; }),
              c.third_synced ? 1 : 0)
        << c.what << ": the listing is read only when the pass goes on";
  }
}

TEST_F(SyncPass, NothingIsSentWithoutATeamServer) {
  TeamComputer ada = ada_computer();
  ASSERT_TRUE(ada.engine->lock()->store().set_setting("account_signed_out", "1"));
  const std::uint64_t mark = server.log_mark();
  // Being signed out is found from the local setting alone: both calls fail with the same text,
  // and the log stays empty.
  EXPECT_EQ(sync_all(*ada.engine).error().text(), "the team server is not set up");
  EXPECT_EQ(sync_one(*ada.engine, qv_model::StreamId::new_().to_string()).error().text(), "the team server is not set up");
  EXPECT_TRUE(server.log(mark).empty());
}

}  // namespace
}  // namespace qv_client_core::sync
