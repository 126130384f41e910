// Who owns a stream, the review state its digest gives each person, its
// latest head, its merge-queue entry and land-when-ready.

#include "qv_client_core/engine/digest.hpp"

#include <gtest/gtest.h>

#include "engine/log_builder.hpp"

namespace qv_client_core::engine::review {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

// One stream meta to record: its author's handle, the account it names as owner, and whether its
// payload is kept in the log.
struct Meta {
  std::string by;
  std::optional<std::string> owner;
  bool held = true;
};

// The result is the handle of the meta's author, never the account written in it. With ana, bo
// (acct-1), cy (acct-2) and dee in that order, cy's meta is the last to name an owner, so the
// answer is "cy"; dee's later meta names none and takes nothing away.
TEST(OwnerHandle, IsTheAuthorOfTheLatestMetaNamingAnOwnerElseOfTheFirst) {
  struct Case {
    const char* name;
    std::vector<Meta> metas;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no stream meta", {}, std::nullopt},
      {"none names an owner: the first author", {{"ana", {}}, {"bo", {}}}, "ana"},
      {"the latest that names one, not the value it names",
       {{"ana", {}}, {"bo", "acct-1"}, {"cy", "acct-2"}, {"dee", {}}}, "cy"},
      {"a meta whose payload is not held is passed over", {{"ana", {}, false}, {"bo", {}}}, "bo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case, so metas from an earlier row can't supply the owner.
    LogBuilder builder;
    for (const Meta& meta : c.metas) {
      // Titles differ so that no two payloads are the same one.
      builder.record_by(meta.by, content(StreamMeta{.title = "by " + meta.by, .owner = meta.owner}), kNow, meta.held);
    }
    EXPECT_EQ(owner_handle(builder.log()), c.expected);
  }
}

// Only the fingerprint and the commit vary. Verdicts are matched to a head by the fingerprint,
// while the commit lets a test tell which of two heads it got back.
BranchHead head_with(const std::string& fingerprint, const std::string& commit = "h") {
  return {.branch = "b", .target = "main", .head = commit, .base = "b0", .head_tree = "t1", .base_tree = "t0",
          .fingerprint = fingerprint};
}

TEST(LatestHead, IsTheLastReadableBranchHeadWithItsTime) {
  LogBuilder builder;
  EXPECT_EQ(latest_head(builder.log()), std::nullopt);
  EXPECT_FALSE(digest_of(builder.log()).has_head);
  // Without a head there is nothing to review, so even someone who isn't the owner gets no state,
  // rather than "needs_you".
  EXPECT_EQ(digest_of(builder.log()).state_for("bo"), std::nullopt);

  builder.record(content(head_with("f1", "h1")), kNow + 1);
  // This head is newer, but its payload is missing, so the answer stays h1 with the time kNow + 1.
  builder.record(content(head_with("f2", "h2")), kNow + 2, /*held=*/false);
  auto latest = latest_head(builder.log());
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->first.head, "h1");
  EXPECT_EQ(latest->second, kNow + 1);
}

TEST(ReviewDigest, GivesEachReviewerTheStateOfTheirLatestVerdictOnTheCurrentHead) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> verdicts;  // verdict, fingerprint, in order
    std::optional<std::string> expected;
  };
  // The current head has fingerprint f2 in each row, and f1 stands for earlier content. A verdict
  // on f1 leaves the reviewer at "needs_you". A revoke after an approval also leads back to
  // "needs_you"; the approval before it doesn't count again.
  const Case cases[] = {
      {"no review", {}, "needs_you"},
      {"approved this head", {{"approve", "f2"}}, "approved"},
      {"approved, then the head moved", {{"approve", "f1"}}, "needs_you"},
      {"changes asked on this head", {{"request_changes", "f2"}}, "changes_requested"},
      {"changes asked on an earlier head", {{"request_changes", "f1"}}, "needs_you"},
      {"approved, then asked for changes", {{"approve", "f2"}, {"request_changes", "f2"}}, "changes_requested"},
      {"revoked", {{"approve", "f2"}, {"revoke", "f2"}}, "needs_you"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    // The owner gets no review state, so ada owns the stream and bo gives the verdicts.
    builder.record_by("ada", content(StreamMeta{.title = "t", .owner = "acct-ada"}));
    builder.record_by("ada", content(head_with("f2")));
    int n = 0;
    for (const auto& [verdict, fingerprint] : c.verdicts) {
      // The commit is "h" here and in the recorded head alike, so the fingerprint alone decides:
      // an approval with f1 doesn't count although its commit matches. The counter gives each
      // review its own id.
      builder.record_by("bo", content(Review{.review_id = std::to_string(++n), .verdict = verdict,
                                             .fingerprint = fingerprint, .head = "h"}));
    }
    EXPECT_EQ(digest_of(builder.log()).state_for("bo"), c.expected);
  }
}

