// The merge queue's requests against the stand-in team server: the listing's
// encoded query, an action and the queue it answers with, the lease claim,
// and the errors each gives back.

#include "qv_client_core/sync/queue.hpp"

#include <gtest/gtest.h>

#include "qv_client_core/sync/pass.hpp"
#include "team_computer.hpp"

namespace qv_client_core::sync {
namespace {

using qv_client_core::testing::TeamComputer;
using qv_sync::wire::QueueAction;
using qv_sync::wire::QueueLease;
using qv_sync::wire::QueueListing;
using qv_testing::TeamServer;

// Gives an empty string on success, so a call that unexpectedly succeeds fails a comparison with
// the error text a test expects.
template <class T>
std::string error_of(const engine::sync::SyncResult<T>& result) {
  return result ? "" : result.error().text();
}

// Keeps the order of the listing, so one comparison with a vector checks how many entries there
// are, which streams they name and their order.
std::vector<std::string> streams_of(const QueueListing& listing) {
  std::vector<std::string> out;
  for (auto& entry : listing.entries) out.push_back(entry.stream);
  return out;
}

// Letters, digits and "-._~" stay as they are, and the other bytes here become "%" and two capital
// hex digits. An accented letter of two UTF-8 bytes gives two escapes: c3 a9 becomes %C3%A9.
// Encoding "&" and "=" inside a value keeps "a&b=c" from being read as a second parameter, and an
// empty project still sends its key.
TEST(QueuePath, BothValuesArePercentEncodedByteByByte) {
  struct Case {
    const char* project;
    const char* target;
    const char* path;
  } cases[] = {
      {"a b/c", "origin/main", "/v1/queue?project=a%20b%2Fc&target=origin%2Fmain"},
      {"", "main", "/v1/queue?project=&target=main"},
      {"caf\xc3\xa9", "a&b=c", "/v1/queue?project=caf%C3%A9&target=a%26b%3Dc"},
      {"A-z.0_9~", "release/2", "/v1/queue?project=A-z.0_9~&target=release%2F2"},
  };
  for (const Case& c : cases) EXPECT_EQ(queue_path(c.project, c.target), c.path) << c.project;
}

// Members are built in the order they are declared, and that order matters here: the server comes
// first, bo's account exists before bo's computer signs in, and ada's computer exists before it
// makes the stream.
class TeamQueue : public ::testing::Test {
 protected:
  // The stream is made only in ada's store, so it has to be synced before the server can queue it.
  // A failed assertion in SetUp keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(sync_one(*ada.engine, stream)); }
  // The project and target hold a space and slashes, so a listing finds this entry only when its
  // query is encoded properly.
  QueueAction enqueue(const std::string& head) const { return {QueueAction::Enqueue{"a b/c", "origin/main", head}}; }

