// A stream's history cut into steps (turns, work by hand, commits), each with
// its diff and the fate of every file it changed, in a real repository.

#include <gtest/gtest.h>

#include "history/diff_fixture.hpp"
#include "qv_client_core/account/account.hpp"
#include "qv_client_core/history/steps.hpp"

namespace qv_client_core::testing {
namespace {

using qv_model::BranchHead;
using qv_model::FileChange;
using qv_model::Prompt;
using history::steps::StepView;

// Runs the step code over streams recorded by the base fixture and turns the results into plain
// keys and pairs that are easy to compare. Git work and recorded events must be made in the order
// they are meant to have happened, since steps are cut from snapshots of the working tree taken
// along the way.
class Steps : public DiffFixture {
 protected:
  // Works in two stages: step_ranges cuts the recorded events into ranges and finds the landed
  // tree, then compute_steps adds diffs and fates. An error in either is thrown with its text,
  // which fails the test at once. Nothing is kept between calls, so a second call sees events
  // recorded since the first.
  std::vector<StepView> steps_of(const std::string& stream) {
    auto list = history::steps::step_ranges(engine(), stream);
    if (!list) throw std::runtime_error(list.error().text());
    auto views = history::steps::compute_steps(list->steps, list->landed_tree);
    if (!views) throw std::runtime_error(views.error().text());
    return *views;
  }
  static std::vector<std::string> keys(const std::vector<StepView>& views) {
    std::vector<std::string> out;
    for (const StepView& view : views) out.push_back(view.range.key);
    return out;
  }
  // Joins the state and the later step's key, as in "later t3"; a state without a later step
  // stands alone, as in "lands". A changed file whose fate is still open has no entry.
  static std::vector<std::pair<std::string, std::string>> fates(const StepView& view) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const history::steps::FileFate& fate : view.fates) {
      out.emplace_back(fate.path, fate.state + (fate.later ? " " + *fate.later : ""));
    }
    return out;
  }
  // The branch as committed now, recorded as its head on `base`.
  void record_head(const std::string& stream, const std::string& base, std::uint64_t at) {
    // Commits everything in the working tree, so whatever a test wrote beforehand becomes part of
    // the head. There must be some change, as git refuses an empty commit.
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "work"});
    std::string head = git(world_.repo, {"rev-parse", "HEAD"});
    record(stream,
           BranchHead{.branch = "main", .target = "main", .head = head, .base = base,
                      .head_tree = git(world_.repo, {"rev-parse", "HEAD^{tree}"}),
                      .base_tree = git(world_.repo, {"rev-parse", base + "^{tree}"}), .fingerprint = "f"},
           at);
  }
};

TEST_F(Steps, TurnsAndTheWorkByHandBetweenThem) {
  std::string stream = work_stream();
  turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  turn(stream, "t2", {{"b.txt", "b\n"}}, 3000);
  write_file(world_.repo / "by-hand.txt", "typed\n");
  // The first of the returned pair is the snapshot from before the turn. It already contains
  // by-hand.txt, so comparing it with the end of t2 shows the work done by hand.
  std::string before = turn(stream, "t3", {{"c.txt", "c\n"}}, 4000).first;
  write_file(world_.repo / "saved.txt", "saved\n");
  // With a recorded change the stretch takes its key, author and time from that event: 5000 here,
  // not the 6000 at which t4 starts.
  record(stream, FileChange{.path = "saved.txt", .op = "A", .source = "human"}, 5000);
  turn(stream, "t4", {{"d.txt", "d\n"}}, 6000);

  std::vector<StepView> views = steps_of(stream);
  // Four turns and two stretches by hand. Each stretch sits between the turns around it, and its
  // file does not show up in the next turn's diff.
  ASSERT_EQ(views.size(), 6u) << ::testing::PrintToString(keys(views));
  EXPECT_EQ(views[0].range.key, "t1");
  EXPECT_EQ(views[1].range.key, "t2") << "an untouched tree between turns is no step";
  EXPECT_EQ(views[2].range.key, "edit:" + before) << "nothing recorded by hand: the next turn's start snapshot";
  EXPECT_EQ(views[2].range.kind, "edit");
  EXPECT_EQ(paths(views[2].diff), std::vector<std::string>{"by-hand.txt"});
  EXPECT_EQ(views[3].range.key, "t3");
  ASSERT_TRUE(views[4].range.event);
  EXPECT_EQ(views[4].range.key, "edit:" + *views[4].range.event) << "the first change recorded by hand names the stretch";
  EXPECT_EQ(views[4].range.by, "me");
  EXPECT_EQ(views[4].range.at_ms, 5000u);
  EXPECT_EQ(paths(views[4].diff), std::vector<std::string>{"saved.txt"});
  EXPECT_EQ(views[5].range.key, "t4");
  EXPECT_EQ(views[5].range.kind, "turn");
  EXPECT_EQ(paths(views[5].diff), std::vector<std::string>{"d.txt"});
}