TEST(ReviewDigest, KnowsTheOwnerByHandleAndGivesEveryoneElseTheirState) {
  LogBuilder builder;
  builder.record_by("ada", content(StreamMeta{.title = "t", .owner = "acct-ada"}));
  builder.record_by("ada", content(BranchHead{.branch = "b", .target = "main", .head = "h", .base = "b0",
                                              .head_tree = "t1", .base_tree = "t0", .fingerprint = "f"}));
  builder.record_by("bo", content(Review{.review_id = "r", .verdict = "approve", .fingerprint = "f", .head = "h"}));

  // The digest is built once from the log and then asked about several people.
  ReviewDigest digest = digest_of(builder.log());

  EXPECT_EQ(digest.owner, "ada");
  // The owner is recognised by the handle "ada", not by the account "acct-ada" that the meta
  // names.
  EXPECT_EQ(digest.state_for("ada"), std::nullopt);
  EXPECT_EQ(digest.state_for("bo"), "approved");
  // cy never reviewed, yet still has a state: anyone but the owner is expected to look at the
  // head.
  EXPECT_EQ(digest.state_for("cy"), "needs_you");
}

using Fields = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Head and candidate are built from the action, so a result shows which event filled it in:
// "green" gives "h-green" and "c-green". A reason left out is passed on as an empty optional.
Content queue_event(const std::string& action, std::optional<std::string> reason = std::nullopt) {
  return {KnownKind::queue, text_map({{"action", action}, {"target", "main"}, {"head", "h-" + action},
                                      {"candidate", "c-" + action}, {"branch", "quorvell/queue/b"},
                                      {"reason", std::move(reason)}})};
}

