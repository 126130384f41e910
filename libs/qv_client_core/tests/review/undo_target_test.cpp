// Which turn undo takes back next, what it restores from, and which agent
// sessions the undone turns and summaries leave unfit to resume.

#include "qv_client_core/review/undo_target.hpp"

#include <gtest/gtest.h>

#include "review/turns_fixture.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model::payload;
using namespace testing;

// GoogleTest builds a new fixture for each test, so the engine and the millisecond clock start
// afresh there. The cases inside one test share that engine and stay apart because stream_of opens
// a new stream for each.
class UndoTargetTest : public TurnsFixture {};

// Every case is put to both undo_target and undoable_turn, which must name the same turn. A turn
// qualifies when it has ended, has not been reverted and was not finished before a commit of the
// stream merged into the target.
TEST_F(UndoTargetTest, TheLatestFinishedTurnNotUndoneWithItsSnapshotAndChanges) {
  struct Case {
    const char* name;
    std::vector<TurnEvent> events;
    std::optional<std::string> turn;  // none: nothing to undo
    std::vector<std::string> paths;   // of the target's changes, in order
  };
  // The landing cases turn on order. With t1, t2 and then c1 merged, neither turn can be undone;
  // with t1, c1 merged and then t2, the answer is t2, because it ran after the merge. A commit
  // that is only "created" closes nothing off, so t1 stays undoable.
  const std::vector<Case> cases = {
      {"no turns", {}, std::nullopt, {}},
      {"the only turn still under way", {turn_start("t1")}, std::nullopt, {}},
      {"once it ends", {turn_start("t1"), turn_end("t1")}, "t1", {}},
      {"a turn under way does not hide the finished ones",
       joined({turn("t1"), turn("t2"), {turn_start("t3")}}), "t2", {}},
      {"after the latest is undone, the one before",
       joined({turn("t1"), turn("t2"), {revert("t2")}}), "t1", {}},
      {"every finished turn undone", joined({turn("t1"), turn("t2"), {revert("t2"), revert("t1")}}), std::nullopt, {}},
      {"a turn whose work landed on the target", joined({turn("t1"), {observed("c1", "created"), observed("c1", "merged")}}),
       std::nullopt, {}},
      {"nor one before it", joined({turn("t1"), turn("t2"), {observed("c1", "created"), observed("c1", "merged")}}),
       std::nullopt, {}},
      {"a turn after the landing, as work goes on",
       joined({turn("t1"), {observed("c1", "created"), observed("c1", "merged")}, turn("t2")}), "t2", {}},
      {"a turn with a commit not landed yet", joined({turn("t1"), {observed("c1", "created")}}), "t1", {}},
      {"only the turn's own changes, in recorded order",
       {turn_start("t1"), change("t1", "a.txt"), turn_end("t1"), turn_start("t2"), change("t2", "c.txt"), change("t1", "late.txt"),
        change("t2", "b.txt"), turn_end("t2")},
       "t2", {"c.txt", "b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = stream_of(c.events);

    // The result has two layers: the outer one fails for a stream that cannot be read, the inner
    // one is empty when there is nothing to undo. Having nothing to undo is therefore a success
    // here.
    auto target = review::undo_target(engine(), stream);

    ASSERT_TRUE(target);
    EXPECT_EQ(*review::undoable_turn(engine(), stream), c.turn);
    // This has to stop the test on a mismatch, since the lines below read both the target and the
    // expected turn.
    ASSERT_EQ(target->has_value(), c.turn.has_value());
    if (!*target) continue;
    EXPECT_EQ((*target)->turn, *c.turn);
    // The turn_start helper stores "before " plus the turn's id as the snapshot, so for t2 this
    // must be "before t2" and not the snapshot of a neighbouring turn.
    EXPECT_EQ((*target)->snapshot_before, "before " + *c.turn);
    std::vector<std::string> paths;
    // Changes belong to a turn by its id, not by their place in the log: late.txt is recorded
    // between t2's start and end but carries t1, so t2 yields c.txt and b.txt. Comparing vectors
    // also holds the order.
    for (const FileChange& changed : (*target)->changes) paths.push_back(changed.path);
    EXPECT_EQ(paths, c.paths);
  }
}

// A session becomes unfit in three separate ways: one of its turns was undone, all its turns were
// folded into a detour, or it ran before the latest summary.
TEST_F(UndoTargetTest, SessionsOfUndoneOrWhollyFoldedTurnsAndOfTurnsBeforeTheLatestSummaryAreTainted) {
  struct Case {
    const char* name;
    std::vector<TurnEvent> events;
    std::set<std::string> tainted;
  };
  // One undone turn is enough to taint a session, while folding must cover all of its turns.
  // Folding t2 and t3 taints s2, which ran just those two; folding only t2 leaves s1 usable,
  // because s1 also ran t1.
  const std::vector<Case> cases = {
      {"no summary, nothing undone", joined({turn("t1", "go", std::nullopt, "s1")}), {}},
      {"a session that ran an undone turn",
       joined({turn("t1", "go", std::nullopt, "s1"), turn("t2", "go", std::nullopt, "s2"), {revert("t2")}}), {"s2"}},
      {"every session before the latest summary, none after it",
       joined({turn("t1", "go", std::nullopt, "s1"), {summary()}, turn("t2", "go", std::nullopt, "s2"), {summary()},
               turn("t3", "go", std::nullopt, "s3")}),
       {"s1", "s2"}},
      {"an undone turn without a session taints nothing", joined({turn("t1"), {revert("t1"), summary()}}), {}},
      {"a session whose every turn was folded into a detour",
       joined({turn("t1", "go", std::nullopt, "s1"), turn("t2", "go", std::nullopt, "s2"), turn("t3", "go", std::nullopt, "s2"),
               {qv_model::Detour{.detour_id = "d", .op = "fold", .turns = {"t2", "t3"}, .lesson = "l", .by = "me"}}}),
       {"s2"}},
      {"a session that kept a turn outside its detour",
       joined({turn("t1", "go", std::nullopt, "s1"), turn("t2", "go", std::nullopt, "s1"),
               {qv_model::Detour{.detour_id = "d", .op = "fold", .turns = {"t2"}, .lesson = "l", .by = "me"}}}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(review::tainted_sessions(engine(), stream_of(c.events)), c.tainted);
  }
}

TEST_F(UndoTargetTest, TheTurnsTheStreamUndid) {
  std::string stream = new_stream();
  // No turn is started here, so the answer must come from the revert records alone. Reverting t1 a
  // second time is accepted by the log and adds nothing to the resulting set.
  for (std::string turn : {"t1", "t2", "t1"}) {
    ASSERT_TRUE(engine().record(stream, TurnReverted{.turn_id = turn}, qv_model::TxnId::new_(), kNow));
  }
  // A record of another kind that merely mentions t3 must not make t3 count as undone.
  ASSERT_TRUE(engine().record(stream, Chat{.body = "t3"}, qv_model::TxnId::new_(), kNow));

  EXPECT_EQ(review::reverted_turns(engine(), stream), (std::set<std::string>{"t1", "t2"}));
  // A known stream without reverts gives an empty set, in contrast to an unknown one, which gives
  // an error.
  EXPECT_EQ(review::reverted_turns(engine(), new_stream()), std::set<std::string>{});
}

// Each of the four queries must report the bad id itself, so that a mistyped stream is not taken
// for one with nothing to undo or nothing tainted.
TEST_F(UndoTargetTest, AnUnknownStreamIsRefused) {
  EXPECT_EQ(review::reverted_turns(engine(), "nope").error().text(), "unknown stream nope");
  EXPECT_EQ(review::undo_target(engine(), "nope").error().text(), "unknown stream nope");
  EXPECT_EQ(review::undoable_turn(engine(), "nope").error().text(), "unknown stream nope");
  EXPECT_EQ(review::tainted_sessions(engine(), "nope").error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace qv_client_core