TEST_F(Steps, TurnsFromBeforeTheSignInAreByTheAccountThatClaimedTheStream) {
  std::string stream = work_stream();
  turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  engine().set_identity("ada", "ada-id");
  // The identity must be set first: the claim is given no name, so it takes the account from the
  // engine. It comes after t1 and before t2, which puts one turn on each side of it.
  ASSERT_TRUE(account::claim_streams(engine(), 2500));
  turn(stream, "t2", {{"b.txt", "b\n"}}, 3000);

  std::vector<StepView> views = steps_of(stream);
  ASSERT_EQ(views.size(), 2u) << ::testing::PrintToString(keys(views));
  // Although t1 was recorded before ada signed in, the claim covers it too.
  EXPECT_EQ(views[0].range.by, "ada");
  EXPECT_EQ(views[1].range.by, "ada");
}

TEST_F(Steps, ATurnsPromptIsTheFirstTypedOneAndAnOpenOrMismatchedTurnIsNoStep) {
  std::string stream = work_stream();
  // Taken before a.txt is written, so the turn has a change between its two snapshots.
  std::string before = snapshot();
  record(stream, qv_model::TurnStart{.turn_id = "t1", .agent = "agent", .snapshot_before = before}, 2000);
  record(stream, Prompt{.turn_id = "t1", .text = "nudge", .nudged = true}, 2001);
  record(stream, Prompt{.turn_id = "t1", .text = "do it"}, 2002);
  record(stream, Prompt{.turn_id = "t1", .text = "and more"}, 2003);
  write_file(world_.repo / "a.txt", "a\n");
  record(stream, qv_model::TurnEnd{.turn_id = "t1", .snapshot_after = snapshot()}, 2004);
  record(stream, qv_model::TurnStart{.turn_id = "t2", .agent = "agent", .snapshot_before = snapshot()}, 3000);
  // The end names another turn, so t2 stays without one and gives no step. t3 has a start and no
  // end at all.
  record(stream, qv_model::TurnEnd{.turn_id = "other", .snapshot_after = snapshot()}, 3001);
  record(stream, qv_model::TurnStart{.turn_id = "t3", .agent = "agent", .snapshot_before = snapshot()}, 4000);

  std::vector<StepView> views = steps_of(stream);
  ASSERT_EQ(keys(views), std::vector<std::string>{"t1"});
  // The nudge at 2001 is passed over and "and more" comes too late. The step's time is that of the
  // turn's start, 2000, not that of the prompt at 2002.
  EXPECT_EQ(views[0].range.prompt, "do it");
  EXPECT_EQ(views[0].range.at_ms, 2000u);
}

TEST_F(Steps, FatesFollowLaterStepsAndTheLandedTree) {
  // Read before record_head commits anything, so the span from base to head covers the work of all
  // the turns.
  std::string base = git(world_.repo, {"rev-parse", "HEAD"});
  std::string stream = work_stream();
  turn(stream, "t1", {{"a.txt", "one\n"}, {"b.txt", "b\n"}, {"gone.txt", "x\n"}}, 2000);
  turn(stream, "t2", {{"gone.txt", ""}, {"c.txt", "c\n"}}, 3000);
  turn(stream, "t3", {{"a.txt", "three\n"}, {"undone.txt", "u\n"}}, 4000);
  turn(stream, "t4", {{"b.txt", "again\n"}}, 5000);
  // Records the undoing without touching the working tree, which is why b.txt is put back by hand
  // further down.
  record(stream, qv_model::TurnReverted{.turn_id = "t4"}, 5500);

  // Without a branch head, only later steps give fates.
  std::vector<StepView> open = steps_of(stream);
  // b.txt has no fate yet: the one later change to it was in t4, which is undone, and there is no
  // landed tree to compare with.
  EXPECT_EQ(fates(open[0]), (std::vector<std::pair<std::string, std::string>>{{"a.txt", "later t3"},
                                                                                {"gone.txt", "later t2"}}));
  EXPECT_TRUE(open[1].fates.empty());
  ASSERT_EQ(open.size(), 4u);
  // An undone turn keeps its place in the list, marked as undone, but has no diff and no fates.
  EXPECT_TRUE(open[3].range.undone);
  EXPECT_TRUE(open[3].diff.files.empty());
  EXPECT_TRUE(open[3].fates.empty());

  // What lands has a.txt as t3 left it, c.txt changed again, and neither undone.txt nor gone.txt.
  write_file(world_.repo / "b.txt", "b\n");  // as undoing t4 put it back
  // Differs from what t2 left and belongs to no later turn, which is what gives c.txt the fate
  // "elsewhere".
  write_file(world_.repo / "c.txt", "changed on the branch\n");
  fs::remove(world_.repo / "undone.txt");
  record_head(stream, base, 6000);
  std::vector<StepView> landed = steps_of(stream);
  // A later step wins over the landed tree: a.txt points to t3 here, and it is t3's own entry that
  // says "lands". b.txt lands because its content is again what t1 wrote.
  EXPECT_EQ(fates(landed[0]), (std::vector<std::pair<std::string, std::string>>{
                                  {"a.txt", "later t3"}, {"b.txt", "lands"}, {"gone.txt", "later t2"}}))
      << "an undone step does not count as a later change";
  // A removal can land as well: gone.txt is missing from the landed tree, just as t2 left it.
  EXPECT_EQ(fates(landed[1]), (std::vector<std::pair<std::string, std::string>>{{"c.txt", "elsewhere"},
                                                                                  {"gone.txt", "lands"}}));
  EXPECT_EQ(fates(landed[2]), (std::vector<std::pair<std::string, std::string>>{{"a.txt", "lands"},
                                                                                  {"undone.txt", "elsewhere"}}));
}

