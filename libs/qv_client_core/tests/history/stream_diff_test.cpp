// What one turn, the whole stream, the branch and everything since the
// author's review changed, read from a recorded stream in a real repository.

#include <gtest/gtest.h>

#include <functional>

#include "history/diff_fixture.hpp"
#include "qv_client_core/history/range.hpp"

namespace qv_client_core::testing {
namespace {

using history::diff::DiffScope;
using Scope = DiffScope::Kind;

// Adds nothing to DiffFixture; the name groups the tests. Most tests record turns or branch heads
// on a work stream and then read one scope through diff_of. Those about caching, settling or
// refusals call diff_range, settled and compute one at a time, because each of these steps can
// succeed or fail on its own.
class StreamDiff : public DiffFixture {};

// The stream's diff compares two ends and is not the sum of its turns. README.md goes from "hello"
// to "changed" in t2 and back in t4, so both ends hold the same text and the path drops out.
TEST_F(StreamDiff, AFileEditedAndRevertedLaterIsNotInTheStreamsDiff) {
  std::string stream = work_stream();
  turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  turn(stream, "t2", {{"README.md", "changed\n"}}, 3000);
  turn(stream, "t3", {{"b.txt", "b\n"}}, 4000);
  auto [before, after] = turn(stream, "t4", {{"README.md", "hello\n"}}, 5000);

  history::diff::DiffView whole = diff_of(stream, {.kind = Scope::Stream});
  EXPECT_EQ(paths(whole), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(whole.from, git(world_.repo, {"rev-parse", "HEAD"})) << "the fork point of the checkout's head";
  EXPECT_EQ(whole.to, after) << "an unchanged work tree keeps the recorded end";
  EXPECT_EQ(whole.files[0].source, "agent");

  // The same edit stays visible in its own turn: "hello" replaced by "changed" is one line deleted
  // and one added.
  history::diff::DiffView second = diff_of(stream, {.kind = Scope::Turn, .turn = "t2"});
  ASSERT_EQ(paths(second), (std::vector<std::string>{"README.md"}));
  EXPECT_EQ(second.files[0].op, "M");
  EXPECT_EQ(second.files[0].additions, 1u);
  EXPECT_EQ(second.files[0].deletions, 1u);
  EXPECT_EQ(second.files[0].source, "agent");
}

TEST_F(StreamDiff, TheStreamsDiffTakesInTheWorkTreeAsItIsNow) {
  std::string stream = work_stream();
  turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  // Computed before the hand-made file exists, so that an answer kept from this call would show up
  // as a wrong one below.
  history::diff::DiffView first = diff_of(stream, {.kind = Scope::Stream});
  write_file(world_.repo / "by-hand.txt", "typed\n");
  history::diff::DiffView now = diff_of(stream, {.kind = Scope::Stream});
  EXPECT_EQ(paths(now), (std::vector<std::string>{"a.txt", "by-hand.txt"})) << "a stream's range is never served stale";
  EXPECT_NE(now.to, first.to);
  // The paths come sorted, so index 1 is by-hand.txt. No turn recorded a change of it, hence no
  // source.
  EXPECT_EQ(now.files[1].source, std::nullopt);
}

// The repository is moved away to tell a kept answer from a computed one: without it a computation
// must fail, so a success can only come from the recent diffs.
TEST_F(StreamDiff, ATurnsDiffIsServedFromTheRecentDiffsUntilTheyAreForgotten) {
  std::string stream = work_stream();
  turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  auto range = history::diff::diff_range(engine(), stream, {.kind = Scope::Turn, .turn = "t1"});
  ASSERT_TRUE(range) << range.error().text();
  // This first call computes the diff and fills the cache for the steps below.
  auto first = history::diff::compute(*range);
  ASSERT_TRUE(first) << first.error().text();

  // With the checkout gone, only the cache can answer.
  fs::path away = world_.home.path() / "away";
  fs::rename(world_.repo, away);
  auto cached = history::diff::compute(*range);
  ASSERT_TRUE(cached) << cached.error().text();
  EXPECT_EQ(*cached, *first);

  // Only the end is shortened, to 12 characters. It still names the same snapshot, but such a
  // range is not looked up among the recent diffs, so with the repository gone it fails.
  history::diff::DiffRange abbreviated = *range;
  abbreviated.to = abbreviated.to.substr(0, 12);
  EXPECT_FALSE(history::diff::compute(abbreviated)) << "an abbreviated end is computed every time";

  // The very range that was answered a moment ago now fails, which proves that the earlier answer
  // came from the cache.
  history::diff::forget_recent();
  EXPECT_FALSE(history::diff::compute(*range));
  // The folder must be back before the last computation, which reads the repository again and has
  // to give an equal view.
  fs::rename(away, world_.repo);
  EXPECT_EQ(history::diff::compute(*range).value(), *first);
}

// Sixteen diffs are kept. The first range and the sixteen variants of it make seventeen, so
// storing the variant with n = 15 pushes the first one out.
TEST_F(StreamDiff, TheOldestOfSeventeenRecentDiffsIsComputedAgain) {
  std::string stream = work_stream();
  turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  auto range = history::diff::diff_range(engine(), stream, {.kind = Scope::Turn, .turn = "t1"});
  ASSERT_TRUE(range);
  ASSERT_TRUE(history::diff::compute(*range));
  for (int n = 0; n < 16; ++n) {
    history::diff::DiffRange other = *range;
    // The sources are part of what identifies a range in the cache. Changing only them gives
    // sixteen separate entries without making any further snapshots.
    other.sources["other"] = std::to_string(n);  // a key of its own, the same objects
    ASSERT_TRUE(history::diff::compute(other));
  }
  fs::path away = world_.home.path() / "away";
  fs::rename(world_.repo, away);
  EXPECT_FALSE(history::diff::compute(*range)) << "the first range was dropped for the seventeenth";
  // Rebuilds the range of the last round, n = 15. It is the newest entry and is still answered
  // while the repository is away.
  history::diff::DiffRange last = *range;
  last.sources["other"] = "15";
  EXPECT_TRUE(history::diff::compute(last));
  fs::rename(away, world_.repo);
}

// A branch head as the branch watcher records it for the checkout's commits.
qv_model::BranchHead head_record(const fs::path& repo, const std::string& head, const std::string& base,
                                 const std::string& fingerprint) {
  // The trees are looked up from the two commits, so both must exist in `repo`. The fingerprint is
  // free text from the test, which lets a review match this head or miss it. The branch is always
  // recorded as "feature", whatever the checkout's branch is called.
  return {.branch = "feature", .target = "main", .head = head, .base = base,
          .head_tree = git(repo, {"rev-parse", head + "^{tree}"}), .base_tree = git(repo, {"rev-parse", base + "^{tree}"}),
          .fingerprint = fingerprint};
}

// Two commits lie on the branch, seen.txt before the review and new.txt after it. Only the second
// may appear since the review, while the branch scope shows both.
TEST_F(StreamDiff, SinceReviewStartsAtTheHeadTheAuthorLastReviewed) {
  std::string stream = work_stream();
  std::string base = git(world_.repo, {"rev-parse", "HEAD"});
  git(world_.repo, {"switch", "-q", "-c", "feature"});
  write_file(world_.repo / "seen.txt", "seen\n");
  git(world_.repo, {"add", "-A"});
  git(world_.repo, {"commit", "-q", "-m", "seen"});
  std::string reviewed = git(world_.repo, {"rev-parse", "HEAD"});
  record(stream, head_record(world_.repo, reviewed, base, "f1"), 2000);
  record(stream, qv_model::Review{.review_id = "r1", .verdict = "approve", .fingerprint = "f1", .head = reviewed}, 2100);
  // Later than the approval and on the same head. Revoking takes back the verdict but not the fact
  // that the author saw this version, so the start stays at `reviewed`.
  record(stream, qv_model::Review{.review_id = "r2", .verdict = "revoke", .fingerprint = "f1", .head = reviewed}, 2200);
  write_file(world_.repo / "new.txt", "new\n");
  git(world_.repo, {"add", "-A"});
  git(world_.repo, {"commit", "-q", "-m", "new"});
  std::string latest = git(world_.repo, {"rev-parse", "HEAD"});
  // Without this second record the branch's latest known head would still be the reviewed one, and
  // there would be nothing to compare.
  record(stream, head_record(world_.repo, latest, base, "f2"), 3000);

  history::diff::DiffView since = diff_of(stream, {.kind = Scope::SinceReview});
  EXPECT_EQ(paths(since), (std::vector<std::string>{"new.txt"}));
  // Both head records share one base, so the reviewed version needs no replay and the view carries
  // no note.
  EXPECT_EQ(since.note, std::nullopt);
  EXPECT_EQ(paths(diff_of(stream, {.kind = Scope::Branch})), (std::vector<std::string>{"new.txt", "seen.txt"}));
}

// After a rebase the reviewed version is normally replayed onto the new base, so that the target's
// own changes stay out of the diff. Here both sides changed the only line of README.md, the replay
// conflicts, and the reviewed and current versions are compared directly.
TEST_F(StreamDiff, SinceReviewOntoAConflictingBaseComparesTheTwoVersionsWithANote) {
  std::string stream = work_stream();
  std::string base = git(world_.repo, {"rev-parse", "HEAD"});
  git(world_.repo, {"switch", "-q", "-c", "feature"});
  write_file(world_.repo / "README.md", "the branch's\n");
  git(world_.repo, {"commit", "-q", "-am", "ours"});
  std::string reviewed = git(world_.repo, {"rev-parse", "HEAD"});
  record(stream, head_record(world_.repo, reviewed, base, "f1"), 2000);
  record(stream, qv_model::Review{.review_id = "r1", .verdict = "approve", .fingerprint = "f1", .head = reviewed}, 2100);
  // The target moved in the same line, and the branch was rebased onto it.
  git(world_.repo, {"switch", "-q", "main"});
  // Committed on main, which still stands at the old base, so this edit and the branch's edit part
  // from the same line.
  write_file(world_.repo / "README.md", "the target's\n");
  git(world_.repo, {"commit", "-q", "-am", "theirs"});
  std::string new_base = git(world_.repo, {"rev-parse", "HEAD"});
  // The rebase is acted out by hand: a new branch from main's new commit with the final text
  // written directly. A real git rebase would stop at the conflict.
  git(world_.repo, {"switch", "-q", "-c", "rebased"});
  write_file(world_.repo / "README.md", "the branch's, rebased\n");
  git(world_.repo, {"commit", "-q", "-am", "ours again"});
  // The base differs from the one in the first record, and that difference is what calls for a
  // replay.
  record(stream, head_record(world_.repo, git(world_.repo, {"rev-parse", "HEAD"}), new_base, "f2"), 3000);

  history::diff::DiffView since = diff_of(stream, {.kind = Scope::SinceReview});
  EXPECT_EQ(paths(since), (std::vector<std::string>{"README.md"}));
  EXPECT_EQ(since.note, std::string(history::diff::kReviewedNote));
}

// A table of streams for which no range can be given. Each case builds its own stream when its
// turn comes, and all of them are refused by diff_range itself, before anything is computed.
TEST_F(StreamDiff, EveryRefusalHasItsText) {
  struct Case {
    std::string name;
    std::function<std::string()> stream;  // makes the stream, gives its id
    DiffScope scope;
    std::string refusal;
  };
  // Records a head with fingerprint f1 and then an approval with the given head and fingerprint.
  // Passing f1 means the author saw exactly this version; f0 means an earlier one, whose head must
  // then be found. The head serves as its own base, since these cases need no commits on the
  // branch.
  auto reviewed_head = [this](const std::string& review_head, const std::string& fingerprint) {
    std::string stream = work_stream();
    std::string head = git(world_.repo, {"rev-parse", "HEAD"});
    record(stream, head_record(world_.repo, head, head, "f1"), 2000);
    record(stream, qv_model::Review{.review_id = "r", .verdict = "approve", .fingerprint = fingerprint,
                                      .head = review_head}, 2100);
    return stream;
  };
  // The functions capture the fixture, and some also `reviewed_head` by reference, so they may
  // only run inside this test. Forty times 'e' has the form of a commit id, but the repository
  // holds no such commit.
  const std::vector<Case> cases = {
      {"no such turn", [this] { return work_stream(); }, {.kind = Scope::Turn, .turn = "t9"},
       "turn t9 has no recorded snapshots"},
      {"nothing finished", [this] { return work_stream(); }, {.kind = Scope::Stream},
       "no turn in this stream has finished yet"},
      {"no branch head", [this] { return work_stream(); }, {.kind = Scope::SinceReview},
       "the branch has no commits of its own yet"},
      {"not reviewed",
       [this] {
         // The head is recorded first; otherwise the refusal would be the one about a branch
         // without commits and the reviews would not matter.
         std::string stream = work_stream();
         std::string head = git(world_.repo, {"rev-parse", "HEAD"});
         record(stream, head_record(world_.repo, head, head, "f1"), 2000);
         // A teammate's review is not the author's, and a revocation is no look.
         teammate_event(stream, qv_model::Review{.review_id = "ra", .verdict = "approve", .fingerprint = "f0",
                                                   .head = head});
         record(stream, qv_model::Review{.review_id = "r", .verdict = "revoke", .fingerprint = "f0", .head = head},
                  2100);
         return stream;
       },
       {.kind = Scope::SinceReview}, "you have not reviewed this stream yet"},
      {"nothing changed",
       [&] { return reviewed_head(git(world_.repo, {"rev-parse", "HEAD"}), "f1"); },
       {.kind = Scope::SinceReview}, "nothing changed since your review"},
      {"reviewed head unknown", [&] { return reviewed_head(std::string(40, 'e'), "f0"); },
       {.kind = Scope::SinceReview}, "the version you reviewed is not recorded"},
      {"no repository", [this] { return new_stream(); }, {.kind = Scope::Stream},
       "the stream has no repository"},
      {"teammate's stream without a checkout",
       [this] { return teammate_stream({.title = "theirs", .project = "git:nowhere"}); },
       {.kind = Scope::Stream}, "open a checkout of this stream's project to see its changes"},
  };
  for (const Case& c : cases) {
    std::string stream = c.stream();
    auto range = history::diff::diff_range(engine(), stream, c.scope);
    // A case that unexpectedly gives a range ends the test here, because there is no error to
    // read. A wrong text only fails its own case and the loop goes on.
    ASSERT_FALSE(range) << c.name;
    EXPECT_EQ(range.error().text(), c.refusal) << c.name;
  }
}

// Making a range does not check that its snapshots exist; settled does. A turn can therefore have
// a range and still be refused when its objects are absent from this checkout.
TEST_F(StreamDiff, SettlingRefusesEndsThisCheckoutDoesNotHold) {
  std::string stream = work_stream();
  // A well-formed id that no snapshot in the repository has, and no start for the turn.
  record(stream, qv_model::TurnEnd{.turn_id = "t1", .snapshot_after = std::string(40, 'a')}, 2000);
  auto turn_range = history::diff::diff_range(engine(), stream, {.kind = Scope::Turn, .turn = "t1"});
  ASSERT_TRUE(turn_range);
  auto settled = turn_range->settled();
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error().text(), history::diff::kMissingTurnSnapshots);

  // A fork with nothing filled in. Asking for its recorded point is refused, whereas point takes a
  // head and falls back to that head.
  history::diff::Fork nothing;
  auto point = nothing.recorded_point(repo());
  ASSERT_FALSE(point);
  EXPECT_EQ(point.error().text(), history::diff::kMissingForkPoint);
  EXPECT_EQ(nothing.point(repo(), *qv_git::Oid::parse(git(world_.repo, {"rev-parse", "HEAD"}))).value().text(),
            git(world_.repo, {"rev-parse", "HEAD"}))
      << "with no target to fork from the head is its own fork point";
}

// A replay belongs to the earlier end it was made for. If settling keeps that end the replay
// stays; if settling has to choose another, the replay would describe the wrong version and is
// dropped.
TEST_F(StreamDiff, AReplaySurvivesSettlingOnlyWhileTheEarlierEndStays) {
  std::string stream = work_stream();
  auto [before, after] = turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  auto range = history::diff::diff_range(engine(), stream, {.kind = Scope::Turn, .turn = "t1"});
  ASSERT_TRUE(range);
  // The two strings are no real object ids. Settling passes the replay on or drops it without
  // looking them up.
  range->replay = history::diff::Rebased{"x", "y"};
  auto kept = range->settled();
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->from, before);
  EXPECT_TRUE(kept->replay);
  // The settled range has nothing left to settle, while `range` itself is unchanged and can be
  // settled a second time below.
  EXPECT_FALSE(kept->settle);
  // An empty earlier end is filled with the fork point, here the checkout's head.
  range->from.clear();
  auto replaced = range->settled();
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(replaced->from, git(world_.repo, {"rev-parse", "HEAD"}));
  EXPECT_FALSE(replaced->replay);
}

// A branch is read from the checkout it belongs to. For any other folder the range settles to two
// equal ends, which is an empty diff and not an error, even though the turn left a.txt in the work
// tree.
TEST_F(StreamDiff, TheBranchOutsideItsOwnCheckoutIsEmpty) {
  std::string stream = work_stream();
  turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  auto fork = history::diff::fork_of(engine(), stream, "/elsewhere");
  ASSERT_TRUE(fork);
  EXPECT_FALSE(fork->own_checkout);
  // Both ends are left empty, so whatever they hold afterwards was put there by the SettleBranch
  // step.
  history::diff::DiffRange range = history::diff::DiffRange::between(world_.repo.string(), "", "");
  range.settle = history::diff::SettleBranch{*fork};
  auto settled = range.settled();
  ASSERT_TRUE(settled) << settled.error().text();
  EXPECT_EQ(settled->from, settled->to);
}

TEST_F(StreamDiff, ATurnWithoutAStartIsComparedFromTheForkPoint) {
  std::string stream = work_stream();
  std::string after = snapshot();
  write_file(world_.repo / "late.txt", "late\n");
  after = snapshot();
  // Only the end of the turn is recorded. With no snapshot from before the turn, the fork point
  // stands in as the earlier end.
  record(stream, qv_model::TurnEnd{.turn_id = "t1", .snapshot_after = after}, 2000);
  history::diff::DiffView view = diff_of(stream, {.kind = Scope::Turn, .turn = "t1"});
  EXPECT_EQ(view.from, git(world_.repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(paths(view), (std::vector<std::string>{"late.txt"}));
}

// For the whole stream a later change of a path replaces an earlier one: x is "agent" at 2000 and
// "process" at 3000, so it ends as "process". Asking for t1 looks at that turn alone, which leaves
// out t2's change of x and also y, which belongs to no turn.
TEST_F(StreamDiff, SourcesKeepTheLaterChangeOfAPath) {
  std::string stream = work_stream();
  record(stream, qv_model::FileChange{.turn_id = "t1", .path = "x", .op = "M", .source = "agent"}, 2000);
  record(stream, qv_model::FileChange{.turn_id = "t2", .path = "x", .op = "M", .source = "process"}, 3000);
  record(stream, qv_model::FileChange{.path = "y", .op = "M", .source = "human"}, 4000);
  const StreamLog& log = **engine().log(stream);
  EXPECT_EQ(history::diff::sources(log, std::nullopt),
            (std::map<std::string, std::string>{{"x", "process"}, {"y", "human"}}));
  EXPECT_EQ(history::diff::sources(log, "t1"), (std::map<std::string, std::string>{{"x", "agent"}}));
}

TEST_F(StreamDiff, PatchesAreCutAtTheirBudgetAndBinaryFilesMarked) {
  std::string stream = work_stream();
  std::string big;
  // Each line has 12 characters of text, one to five digits and a line break, about 709,000 bytes
  // in all, so that the patch exceeds the view budget.
  for (int n = 0; n < 40000; ++n) big += "line number " + std::to_string(n) + "\n";
  // The length is given because the text contains a zero byte, which would otherwise end the
  // string after "a". That byte is what makes git treat the file as binary.
  turn(stream, "t1", {{"big.txt", big}, {"blob.bin", std::string("a\0b", 3)}}, 2000);
  history::diff::DiffView view = diff_of(stream, {.kind = Scope::Turn, .turn = "t1"});
  ASSERT_EQ(paths(view), (std::vector<std::string>{"big.txt", "blob.bin"}));
  const auto& cut = view.files[0];
  EXPECT_TRUE(cut.truncated);
  EXPECT_LE(cut.patch.size(), qv_git::patch::kViewBudget);
  // The cut falls at the end of a line, so a reader of the patch never meets half a line.
  EXPECT_EQ(cut.patch.back(), '\n');
  EXPECT_EQ(cut.additions, 40000u) << "counted over the whole patch";
  // More than the 40000 added lines, since the patch's header lines count too. Like the additions,
  // this is the size before the cut.
  EXPECT_GT(cut.patch_lines, 40000u);
  EXPECT_TRUE(view.files[1].binary);
  // A binary file has no patch text to cut, so it is marked binary and not truncated.
  EXPECT_FALSE(view.files[1].truncated);
}

TEST_F(StreamDiff, TheRecordsAreWrittenWithTheirKeysInOrder) {
  std::string stream = work_stream();
  turn(stream, "t1", {{"a.txt", "a\n"}}, 2000);
  history::diff::DiffView view = diff_of(stream, {.kind = Scope::Turn, .turn = "t1"});
  // The repository has no submodules, so one is added by hand. With only its path set, it also
  // shows that fields without a value still get their keys.
  view.submodules.push_back({.path = "lib"});
  // An ordered_json iterates in the order of insertion, so this gives the keys as written. The
  // default json type would sort them and hide a changed order.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  nlohmann::ordered_json json = history::diff::to_json(view);
  EXPECT_EQ(keys(json), (std::vector<std::string>{"from", "to", "files", "note", "submodules"}));
  EXPECT_EQ(keys(json["files"][0]),
            (std::vector<std::string>{"path", "oldPath", "op", "source", "binary", "patch", "additions", "deletions",
                                      "truncated", "patchLines", "submodule", "uncommitted", "pointer", "newBlob",
                                      "oldBlob"}));
  EXPECT_EQ(json["files"][0]["oldBlob"], nullptr) << "an added file has no old version";
  EXPECT_TRUE(json["files"][0]["newBlob"].is_string());
  EXPECT_EQ(keys(json["submodules"][0]),
            (std::vector<std::string>{"path", "branch", "from", "to", "commits", "unrecorded", "uncommitted", "note"}));
  // A view without a note writes null and does not leave the key out.
  EXPECT_EQ(json["note"], nullptr);
}

}  // namespace
}  // namespace qv_client_core::testing
