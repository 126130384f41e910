// The merge queues of the stand-in: the order and states an action leaves,
// the refusals, the events it seals into the stream under its own device,
// and the builder's lease that goes to one computer at a time.

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <thread>

#include "people.hpp"
#include "sealing.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv_model::StreamId;
using qv_testing::TeamServer;
using sealing::Chain;

// The space and the slash make this name need escaping in a URL, while JSON bodies carry it as it
// is.
const std::string kProject = "a b/c";
// kProject and "origin/main" percent-encoded by hand: "a b/c" becomes a%20b%2Fc. Changing the
// project name means changing both constants, or the listings ask for a queue nobody joined.
const std::string kListing = "/v1/queue?project=a%20b%2Fc&target=origin%2Fmain";

struct TeamServerQueue : ThreePeople {
  using ThreePeople::ThreePeople;
  // Each chain holds only the StreamMeta its owner sealed. The events the server adds later never
  // reach these copies, so tests that need them must pull the stream again.
  Chain ada_stream, bo_stream;

  void SetUp() override {
    ThreePeople::SetUp();
    // Bo may read ada's stream and ada bo's; cy reads neither.
    ada_stream = {StreamId::new_(), devices["ada"], "ada", {}};
    // The title comes back in the listing a reader gets, and the project and target match those
    // that enqueue() sends.
    ada_stream.add(qv_model::StreamMeta{
        .title = "Fix the login", .branch = "fix-login", .target = "origin/main", .project = kProject});
    bo_stream = {StreamId::new_(), devices["bo"], "bo", {}};
    bo_stream.add(qv_model::StreamMeta{
        .title = "Faster search", .branch = "search", .target = "origin/main", .project = kProject});
    // Each row pairs an owner with the one person to invite. A failed ASSERT here ends SetUp, and
    // gtest then skips the test body, so no test runs with half the access set up.
    for (auto [handle, chain, other] : {std::tuple{"ada", &ada_stream, "bo"}, std::tuple{"bo", &bo_stream, "ada"}}) {
      ASSERT_EQ(as(handle, "POST", events(*chain), json({{"events", {chain->events[0].wire()}}}).dump()).status, 200);
      // The null visibility goes along with an invitation for the other owner alone. The 403
      // answers expected for cy depend on cy being on neither list.
      ASSERT_EQ(as(handle, "PUT", path(*chain, "/access"),
                   json({{"visibility", nullptr}, {"invite", {ids[other]}}, {"uninvite", json::array()}}).dump())
                    .status,
                200);
    }
  }
  static std::string path(const Chain& chain, const std::string& rest = "") {
    return "/v1/streams/" + chain.stream.to_string() + rest;
  }
  // The queue is named by project and target in the action itself; only the head differs between
  // calls, so a later record shows which enqueue it came from.
  static json enqueue(const std::string& head) {
    return {{"action", "enqueue"}, {"project", kProject}, {"target", "origin/main"}, {"head", head}};
  }
  static std::string events(const Chain& chain) { return path(chain, "/events"); }
  TeamServer::Answer tell(const std::string& handle, const Chain& chain, const json& action) {
    return as(handle, "POST", path(chain, "/queue"), action.dump(2));
  }
  // A claim has no parameters, so the body is a bare JSON null and the claimant is known only from
  // the handle that sends it.
  TeamServer::Answer claim(const std::string& handle, const Chain& chain) {
    return as(handle, "POST", path(chain, "/queue/lease"), "null");
  }
  // "stream:state" for every entry, in order.
  static std::vector<std::string> order(const json& listing) {
    std::vector<std::string> out;
    for (auto& entry : listing["entries"])
      out.push_back(entry["stream"].get<std::string>() + ":" + entry["state"].get<std::string>());
    return out;
  }
  static qv_model::Bytes bytes_of(const std::string& base64) {
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // always big enough. "AQI=" gets four bytes here and is cut to two by the resize below.
    qv_model::Bytes bytes(base64.size());
    std::size_t length = 0;
    // With no end pointer given, libsodium wants the whole text to parse, so trailing rubbish
    // counts as a failure. The failure is recorded without stopping the test, and the length is
    // then zero, which gives back empty bytes.
    if (sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
      ADD_FAILURE() << "not base64: " << base64;
    bytes.resize(length);
    return bytes;
  }
  // The payloads of the stream's events of one kind, decoded as that record.
  template <class R>
  std::vector<R> records(const Chain& chain) {
    std::vector<R> out;
    // Ada can read both streams, her own and the one bo invited her to, so this works for either
    // chain. The limit of 100 is far above the seven events the longest test here leaves.
    auto pulled = as("ada", "GET", events(chain) + "?since=0&limit=100").json();
    for (auto& event : pulled["events"]) {
      auto header = qv_model::Event::from_bytes(bytes_of(event["header"]));
      qv_model::Bytes bytes = bytes_of(event["payload"]);
      // One stream mixes kinds: a StreamMeta at its head, then Queue and Landed records. Picking
      // by R::KIND lets the same pull serve each of them, still in stream order.
      if (!header || !header->header().kind.is(R::KIND)) continue;
      auto record = qv_model::from_payload<R>(qv_model::ByteView(bytes));
      if (!record)
        ADD_FAILURE() << record.error().text();
      else
        out.push_back(*record);
    }
    return out;
  }
};

// The steps form one story on one server: each starts from the queue the step before it left, so
// they can't be reordered or run alone. Queueing ada's stream again after green sends it back to
// waiting but keeps it ahead of bo's, so a new head costs the state and not the place.
TEST_F(TeamServerQueue, ActionsMoveTheQueueInOrderAndAreRefusedOutsideIt) {
  const std::string a = ada_stream.stream.to_string(), b = bo_stream.stream.to_string();
  // The conflict bo reports names ada's entry, by title and by stream id, as what his change
  // collided with.
  const json conflict = {{"files", {"src/a.c"}}, {"target_was", "t0"}, {"with", "Fix the login"}, {"with_stream", a}};
  struct Step {
    const char* what;
    std::string handle;
    const Chain* chain;
    json action;
    int status;
    std::vector<std::string> after;  // the queue the answer holds; or the error when refused
  } steps[] = {
      {"ada queues hers", "ada", &ada_stream, enqueue("h1"), 200, {a + ":waiting"}},
      {"bo queues his behind it", "bo", &bo_stream, enqueue("h2"), 200, {a + ":waiting", b + ":waiting"}},
      {"cy may not read ada's",
       "cy",
       &ada_stream,
       {{"action", "green"}, {"candidate", "c1"}},
       403,
       {"no access to stream " + a}},
      {"a candidate on the target",
       "bo",
       &ada_stream,
       {{"action", "candidate"},
        {"candidate", "c1"},
        {"base", "t0"},
        {"after", nullptr},
        {"branch", "quorvell/queue/fix-login"}},
       200,
       {a + ":building", b + ":waiting"}},
      {"green", "bo", &ada_stream, {{"action", "green"}, {"candidate", "c1"}}, 200, {a + ":green", b + ":waiting"}},
      {"queued again, it keeps its place", "ada", &ada_stream, enqueue("h3"), 200, {a + ":waiting", b + ":waiting"}},
      {"an action the server does not know",
       "ada",
       &ada_stream,
       {{"action", "jump"}},
       400,
       {"unknown queue action jump"}},
      {"a candidate without its branch",
       "ada",
       &ada_stream,
       {{"action", "candidate"}, {"candidate", "c1"}, {"base", "t0"}, {"after", nullptr}},
       400,
       {"malformed request: missing field `branch`"}},
      {"bo leaves with a conflict",
       "bo",
       &bo_stream,
       {{"action", "leave"}, {"reason", "it conflicts"}, {"conflict", conflict}},
       200,
       {a + ":waiting"}},
      {"bo's is no longer queued",
       "bo",
       &bo_stream,
       {{"action", "green"}, {"candidate", "c2"}},
       409,
       {"the stream is not queued"}},
      {"ada's lands", "ada", &ada_stream, {{"action", "landed"}, {"sha", "c9"}}, 200, {}},
      {"and is gone",
       "ada",
       &ada_stream,
       {{"action", "leave"}, {"reason", "x"}, {"conflict", nullptr}},
       409,
       {"the stream is not queued"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    auto answer = tell(step.handle, *step.chain, step.action);
    // Stops at the first wrong status, because the later steps would start from a different queue.
    ASSERT_EQ(answer.status, step.status) << answer.body;
    if (step.status != 200) {
      // A refusal is compared as a whole body, so it may hold nothing but the error. That it
      // changed nothing shows in the next accepted step: after the two 400 answers bo leaves, and
      // ada's stream is still waiting.
      EXPECT_EQ(answer.json(), json({{"error", step.after.at(0)}}));
      continue;
    }
    EXPECT_EQ(order(answer.json()), step.after);
    // Cy can read neither stream and still gets the same ids and states, since order() uses only
    // the fields that are shown to everyone.
    EXPECT_EQ(order(as("cy", "GET", kListing).json()), step.after) << "the listing says the same";
  }
  EXPECT_EQ(tell("ada", ada_stream, json({{"action", "leave"}, {"reason", "x"}, {"conflict", nullptr}})).status, 409);
  // A fresh id that was never uploaded is answered with 404, unlike a known stream outside the
  // queue (409) or one the caller may not read (403).
  auto unknown = as("ada", "POST", "/v1/streams/" + StreamId::new_().to_string() + "/queue",
                    json({{"action", "enqueue"}, {"project", "p"}, {"target", "t"}, {"head", "h"}}).dump());
  EXPECT_EQ(unknown.status, 404) << unknown.body;
  EXPECT_EQ(as("ada", "GET", "/v1/queue?project=p").status, 400) << "a queue is named by project and target";
}

// Ada and bo take turns so that the "by" of each record can be told apart from the stream's owner.
// Leaving and queueing again with h2 shows whether anything of the first round leaks into the
// second.
TEST_F(TeamServerQueue, EveryActionIsSealedIntoTheStreamUnderTheServersDevice) {
  ASSERT_EQ(tell("ada", ada_stream, enqueue("h1")).status, 200);
  ASSERT_EQ(
      tell("bo", ada_stream,
           {{"action", "candidate"}, {"candidate", "c1"}, {"base", "t0"}, {"after", nullptr}, {"branch", "q/fix"}})
          .status,
      200);
  ASSERT_EQ(tell("bo", ada_stream, {{"action", "green"}, {"candidate", "c1"}}).status, 200);
  ASSERT_EQ(tell("ada", ada_stream,
                 {{"action", "leave"},
                  {"reason", "it conflicts"},
                  {"conflict",
                   {{"files", {"a.c", "b.c"}}, {"target_was", nullptr}, {"with", "Other"}, {"with_stream", "s2"}}}})
                .status,
            200);
  ASSERT_EQ(tell("ada", ada_stream, enqueue("h2")).status, 200);
  ASSERT_EQ(tell("bo", ada_stream, {{"action", "landed"}, {"sha", "c9"}}).status, 200);

  // The request for this carried no target or head; the record takes them from the queue entry,
  // and "by" from whoever sent the action.
  qv_model::Queue candidate{.action = "candidate",
                            .target = "origin/main",
                            .head = "h1",
                            .candidate = "c1",
                            .base = "t0",
                            .branch = "q/fix",
                            .by = "bo"};
  // Green was sent with the candidate name alone, yet its record repeats the base and branch kept
  // from the candidate step.
  qv_model::Queue green = candidate;
  green.action = "green";
  // Five Queue records for six actions, because landing is written as a Landed record instead. The
  // left record has no candidate, base or branch, although the entry had all three when it left.
  const std::vector<qv_model::Queue> expected = {
      {.action = "enqueued", .target = "origin/main", .head = "h1", .by = "ada"},
      candidate,
      green,
      {.action = "left",
       .target = "origin/main",
       .head = "h1",
       .reason = "it conflicts",
       .by = "ada",
       .conflict = qv_model::QueueConflict{{"a.c", "b.c"}, std::nullopt, "Other", "s2"}},
      {.action = "enqueued", .target = "origin/main", .head = "h2", .by = "ada"},
  };
  EXPECT_EQ(records<qv_model::Queue>(ada_stream), expected);
  // The sha comes from the action and the target from the queue entry.
  EXPECT_EQ(records<qv_model::Landed>(ada_stream), (std::vector{qv_model::Landed{"origin/main", "c9"}}));

  auto held = server.stream(ada_stream.stream.to_string())["events"];
  // One StreamMeta uploaded in SetUp plus one event for each of the six actions.
  ASSERT_EQ(held.size(), 7u);
  std::set<std::string> server_devices;
  // Starts at 1 to skip ada's own event. Sequence numbers count per device, so the server's first
  // event, at index 1, has deviceSeq 1 and the last, at index 6, has 6.
  for (std::size_t i = 1; i < held.size(); ++i) {
    server_devices.insert(held[i]["device"].get<std::string>());
    EXPECT_EQ(held[i]["deviceSeq"], i) << "one chain of the server's own";
    EXPECT_EQ(held[i]["author"], "team server");
  }
  // A set collapses repeats, so a size of one means that all six events came from the same device.
  ASSERT_EQ(server_devices.size(), 1u);
  for (auto& [handle, device] : devices) EXPECT_FALSE(server_devices.contains(device.to_string())) << handle;
}

TEST_F(TeamServerQueue, AReaderSeesTheTitleAndEveryoneElseOnlyThatTheStreamIsThere) {
  ASSERT_EQ(tell("ada", ada_stream, enqueue("h1")).status, 200);
  // Claimed before listing so that "worker" has a name to show.
  ASSERT_EQ(claim("ada", ada_stream).status, 200);
  auto seen = as("bo", "GET", kListing).json()["entries"].at(0);
  // The whole entry is compared, so a field added to the listing fails here. The enqueue time
  // can't be predicted; it is copied from the answer to pass this comparison and checked on its
  // own below.
  EXPECT_EQ(seen, json({{"stream", ada_stream.stream.to_string()},
                        {"title", "Fix the login"},
                        {"owner", ids["ada"]},
                        {"ownerHandle", "ada"},
                        {"project", kProject},
                        {"target", "origin/main"},
                        {"head", "h1"},
                        {"state", "waiting"},
                        {"candidate", nullptr},
                        {"base", nullptr},
                        {"after", nullptr},
                        {"branch", nullptr},
                        {"enqueuedMs", seen["enqueuedMs"]},
                        {"worker", "ada"}}));
  EXPECT_GT(seen["enqueuedMs"].get<std::uint64_t>(), 0u);
  auto stranger = as("cy", "GET", kListing).json()["entries"].at(0);
  EXPECT_FALSE(stranger.contains("title"));
  EXPECT_EQ(stranger["stream"], ada_stream.stream.to_string());
  EXPECT_EQ(as("ada", "GET", "/v1/queue?project=a%20b%2Fc&target=origin%2Fother").json(),
            json({{"entries", json::array()}}))
      << "another target is another queue";
}

// Losing a claim is not an error: the answer is still 200, with "mine" false and the present
// holder named. Ada's losing claim counts all the same, which is why bo's next one is turned down
// although he still holds the lease.
TEST_F(TeamServerQueue, TheLeaseIsOneComputersAndTheAuthorsFirstWhileItClaims) {
  struct Claim {
    const char* what;
    std::string handle;
    int status;
    json answer;  // without "untilMs"
  } claims[] = {
      {"not queued", "bo", 409, {{"error", "the stream is not queued"}}},
      {"queued: a helper gets it while the author does not claim", "bo", 200, {{"mine", true}, {"holder", "bo"}}},
      {"the author waits for the helper's lease", "ada", 200, {{"mine", false}, {"holder", "bo"}}},
      {"the helper may not renew while the author claims", "bo", 200, {{"mine", false}, {"holder", "bo"}}},
      {"someone who may not read it", "cy", 403, {{"error", "no access to stream " + ada_stream.stream.to_string()}}},
  };
  // The first row must find the stream outside the queue. The first row that expects 200 puts it
  // in, once, since queueing again between claims could disturb the lease under test.
  bool queued = false;
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.what);
    if (c.status == 200 && !queued) {
      ASSERT_EQ(tell("ada", ada_stream, enqueue("h1")).status, 200);
      queued = true;
    }
    auto answer = claim(c.handle, ada_stream);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    json body = answer.json();
    if (c.status == 200) {
      EXPECT_GT(body["untilMs"].get<std::uint64_t>(), 0u);
      // The end of the lease depends on the clock, so it is checked apart and removed before the
      // exact comparison.
      body.erase("untilMs");
    }
    EXPECT_EQ(body, c.answer);
  }
  // Bo's refused renewal did not take the running lease from him.
  EXPECT_EQ(as("ada", "GET", kListing).json()["entries"][0]["worker"], "bo");
  ASSERT_EQ(tell("ada", ada_stream, {{"action", "leave"}, {"reason", "not now"}, {"conflict", nullptr}}).status, 200);
  ASSERT_EQ(tell("ada", ada_stream, enqueue("h1")).status, 200);
  // If ada's earlier claim had outlived the leave, bo would be refused here as he was in the
  // fourth row.
  EXPECT_EQ(claim("bo", ada_stream).json()["mine"], true) << "leaving the queue ends the lease and the author's claim";
}

struct TeamServerQueueLease : TeamServerQueue {
  // A short lease keeps the real waiting in these tests to a fraction of a second.
  TeamServerQueueLease() : TeamServerQueue(TeamServer::Options{.queue_lease = 300ms}) {}
  // Waits for the wall clock to pass the end of a lease.
  static void past(std::uint64_t until_ms) {
    // The extra millisecond puts the wake-up after the end and not exactly on it. The server's
    // times are read as milliseconds since the epoch on this machine's system clock.
    std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(until_ms + 1)));
  }
};

TEST_F(TeamServerQueueLease, ALeaseThatRanOutGoesToWhoeverClaimsNext) {
  ASSERT_EQ(tell("ada", ada_stream, enqueue("h1")).status, 200);
  auto helper = claim("bo", ada_stream).json();
  ASSERT_EQ(helper["mine"], true);
  // The wait runs to the end the server announced, not for a fixed 300 ms, so a slow request
  // before it does no harm.
  past(helper["untilMs"]);
  EXPECT_EQ(as("ada", "GET", kListing).json()["entries"][0]["worker"], nullptr) << "nobody moves it now";
  auto author = claim("ada", ada_stream).json();
  EXPECT_EQ(author["mine"], true) << "the helper's lease ran out";
  // Ada's lease was granted after bo's had ended, so its own end must lie later.
  EXPECT_GT(author["untilMs"].get<std::uint64_t>(), helper["untilMs"].get<std::uint64_t>());
  // No claim from ada follows, so once this lease is over she no longer has precedence and bo gets
  // it at once.
  past(author["untilMs"]);
  EXPECT_EQ(claim("bo", ada_stream).json()["mine"], true) << "the author stopped claiming";
}

}  // namespace
