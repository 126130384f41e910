#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using testing::EngineFixture;

class StreamsTest : public EngineFixture {
 protected:
  // Writes an event of another device straight into the store and reloads, as the sync would have.
  void peer_event(const std::string& stream, const Payload& payload, const Kind& kind, const std::string& author,
                  std::uint64_t now) {
    const StreamLog& log = **engine().log(stream);
    auto sealed = log.seal_next(peer_, payload, kind, author, TxnId::new_(), now);
    ASSERT_TRUE(engine().store().save(sealed->first, &sealed->second));
    start();
  }
  StreamSummary summary_of(const std::string& id) {
    for (StreamSummary& s : engine().streams()) {
      if (s.id == id) return s;
    }
    throw std::runtime_error("not listed");
  }
  DeviceId peer_ = DeviceId::new_();
};

TEST_F(StreamsTest, AnEmptyLogSummarisesToNothing) {
  StreamLog empty(StreamId::new_());
  StreamSummary s = engine().summary(empty);
  EXPECT_EQ(s.event_count, 0u);
  EXPECT_EQ(s.updated_ms, 0u);
  EXPECT_EQ(s.created_ms, 0u);
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.last_result_ms, std::nullopt);
  EXPECT_EQ(s.last_peer_ms, std::nullopt);
  EXPECT_FALSE(s.own);
}

TEST_F(StreamsTest, SummariesCarryTheStreamsFacts) {
  std::string id = new_stream("  Parser  ", 1000);
  ASSERT_TRUE(engine().record(id, TurnEnd{.turn_id = "t"}, TxnId::new_(), 3000));
  ASSERT_TRUE(engine().post_chat(id, "mine", 4000));
  StreamSummary s = summary_of(id);
  EXPECT_EQ(s.title, "Parser");
  EXPECT_EQ(s.event_count, 3u);
  EXPECT_EQ(s.created_ms, 1000u);
  EXPECT_EQ(s.updated_ms, 4000u);
  EXPECT_EQ(s.last_result_ms, 3000u);
  EXPECT_EQ(s.last_peer_ms, std::nullopt) << "the author's own chat is no peer's";
  EXPECT_TRUE(s.own);
  EXPECT_EQ(s.review, std::nullopt);

  peer_event(id, *to_payload(Chat{.body = "theirs"}), KnownKind::chat, "ada", 5000);
  EXPECT_EQ(summary_of(id).last_peer_ms, 5000u);

  nlohmann::ordered_json json = to_json(summary_of(id));
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "project", "repo", "eventCount", "updatedMs", "own",
                                            "branch", "target", "landed", "landWhenReady", "branchGone", "hidden",
                                            "review", "checkout", "lastResultMs", "lastPeerMs", "createdMs",
                                            "continues", "steps", "earlier", "unlinked", "waits"}));
  EXPECT_TRUE(json["project"].is_null());
}

TEST_F(StreamsTest, LandWhenReadyFollowsTheNewestIntent) {
  std::string id = new_stream();
  struct Case {
    std::string state;
    bool on;
  };
  const Case cases[] = {{"on", true}, {"stuck", true}, {"resumed", true}, {"off", false}, {"landed", false}, {"On", false}};
  std::uint64_t now = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(engine().record(id, LandIntent{.state = c.state, .target = "main"}, TxnId::new_(), ++now));
    EXPECT_EQ(summary_of(id).land_when_ready, c.on);
  }
  // Landed: the intent no longer counts.
  ASSERT_TRUE(engine().record(id, LandIntent{.state = "on", .target = "main"}, TxnId::new_(), ++now));
  ASSERT_TRUE(engine().record(id, CommitObserved{.sha = "c1", .subject = "s", .relation = "created"}, TxnId::new_(), ++now));
  EXPECT_FALSE(summary_of(id).landed);
  ASSERT_TRUE(engine().record(id, CommitObserved{.sha = "c1", .subject = "", .relation = "merged"}, TxnId::new_(), ++now));
  StreamSummary landed = summary_of(id);
  EXPECT_TRUE(landed.landed);
  EXPECT_FALSE(landed.land_when_ready);
}

TEST_F(StreamsTest, ListIsNewestFirstWithMarksApplied) {
  std::string older = new_stream("older", 1000);
  std::string newer = new_stream("newer", 2000);
  std::string tied = new_stream("tied", 2000);
  auto listed = engine().streams();
  ASSERT_EQ(listed.size(), 3u);
  std::vector<std::string> order = {listed[0].id, listed[1].id, listed[2].id};
  std::vector<std::string> expected = {std::min(newer, tied), std::max(newer, tied), older};
  EXPECT_EQ(order, expected);

  ASSERT_TRUE(engine().store().set_setting("hidden:" + older, "1"));
  ASSERT_TRUE(engine().store().set_setting("branch_gone:" + newer, "1"));
  ASSERT_TRUE(engine().store().set_setting("checkout.pending:" + tied, "cloning"));
  EXPECT_TRUE(summary_of(older).hidden);
  EXPECT_TRUE(summary_of(newer).branch_gone);
  EXPECT_EQ(summary_of(tied).checkout, "cloning");
  // The bare summary never carries marks.
  StreamSummary bare = engine().summary(**engine().log(older));
  EXPECT_FALSE(bare.hidden);
  EXPECT_EQ(bare.checkout, std::nullopt);
}

