// The engine's review status: reviewers' verdicts and their refusals, up for
// review, the watcher's heads, the acknowledged sequence, and the kept status
// that is never handed back once something it depends on changed.

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/review/status.hpp"

namespace qv_client_core::review {
namespace {

using namespace qv_model::payload;
using qv_client_core::testing::EngineFixture;
using qv_model::KnownKind;

// Times in these tests are in milliseconds.
constexpr std::uint64_t kOneMinute = 60'000;

// The fingerprint "f2" and head "h2" are repeated by the review that the kept-status test records
// directly. Change them together, or that review no longer speaks of this head.
BranchHead head_with(std::optional<std::string> policy = std::nullopt, bool personal = false) {
  return {.branch = "feature", .target = "main", .head = "h2", .base = "b0", .head_tree = "t2", .base_tree = "t0",
          .fingerprint = "f2", .policy = std::move(policy), .personal_policy = personal};
}

// The helpers that can fail throw instead of asserting, because ASSERT works only in functions
// that return void. GoogleTest reports the exception as a failure of the running test.
class ReviewEngine : public EngineFixture {
 protected:
  // A teammate's stream with a recorded head.
  std::string reviewable(std::optional<std::string> policy = std::nullopt) {
    std::string stream = teammate_stream({.title = "theirs", .owner = "acct-ada"});
    // The head is recorded at 2000, so the tests act on the stream from 3000 on.
    teammate_event(stream, head_with(std::move(policy)), 2000);
    return stream;
  }

  std::string check_state(const std::string& stream, std::uint64_t now) {
    // Looks at the first check alone, which is enough for policies that define one. The words "no
    // check" keep an empty list apart from any real state.
    ReviewStatus now_status = status(stream, now);
    return now_status.checks.empty() ? "no check" : now_status.checks[0].state;
  }

  ReviewStatus status(const std::string& stream, std::uint64_t now) {
    // The call is qualified because the plain name would mean the local variable being declared.
    auto status = review::review_status(engine(), stream, now);
    if (!status) throw std::runtime_error(status.error().text());
    return std::move(*status);
  }