TEST_F(Steps, TheFirstTurnOnAnotherHeadThanTheRecordedBaseBringsTheWorkBefore) {
  std::string base = git(world_.repo, {"rev-parse", "HEAD"});
  std::string stream = work_stream();
  write_file(world_.repo / "early.txt", "committed first\n");
  // Commits early.txt and records the head on the older base, all before the first turn. That turn
  // therefore starts from a later commit than the base, and the difference becomes a step of its
  // own.
  record_head(stream, base, 1500);
  turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  std::vector<StepView> views = steps_of(stream);
  // The work from before the first turn has the fixed key "before", there being no earlier turn or
  // recorded change to name it after.
  ASSERT_EQ(keys(views), (std::vector<std::string>{"before", "t1"}));
  EXPECT_EQ(views[0].range.kind, "edit");
  EXPECT_EQ(paths(views[0].diff), std::vector<std::string>{"early.txt"});
}

TEST_F(Steps, CommitStepsAreTheBranchsCommitsOldestFirstAndAtMostTheNewest200) {
  std::string stream = work_stream();
  for (int i = 0; i < 3; ++i) {
    write_file(world_.repo / ("f" + std::to_string(i) + ".txt"), "x\n");
    git(world_.repo, {"add", "-A"});
    // The message has a subject and a body, so the check on prompt can show that the whole message
    // is kept.
    git(world_.repo, {"commit", "-q", "-m", "commit " + std::to_string(i) + "\n\nwhy " + std::to_string(i)});
  }
  std::string head = git(world_.repo, {"rev-parse", "HEAD"});
  // A base the branch does not grow from puts its root commit in the range too, and a root is no step.
  std::string unrelated = git(world_.repo, {"commit-tree", "-m", "elsewhere", "HEAD^{tree}"});
  auto span = [&](const std::string& tip) {
    return history::steps::LandingSpan{.root = world_.repo.string(), .base = unrelated, .head = tip, .head_tree = ""};
  };
  auto listed = history::steps::commit_ranges(span(head));
  ASSERT_TRUE(listed) << listed.error().text();
  // Without a common ancestor the range holds four commits: the root and the three made here. The
  // root has no parent to compare with and is left out.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_TRUE(listed->front().prompt->starts_with("commit 0\n\nwhy 0")) << *listed->front().prompt;
  EXPECT_EQ(listed->front().kind, "commit");
  EXPECT_EQ(listed->front().by, "Test Author");
  // The newest commit comes last, and a commit step's key is its full id. Its range starts at the
  // parent commit.
  EXPECT_EQ(listed->back().key, head);
  EXPECT_EQ(listed->back().range.from, git(world_.repo, {"rev-parse", "HEAD^"}));

  // Makes 203 commits that could be steps, so the three oldest have to go. Commits without changes
  // count too, and git needs --allow-empty to make them.
  for (int i = 0; i < 200; ++i) git(world_.repo, {"commit", "-q", "--allow-empty", "-m", "empty"});
  std::string tip = git(world_.repo, {"rev-parse", "HEAD"});
  auto long_branch = history::steps::commit_ranges(span(tip));
  ASSERT_TRUE(long_branch) << long_branch.error().text();
  EXPECT_EQ(long_branch->size(), history::steps::kMostCommitSteps);
  EXPECT_EQ(long_branch->back().key, tip) << "the newest commits are kept";
}

TEST_F(Steps, StepsOfAnUnknownStreamOrOneWithoutRecordedHeadAreRefusedOrNone) {
  EXPECT_EQ(history::steps::step_ranges(engine(), "no-such").error().text(), "unknown stream no-such");
  std::string stream = work_stream();
  // A known stream without a recorded head is no error: the call succeeds and holds no span,
  // unlike the unknown stream above.
  auto span = history::steps::landing_span(engine(), stream);
  ASSERT_TRUE(span);
  EXPECT_EQ(*span, std::nullopt);
  // No steps and no landed tree give an empty list, so callers need not treat a new stream
  // specially.
  auto views = history::steps::compute_steps({}, std::nullopt);
  ASSERT_TRUE(views);
  EXPECT_TRUE(views->empty());
}

}  // namespace
}  // namespace qv_client_core::testing