TEST_F(StreamsTest, AForgottenProjectHidesItsStreams) {
  auto made = engine().new_stream("p", "/work/p", "git:abc", std::nullopt, 10);
  ASSERT_TRUE(made);
  ASSERT_TRUE(engine().store().upsert_workspace("git:abc", "p", std::nullopt, "/work/p", 10));
  ASSERT_TRUE(engine().store().forget_project("git:abc"));
  EXPECT_TRUE(summary_of(made->id).hidden);
  ASSERT_TRUE(engine().store().set_setting("hidden:" + made->id, std::nullopt));
  EXPECT_TRUE(summary_of(made->id).hidden);
}

TEST_F(StreamsTest, SummariesAreCachedByGenerationAndIdentity) {
  std::string id = new_stream();
  const StreamLog& log = **engine().log(id);
  StreamSummary first = engine().summary(log);
  EXPECT_EQ(engine().summary(log), first);

  // Any new event of the stream recomputes, even one that changes no shown field.
  ASSERT_TRUE(engine().record(id, Annotation{.target = "changes:t", .text = "x"}, TxnId::new_(), 5000));
  EXPECT_EQ(engine().summary(log).event_count, 2u);

  // Signing in changes who the author is: every summary is computed afresh.
  ASSERT_TRUE(engine().post_chat(id, "by me", 6000));
  EXPECT_EQ(engine().summary(log).last_peer_ms, std::nullopt);
  engine().set_identity("someone-else", "acct");
  EXPECT_EQ(engine().summary(log).last_peer_ms, 6000u);
}

TEST_F(StreamsTest, ReviewStateIsForStreamsDrivenElsewhere) {
  StreamLog theirs(StreamId::new_());
  DeviceId elsewhere = DeviceId::new_();
  auto add = [&](const Payload& payload, const Kind& kind, const std::string& author, std::uint64_t now) {
    auto sealed = theirs.seal_next(elsewhere, payload, kind, author, TxnId::new_(), now);
    ASSERT_TRUE(engine().store().save(sealed->first, &sealed->second));
    ASSERT_TRUE(theirs.ingest(sealed->first, sealed->second));
  };
  add(*to_payload(StreamMeta{.title = "theirs", .owner = "ada"}), KnownKind::stream_meta, "ada", 1);
  start();
  std::string id = theirs.stream().to_string();
  EXPECT_EQ(summary_of(id).review, std::nullopt) << "no head recorded yet";
  BranchHead head{.branch = "b", .target = "main", .head = "h1", .base = "b1", .head_tree = "t", .base_tree = "t",
                  .fingerprint = "f1"};
  add(*to_payload(head), KnownKind::branch_head, "ada", 2);
  start();
  EXPECT_EQ(summary_of(id).review, "needs_you");
  add(*to_payload(Review{.review_id = "r", .verdict = "approve", .fingerprint = "f1", .head = "h1"}),
      KnownKind::review, "me", 3);
  start();
  EXPECT_EQ(summary_of(id).review, "approved");
  head.fingerprint = "f2";
  add(*to_payload(head), KnownKind::branch_head, "ada", 4);
  start();
  EXPECT_EQ(summary_of(id).review, "needs_you") << "an approval of an older change set does not hold";
}

TEST_F(StreamsTest, LaterStepsOnOneBranchFormAChain) {
  auto first = engine().new_stream("step 1", std::nullopt, "git:p", std::nullopt, 100);
  ASSERT_TRUE(first);
  auto meta = [&](const std::string& id, StreamMeta body, std::uint64_t now) {
    ASSERT_TRUE(engine().record(id, body, TxnId::new_(), now));
  };
  meta(first->id, StreamMeta{.title = "step 1", .branch = "feature", .project = "git:p"}, 101);
  auto second = engine().new_stream("step 2", std::nullopt, "git:p", std::nullopt, 200);
  meta(second->id, StreamMeta{.title = "step 2", .branch = "feature", .project = "git:p", .continues = first->id,
                              .took_branch_ms = 201},
       201);
  auto stray = engine().new_stream("stray", std::nullopt, "git:p", std::nullopt, 300);
  meta(stray->id, StreamMeta{.title = "stray", .branch = "feature", .project = "git:p"}, 301);

  StreamSummary one = summary_of(first->id);
  StreamSummary two = summary_of(second->id);
  StreamSummary other = summary_of(stray->id);
  EXPECT_EQ(one.steps, (std::vector{first->id, second->id}));
  EXPECT_EQ(two.steps, one.steps);
  EXPECT_TRUE(one.earlier);
  EXPECT_FALSE(two.earlier);
  EXPECT_EQ(two.unlinked, std::vector{stray->id});
  EXPECT_EQ(other.unlinked, std::vector{second->id});
  EXPECT_TRUE(one.unlinked.empty());
}

}  // namespace
}  // namespace qv_client_core