  template <qv_model::WritableBody R>
  void record(const std::string& stream, const R& body, std::uint64_t now) {
    auto recorded = engine().record(stream, body, qv_model::TxnId::new_(), now);
    if (!recorded) throw std::runtime_error(recorded.error().text());
  }
};

TEST_F(ReviewEngine, RefusesVerdictsItCannotRecord) {
  std::string own = new_stream();
  std::string theirs = teammate_stream({.title = "theirs", .owner = "acct-ada"});
  std::string reviewed = reviewable();
  struct Case {
    const char* name;
    std::string stream;
    std::string verdict;
    std::optional<std::string> note;
    std::string error;
  };
  // The rows also fix the order of the checks. "yes" on the unknown stream "nope" reports the
  // verdict, so the verdict is looked at first. The stream made here was given no head, yet the
  // answer is about who drives it, so that comes before the question of a head.
  const Case cases[] = {
      {"a verdict in other letters", reviewed, "Approve", std::nullopt, "unknown verdict Approve"},
      {"a wrong verdict before an unknown stream", "nope", "yes", std::nullopt, "unknown verdict yes"},
      {"an unknown stream", "nope", "approve", std::nullopt, "unknown stream nope"},
      {"a stream made here", own, "approve", std::nullopt, "you drive this stream; reviewers approve it"},
      {"no head yet", theirs, "approve", std::nullopt, "the branch has no commits to review yet"},
      {"changes without a note", reviewed, "request_changes", std::nullopt, "say what should change"},
      {"changes with a blank note", reviewed, "request_changes", "   ", "say what should change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Before "::" the name lookup skips functions, so the first review is the namespace and the
    // second the function in it.
    auto reviewed_now = review::review(engine(), c.stream, c.verdict, c.note, 3000);
    ASSERT_FALSE(reviewed_now);
    EXPECT_EQ(reviewed_now.error().text(), c.error);
  }
  // A refusal must leave no trace: after seven refused calls the log still holds no review event.
  EXPECT_EQ((*engine().log(reviewed))->count_of(KnownKind::review), 0u);
}

TEST_F(ReviewEngine, TheOwnersHandleCannotReviewItsStreamFromAnotherComputer) {
  std::string stream = reviewable();
  // The stream was not made by this engine, so the refusal has to come from the handle it now runs
  // under, matched with the stream's owner.
  start("ada");
  auto refused = review::review(engine(), stream, "approve", std::nullopt, 3000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "you drive this stream; reviewers approve it");
}

TEST_F(ReviewEngine, AVerdictCountsOnceTheTeamServerHasIt) {
  std::string stream = reviewable();
  auto after = review::review(engine(), stream, "approve", "   ", 3000);
  ASSERT_TRUE(after) << after.error().text();
  ASSERT_EQ(after->reviews.size(), 1u);
  EXPECT_EQ(after->reviews[0].by, "me");
  EXPECT_EQ(after->reviews[0].note, std::nullopt) << "a blank note is none";
  EXPECT_TRUE(after->reviews[0].current);
  EXPECT_FALSE(after->reviews[0].on_server);
  // The approval is already listed and current, but the gate does not count it until the
  // acknowledged sequence reaches it.
  EXPECT_EQ(after->gates[0].state, "waiting");

  // Our own latest sequence is that of the review just recorded, so acknowledging up to it covers
  // the review.
  std::uint64_t seq = *engine().own_seq(stream);
  ASSERT_TRUE(engine::review::set_acked(engine(), stream, seq));
  ReviewStatus acked = status(stream, 3000);
  EXPECT_TRUE(acked.reviews[0].on_server);
  EXPECT_EQ(acked.gates[0].detail, "1 of 1: me");

  // The spaces around the note are cut off, leaving "rename it". The newer verdict is now the one
  // at index 0, and its gate names the requester without a further acknowledgement.
  auto changes = review::review(engine(), stream, "request_changes", "  rename it ", 4000);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->reviews[0].note, "rename it");
  EXPECT_EQ(changes->gates[1].detail, "Requested by me.");
}

TEST_F(ReviewEngine, PutsOnlyItsOwnStreamUpForReviewAndKeepsTheFirstTime) {
  std::string own = new_stream();
  ASSERT_TRUE(review::ask_review(engine(), own, 5000));
  // Asking again succeeds but changes nothing: the time stays 5000 and no third meta event is
  // written.
  ASSERT_TRUE(review::ask_review(engine(), own, 6000));
  EXPECT_EQ(engine().meta(own)->review_asked_ms, 5000u);
  EXPECT_EQ((*engine().log(own))->count_of(KnownKind::stream_meta), 2u) << "the first meta and one more";
  // The stream is expected in review only after it has a head as well as the request.
  ASSERT_TRUE(review::note_branch_head(engine(), own, head_with(), 6500));
  EXPECT_TRUE(status(own, 7000).in_review);

  std::string theirs = teammate_stream({.title = "theirs"});
  auto refused = review::ask_review(engine(), theirs, 5000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "only the stream's author puts it up for review");
}

TEST_F(ReviewEngine, RecordsAWatchersHeadOnlyWhenItDiffers) {
  std::string stream = new_stream();
  EXPECT_EQ(review::note_branch_head(engine(), stream, head_with(), 2000), true);
  // The time is not part of the comparison: the same head at 3000 is no news and adds no event.
  EXPECT_EQ(review::note_branch_head(engine(), stream, head_with(), 3000), false);
  // The personal flag alone makes a head differ, even with every other field equal. That gives two
  // events for three calls.
  EXPECT_EQ(review::note_branch_head(engine(), stream, head_with(std::nullopt, true), 4000), true);
  EXPECT_EQ((*engine().log(stream))->count_of(KnownKind::branch_head), 2u);
  EXPECT_FALSE(review::note_branch_head(engine(), "nope", head_with(), 2000));
}

TEST_F(ReviewEngine, KnowsWhichTurnReported) {
  std::string stream = new_stream();
  // The answer comes from the turn id carried by the gate result. No result names t2, so that turn
  // has not reported.
  record(stream, GateResult{.gate = "tests", .head = "h", .verdict = "pass", .summary = "ok", .turn_id = "t1"}, 2000);
  EXPECT_EQ(review::turn_reported(engine(), stream, "t1"), true);
  EXPECT_EQ(review::turn_reported(engine(), stream, "t2"), false);
}

TEST_F(ReviewEngine, TheLandNoteGoesIntoLandWhenReady) {
  std::string stream = reviewable();
  EXPECT_FALSE(status(stream, 3000).land_intent);
  record(stream, LandIntent{.state = "on", .target = "main"}, 3000);
  ReviewStatus on = status(stream, 3000);
  ASSERT_TRUE(on.land_intent);
  EXPECT_EQ(on.land_intent->note, std::nullopt);
  // The note lives in the store's settings under the stream's id, not in the land event. Nothing
  // is recorded in the log between the two status calls and the time is the same, so a status kept
  // by log and time alone would miss it.
  ASSERT_TRUE(engine().store().set_setting("land.note:" + stream, std::string("after the release")));
  EXPECT_EQ(status(stream, 3000).land_intent->note, "after the release");
}

TEST_F(ReviewEngine, AKeptStatusIsNeverHandedBackOnceWhatItDependsOnChanged) {
  std::string stream = reviewable("[[check]]\nname = \"tests\"\ninstructions = \"run them\"\n");
  // The time stays fixed until the check turn below, so each change of status before that must
  // come from something other than the clock.
  const std::uint64_t t = 10 * kOneMinute;
  EXPECT_EQ(status(stream, t).gates[0].detail, "none yet");
  EXPECT_EQ(status(stream, t).gates[0].detail, "none yet") << "asked twice, nothing between";

  // The fingerprint and head match those of the recorded head, so the review applies to the
  // current state of the branch.
  record(stream, Review{.review_id = "r", .verdict = "approve", .fingerprint = "f2", .head = "h2"}, t);
  EXPECT_EQ(status(stream, t).reviews.size(), 1u) << "a new review";
  // No review is added here, only the acknowledged sequence moves, and that alone has to make the
  // kept status stale.
  ASSERT_TRUE(engine::review::set_acked(engine(), stream, *engine().own_seq(stream)));
  EXPECT_EQ(status(stream, t).gates[0].detail, "1 of 1: me") << "a higher acknowledged sequence";

  record(stream, Comment{.comment_id = "c1", .op = "add", .body = "why?",
                         .anchor = CommentAnchor{.path = "a.txt", .side = "new", .line = 1, .line_text = "x"}},
         t);
  EXPECT_EQ(status(stream, t).unresolved_comments, 1u) << "a new thread";
  // Resolving is a second event with the same comment id. It closes the thread, so the count falls
  // from 1 to 0.
  record(stream, Comment{.comment_id = "c1", .op = "resolve"}, t);
  EXPECT_EQ(status(stream, t).unresolved_comments, 0u) << "a resolved thread";

  // A check turn runs for 30 minutes at most: the status changes then by time alone.
  record(stream, Prompt{.turn_id = "turn-1", .text = "run tests", .check = "tests"}, t);
  EXPECT_EQ(check_state(stream, t + 29 * kOneMinute), "running");
  EXPECT_EQ(check_state(stream, t + 30 * kOneMinute - 1), "running");
  // The turn started at t = 600,000, so its break is at 2,400,000. One millisecond earlier it
  // still runs and at the break itself it does not: the end is exclusive.
  EXPECT_EQ(check_state(stream, t + 30 * kOneMinute), "not_run") << "at the time break";
  // The clock goes back after a later status was worked out. A kept status therefore needs a lower
  // bound in time as well as an upper one.
  EXPECT_EQ(check_state(stream, t + 29 * kOneMinute), "running") << "and back before it";
}

}  // namespace
}  // namespace qv_client_core::review