// queue_of gives two answers, the current entry and the reason the stream left the queue. In these
// cases at most one is set: leaving drops the entry and sets the reason, queueing again does the
// reverse, and landing clears both.
TEST(QueueOf, FollowsTheQueueEventsAndTheLanding) {
  struct Step {
    Content event;
    std::uint64_t at;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> state;
    std::optional<std::string> reason;
  };
  Content landed{KnownKind::landed, text_map({{"target", "main"}, {"sha", "s"}})};
  // Actions map to states: enqueued to "waiting", candidate to "building", green to "green". A
  // left event without a reason still yields a sentence to show. The unknown action "bumped" after
  // a candidate keeps "building", so new words from the server don't disturb the entry.
  const Case cases[] = {
      {"never queued", {}, std::nullopt, std::nullopt},
      {"enqueued, candidate, green",
       {{queue_event("enqueued"), 1}, {queue_event("candidate"), 2}, {queue_event("green"), 3}}, "green", {}},
      {"left without a reason", {{queue_event("enqueued"), 1}, {queue_event("left"), 2}}, {}, "It left the queue."},
      {"left with one", {{queue_event("enqueued"), 1}, {queue_event("left", "its checks failed"), 2}}, {},
       "its checks failed"},
      {"queued again after leaving",
       {{queue_event("enqueued"), 1}, {queue_event("left"), 2}, {queue_event("enqueued"), 3}}, "waiting", {}},
      {"a word of the server's own changes nothing",
       {{queue_event("candidate"), 1}, {queue_event("bumped"), 2}}, "building", {}},
      {"landed after green", {{queue_event("green"), 1}, {landed, 2}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    for (const Step& step : c.steps) builder.record(step.event, kNow + step.at);
    auto [entry, reason] = queue_of(builder.log());
    // A missing entry becomes an empty optional, so one comparison covers both the state and its
    // absence.
    EXPECT_EQ(entry ? std::optional(entry->state) : std::nullopt, c.state);
    EXPECT_EQ(reason, c.reason);
  }

  LogBuilder builder;
  builder.record(queue_event("enqueued"), kNow + 1);
  builder.record(queue_event("green"), kNow + 3);
  auto entry = queue_of(builder.log()).first;
  ASSERT_TRUE(entry);
  // Head, candidate and time come from the green event, not from the enqueued one before it: kNow
  // + 3 is 1700000000003. Base and after have no value and are written as null, not left out, so
  // the exact text fixes the set of keys and their order.
  EXPECT_EQ(to_json(*entry).dump(),
            R"({"state":"green","target":"main","head":"h-green","candidate":"c-green","base":null,"after":null,)"
            R"("branch":"quorvell/queue/b","atMs":1700000000003})");
  auto last = last_queue_event(builder.log());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->second.action, "green");
  // The first half of the pair is the event's id in hex, matched here against the last queue event
  // in the log's own order.
  EXPECT_EQ(last->first, builder.log().ordered_of(KnownKind::queue).back()->id().to_hex());
}

// The view is built by replaying the events in order. Stuck and resumed change a view that already
// exists, but neither its start time nor who turned it on.
TEST(LandIntentOf, IsOnFromTheEventThatTurnedItOnUntilItIsTurnedOff) {
  struct Step {
    std::string state;
    std::optional<std::string> reason;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> state;
    std::optional<std::string> reason;
  };
  // A stuck event with no "on" before it gives no view at all, and resuming clears the reason that
  // stuck had set.
  const Case cases[] = {
      {"never on", {}, {}, {}},
      {"on", {{"on"}}, "on", {}},
      {"stuck", {{"on"}, {"stuck", "checks fail"}}, "stuck", "checks fail"},
      {"stuck, then resumed", {{"on"}, {"stuck", "checks fail"}, {"resumed"}}, "on", {}},
      {"stuck without being on", {{"stuck", "checks fail"}}, {}, {}},
      {"off after on", {{"on"}, {"off"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    std::uint64_t at = kNow;
    for (const Step& step : c.steps) {
      // Only the "on" event is by ada, so the check of the author below would fail if a later
      // event replaced it. The time is raised before use: the first step is at kNow + 1, the
      // second at kNow + 2.
      builder.record_by(step.state == "on" ? "ada" : "quorvell",
                        content(LandIntent{.state = step.state, .target = "main", .reason = step.reason}), ++at);
    }
    auto view = land_intent_of(builder.log());
    EXPECT_EQ(view ? std::optional(view->state) : std::nullopt, c.state);
    EXPECT_EQ(view ? view->reason : std::nullopt, c.reason);
    if (view) {
      // In the stuck case the second event is at kNow + 2, yet the time stays at kNow + 1.
      EXPECT_EQ(view->since_ms, kNow + 1) << "the time of the event that turned it on";
      EXPECT_EQ(view->by, "ada");
    }
    // Two cases reach this, "on" and "stuck, then resumed". Both must give the same text, so a
    // resumed intent can't be told from one that never got stuck.
    if (view && view->state == "on") {
      EXPECT_EQ(to_json(*view).dump(),
                R"({"state":"on","target":"main","queue":false,"switchAfter":false,"reason":null,)"
                R"("sinceMs":1700000000001,"by":"ada","note":null})");
    }
  }
}

}  // namespace
}  // namespace qv_client_core::engine::review