  TeamServer server;
  // Kept as a member so that the sign-up runs between the server's start and bo's sign-in below,
  // which needs the account.
  TeamServer::Answer bo_signed_up =
      server.sign_up({"bo@example.test", "bo", "Bo", "bo-password-1"}, server.options().invite);
  TeamComputer ada{server, "ada", server.options().admin.password};
  TeamComputer bo{server, "bo", "bo-password-1"};
  std::string stream = ada.new_stream("Fix the login", 1);
};

TEST_F(TeamQueue, QueuesAStreamReadsTheQueueAndClaimsItsLease) {
  Client client = ada.client();
  // The action is answered with the queue as it stands afterwards, so no separate fetch is needed
  // to see the new entry.
  auto told = tell_queue(client, stream, enqueue("h1"));
  ASSERT_TRUE(told) << told.error().text();
  // Has to be an assertion that stops the test: the lines below index entries[0], which is
  // undefined on an empty listing.
  ASSERT_EQ(streams_of(*told), std::vector{stream});
  EXPECT_EQ(told->entries[0].title, "Fix the login");
  EXPECT_EQ(told->entries[0].owner, ada.account);
  EXPECT_EQ(told->entries[0].head, "h1");
  EXPECT_EQ(told->entries[0].state, "waiting");
  EXPECT_EQ(told->entries[0].worker, std::nullopt);

  // Claiming the lease makes ada the worker, who was still absent in the listing above and shows
  // up in bo's listing below.
  auto lease = claim_queue_lease(client, stream);
  ASSERT_TRUE(lease) << lease.error().text();
  EXPECT_TRUE(lease->mine);
  EXPECT_EQ(lease->holder, "ada");
  EXPECT_GT(lease->until_ms, 0u);

  // Bo has an account but no access to the stream yet. He may read the queue, with the title left
  // blank, while a claim on the lease is refused.
  Client bos = bo.client();
  auto seen = fetch_queue(bos, "a b/c", "origin/main");
  ASSERT_TRUE(seen) << seen.error().text();
  ASSERT_EQ(streams_of(*seen), std::vector{stream}) << "the encoded query names the queue the action went to";
  EXPECT_EQ(seen->entries[0].title, "") << "bo is not invited: no title comes";
  EXPECT_EQ(seen->entries[0].worker, "ada");
  EXPECT_EQ(error_of(claim_queue_lease(bos, stream)),
            "the team server refused: 403 Forbidden: no access to stream " + stream);
  // With access the same claim goes through, yet ada keeps the lease: bo gets mine as false and
  // the very same until_ms, so his claim neither takes the lease over nor extends it.
  ada.invite(stream, bo.account);
  auto elsewhere = claim_queue_lease(bos, stream);
  ASSERT_TRUE(elsewhere) << elsewhere.error().text();
  EXPECT_EQ(*elsewhere, (QueueLease{.mine = false, .holder = "ada", .until_ms = lease->until_ms}));

  // Bo's report is accepted although ada holds the lease, and its "c1" comes back as the candidate
  // of the entry.
  auto green = tell_queue(bos, stream, {QueueAction::Green{"c1"}});
  ASSERT_TRUE(green) << green.error().text();
  EXPECT_EQ(green->entries.at(0).state, "green");
  EXPECT_EQ(green->entries.at(0).candidate, "c1");
  auto left = tell_queue(client, stream, {QueueAction::Leave{"not now", std::nullopt}});
  ASSERT_TRUE(left) << left.error().text();
  EXPECT_TRUE(left->entries.empty());
}

TEST_F(TeamQueue, EachCallGivesBackTheTeamServersError) {
  Client client = ada.client();
  const std::string listing_path = "/v1/queue";
  const std::string lease_path = "/v1/streams/" + stream + "/queue/lease";
  struct Case {
    const char* what;
    // Empty when the server's own logic should give the error; otherwise the canned answer to put
    // in place before the call.
    std::optional<TeamServer::Scripted> scripted;
    std::function<std::string()> call;
    std::string error;
  };
  // The calls are stored as lambdas and run later, in the loop, so that a scripted answer is in
  // place first. They capture the client and the stream by reference, both of which outlive the
  // table. The malformed bodies are deliberate: their parse error can appear only if the scripted
  // answer was the one served.
  const std::vector<Case> cases = {
      {"an action on a stream that is not queued", std::nullopt,
       [&] { return error_of(tell_queue(client, stream, {QueueAction::Green{"c1"}})); },
       "the team server refused: 409 Conflict: the stream is not queued"},
      {"a lease of a stream that is not queued", std::nullopt,
       [&] { return error_of(claim_queue_lease(client, stream)); },
       "the team server refused: 409 Conflict: the stream is not queued"},
      {"a lease without mine", TeamServer::Scripted{.method = "POST", .path = lease_path, .body = R"({"untilMs":5})"},
       [&] { return error_of(claim_queue_lease(client, stream)); },
       "the team server sent a reply that cannot be read: missing field `mine`"},
      {"an entry whose title is null",
       TeamServer::Scripted{.method = "GET",
                            .path = listing_path,
                            .body = R"({"entries":[{"stream":"s","title":null,"owner":"o","project":"p","target":"t",)"
                                    R"("head":"h","state":"waiting","enqueuedMs":1}]})"},
       [&] { return error_of(fetch_queue(client, "p", "t")); },
       "the team server sent a reply that cannot be read: invalid type: null, expected a string"},
      {"a listing that is sent with the query exactly encoded",
       TeamServer::Scripted{.method = "GET",
                            .path = listing_path,
                            .query = "project=a%20b%2Fc&target=origin%2Fmain",
                            .body = R"({"entries":{}})"},
       [&] { return error_of(fetch_queue(client, "a b/c", "origin/main")); },
       "the team server sent a reply that cannot be read: invalid type: map, expected a sequence"},
      {"a refusal while queueing",
       TeamServer::Scripted{.method = "POST",
                            .path = "/v1/streams/" + stream + "/queue",
                            .status = 503,
                            .body = "busy",
                            .content_type = "text/plain"},
       [&] {
         // The plain-text body "busy" does not make it into the error, which ends right after the
         // status and its colon.
         return error_of(tell_queue(client, stream, QueueAction{QueueAction::Enqueue{"p", "t", "h"}}));
       },
       "the team server refused: 503 Service Unavailable: "},
  };
  // Counted on the server rather than in ada's store, since the check after the loop is about what
  // the server recorded.
  const auto before = server.stream(stream)["events"].size();
  for (const Case& c : cases) {
    if (c.scripted) server.script(*c.scripted);
    EXPECT_EQ(c.call(), c.error) << c.what;
  }
  EXPECT_EQ(server.stream(stream)["events"].size(), before) << "nothing was queued, so nothing was recorded";
  // Comes last because everything above needs a running server. The three calls below are all made
  // while the list is built, before the loop body first runs, and only the start of each error is
  // compared.
  server.stop();
  for (const std::string& error : {error_of(fetch_queue(client, "p", "t")), error_of(claim_queue_lease(client, stream)),
                                   error_of(tell_queue(client, stream, enqueue("h")))})
    EXPECT_TRUE(error.starts_with("cannot reach the team server: ")) << error;
}

}  // namespace
}  // namespace qv_client_core::sync
