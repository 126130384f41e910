// Queue conflicts handed back to the stream's own agent: a conflict the
// stream left the queue with is adopted once, the resolution is due once what
// it conflicted with has landed and still conflicts, and a settled stream goes
// back into the queue once it is ready, or loses its mark when it landed.

#include "qv_client_core/land/queue/handback.hpp"
#include "qv_client_core/land/resolution.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "land/queue/queue_team.hpp"

namespace qv_client_core::land::queue {
namespace {

using qv_testing::git;
using review::Waiting;
using testing::kQueued;
using testing::QueueAction;
using testing::QueueConflict;
using testing::QueueTeam;
using testing::World;

// The steps share one stream and build on each other, so their order matters: each starts from the
// wait, the mark and the remembered queue event that the step before it left behind.
TEST(QueueHandback, AdoptsAConflictOnceForEachLeaving) {
  QueueTeam h;
  const std::string stream = h.stream();
  // One conflict fills every field and the other sets only its files, so the comparison below
  // covers the optional fields both set and unset.
  const QueueConflict first{.files = {"notes.txt"}, .target_was = h.w.at("origin/main"), .with = "Fix the parser",
                            .with_stream = qv_model::StreamId::new_().to_string()};
  const QueueConflict second{.files = {"a.txt", "b.txt"}};
  struct Step {
    const char* name;
    std::function<void()> happens;
    std::vector<std::string> adopted;
    std::optional<QueueConflict> waits;  // the wait afterwards, as the conflict it came from
  };
  // In the third step the wait is settled but no new queue event arrives, so the pass adopts
  // nothing. The last two steps enqueue first, which makes their leaving a new event: without a
  // conflict it adopts nothing, with one it is adopted although the same stream was adopted
  // before.
  const std::vector<Step> steps{
      {"queued, nothing to adopt", [&] { h.enqueued(stream); }, {}, std::nullopt},
      {"left with a conflict", [&] { h.leaves(stream, first); }, {stream}, first},
      // Its agent settled the wait meanwhile: the same leaving does not bring it back.
      {"the same leaving again", [&] { ASSERT_TRUE(land::done_resolving(*h.w.engine().lock(), stream)); }, {}, std::nullopt},
      {"left without a conflict", [&] { h.enqueued(stream), h.leaves(stream, std::nullopt); }, {}, std::nullopt},
      {"left with another conflict", [&] { h.enqueued(stream), h.leaves(stream, second); }, {stream}, second},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.happens();
    EXPECT_EQ(adopt_conflicts(h.w.engine()), step.adopted);
    // The wait is copied back into the conflict's own type, so one comparison catches a field lost
    // or altered on the way from the queue event to the stored wait.
    std::optional<QueueConflict> waits;
    if (auto found = h.waiting(stream)) {
      waits = QueueConflict{.files = found->files, .target_was = found->target_was, .with = found->with,
                            .with_stream = found->with_stream};
    }
    EXPECT_EQ(waits, step.waits);
    // Adoption sets the mark for going back and stores the id of the event it came from. That id
    // has to be the stream's latest queue event, since it is how a later pass tells a leaving it
    // has handled from a new one.
    if (!step.adopted.empty()) {
      EXPECT_TRUE(h.marked(stream));
      EXPECT_EQ(h.adopted(stream), h.last_event(stream));
    }
  }
  // The second conflict still waits here, but its event is already remembered, so one more pass
  // returns nothing.
  EXPECT_TRUE(adopt_conflicts(h.w.engine()).empty());
}

TEST(QueueHandback, LeavesAloneWhatThisComputerDoesNotDriveOrWhatLanded) {
  QueueTeam h;
  // This stream lands after it left with a conflict but before the first adoption pass, so the
  // pass finds a conflict whose commit is already merged and must not set up a wait for it.
  const std::string landed = h.stream();
  h.enqueued(landed);
  h.leaves(landed, QueueConflict{.files = {"notes.txt"}});
  h.lands(landed);
  const std::string mates = h.mates();
  sync::Client bos = h.bo().client();
  // Bo's client reports the leaving, and the helper then syncs ada's engine, so the event with the
  // conflict is in her copy of the log.
  h.leaves(mates, QueueConflict{.files = {"notes.txt"}}, &bos);
  // Without this log the empty result below would only show that the stream is unknown here, not
  // that a teammate's stream is passed over.
  ASSERT_TRUE(h.w.engine().lock()->log(mates)) << "ada follows bo's stream";
  EXPECT_TRUE(adopt_conflicts(h.w.engine()).empty());
  for (const std::string& stream : {landed, mates}) {
    EXPECT_EQ(h.waiting(stream), std::nullopt);
    EXPECT_FALSE(h.marked(stream));
  }
}

// The partner's listing decides while it is queued; once it is out, its own log here says whether it landed.
TEST(QueueHandback, AWaitForAPartnerEndsWhenThePartnerLeftWithoutLanding) {
  QueueTeam h;
  auto& bo = h.bo();
  // Bo's stream, which ada may not read, queued ahead in the same queue.
  const std::string ahead = bo.new_stream("bo's");
  ASSERT_TRUE(sync::sync_all(*bo.engine));
  sync::Client bos = bo.client();
  // Project and target are the ones ada's stream gets from its helper, so both are entries of one
  // queue and the listing she asks for her own stream also shows bo's.
  ASSERT_TRUE(tell(bos, ahead, QueueAction{QueueAction::Enqueue{.project = "p", .target = "origin/main", .head = h.w.at("main")}}));

  const std::string stream = h.stream();
  h.enqueued(stream);
  h.leaves(stream, QueueConflict{.files = {"notes.txt"}, .target_was = h.w.at("origin/main"), .with = "bo's",
                                 .with_stream = ahead});
  ASSERT_EQ(adopt_conflicts(h.w.engine()), std::vector<std::string>{stream});
  // With no log of the partner, the passes below can go only by whether the listing still has it.
  ASSERT_FALSE(h.w.engine().lock()->log(ahead)) << "ada cannot see bo's stream";

  EXPECT_TRUE(requeue_resolved(h.w.engine()).empty());
  EXPECT_TRUE(h.waiting(stream)) << "the partner is still listed";

  // Now the partner is neither listed nor known here as landed, so nothing is left to wait for.
  // One pass ends the wait, puts the stream back and uses up the mark.
  h.leaves(ahead, std::nullopt, &bos);
  EXPECT_EQ(requeue_resolved(h.w.engine()), std::vector<std::string>{stream});
  EXPECT_EQ(h.waiting(stream), std::nullopt);
  EXPECT_FALSE(h.marked(stream));
  EXPECT_TRUE(h.listed(stream));
}

TEST(QueueHandback, APartnerThatLandedKeepsTheWaitUntilTheTargetMovesAndACleanReplayEndsIt) {
  QueueTeam h;
  const std::string partner = h.stream();
  h.lands(partner);
  const std::string stream = h.stream();
  h.enqueued(stream);
  // The target's commit is taken now, so the target counts as not moved until the push and fetch
  // further down.
  h.leaves(stream, QueueConflict{.files = {"notes.txt"}, .target_was = h.w.at("origin/main"), .with = "notes",
                                 .with_stream = partner});
  ASSERT_EQ(adopt_conflicts(h.w.engine()), std::vector<std::string>{stream});

  // A landed partner does not end the wait as one that merely left does: its commits are what this
  // stream conflicts with, so the stream must not go back yet.
  EXPECT_TRUE(requeue_resolved(h.w.engine()).empty());
  ASSERT_TRUE(h.waiting(stream)) << "its partner landed";
  EXPECT_EQ(land::due_resolution(*h.w.engine().lock(), stream), std::nullopt) << "the target has not moved";
  ASSERT_TRUE(h.waiting(stream));

  // What landed touches other files, so the commits replay onto it cleanly.
  h.w.mate_pushes(h.w.origin(), "elsewhere");
  // The push changes only the remote. Until this fetch, origin/main in the checkout still equals
  // the commit stored in the wait, and the due test would answer as it did above.
  git(h.w.work(), {"fetch", "-q", "origin"});
  // The answer is the same empty one as before the push, but for another reason, and this time the
  // call also removes the wait. The due test is therefore no pure query: it may change what is
  // stored.
  EXPECT_EQ(land::due_resolution(*h.w.engine().lock(), stream), std::nullopt);
  EXPECT_EQ(h.waiting(stream), std::nullopt) << "the wait ends without the agent";
  EXPECT_TRUE(h.marked(stream));

  // With the wait gone and the mark kept, an ordinary pass can put the stream back.
  EXPECT_EQ(requeue_resolved(h.w.engine()), std::vector<std::string>{stream});
  EXPECT_FALSE(h.marked(stream));
  EXPECT_TRUE(h.listed(stream));
}

// The agent's resolution moved the branch, and the watcher has yet to say so: the approval of the head before
// must not send the stream back, nor use up the mark.
TEST(QueueHandback, AMarkedStreamWaitsUntilItsNewHeadIsSeen) {
  QueueTeam h;
  const std::string stream = h.stream();
  ASSERT_TRUE(land::set_requeue(*h.w.engine().lock(), stream, true));
  const std::string tree = git(h.w.work(), {"rev-parse", "notes^{tree}"});
  // The new commit has the tree and the parent of the old tip, and only the ref is moved, so the
  // checkout's files stay as they were. The engine's last recorded head is now one commit behind
  // the branch.
  const std::string resolved = git(h.w.work(), {"commit-tree", tree, "-p", "notes", "-m", "resolved"});
  git(h.w.work(), {"update-ref", "refs/heads/notes", resolved});
  EXPECT_TRUE(requeue_resolved(h.w.engine()).empty());
  EXPECT_TRUE(h.marked(stream));
  EXPECT_FALSE(h.listed(stream));

  // Noting the head comes before the approval. The approval helper reads the tip of notes, which
  // is now the resolved commit, so it approves the new head and not the one before.
  h.w.noted(stream, resolved, kQueued, "origin/main");
  h.approve(stream);
  EXPECT_EQ(requeue_resolved(h.w.engine()), std::vector<std::string>{stream});
  EXPECT_FALSE(h.marked(stream));
  EXPECT_TRUE(h.listed(stream));
}

TEST(QueueHandback, AMarkedStreamGoesBackOnceReadyAndLosesTheMarkOnceLanded) {
  QueueTeam h;
  // Created without an approval, so the policy keeps it from being ready in the first step.
  const std::string stream = h.stream(false);
  ASSERT_TRUE(land::set_requeue(*h.w.engine().lock(), stream, true));
  struct Step {
    const char* name;
    std::function<void()> happens;
    std::vector<std::string> requeued;
    bool marked, listed;
  };
  // With the server stopped, the pass returns nothing and keeps the mark, so the third step needs
  // only the server's return to queue the stream.
  const std::vector<Step> steps{
      {"not ready", [] {}, {}, true, false},
      {"ready while the team server is away", [&] { h.approve(stream), h.server.stop(); }, {}, true, false},
      {"the team server back", [&] { h.server.start(); }, {stream}, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.happens();
    EXPECT_EQ(requeue_resolved(h.w.engine()), step.requeued);
    EXPECT_EQ(h.marked(stream), step.marked);
    // The listing is asked from the team server and its helper expects an answer, so it can be
    // compared only while the server runs.
    if (h.server.running()) { EXPECT_EQ(h.listed(stream), step.listed); }
  }

  // This stream is approved and marked, so only its landing keeps it out of the queue. The mark
  // goes without the stream being queued.
  const std::string landed = h.stream();
  ASSERT_TRUE(land::set_requeue(*h.w.engine().lock(), landed, true));
  h.lands(landed);
  EXPECT_TRUE(requeue_resolved(h.w.engine()).empty());
  EXPECT_FALSE(h.marked(landed));
  EXPECT_FALSE(h.listed(landed)) << "a landed stream is never queued";
}

// The due test by itself: the wait as adoption leaves it, the checkout as the queue left the target.
TEST(QueueHandback, TheResolutionIsDueWhenTheTargetMovedAndTheCommitsStillConflict) {
  struct Case {
    const char* name;
    std::function<std::string(World&)> stream;
    std::optional<std::string> target_was;  // "main" for the target's commit now
    std::function<void(World&)> then;       // what happens to the target after
    // The two vary separately: an unmoved target gives false and true, a clean replay false and
    // false, a remaining conflict true and true. Being due does not end the wait.
    bool due, still_waits;
  };
  auto own = [](World& w) { return w.stream_on("main", kQueued); };
  auto nothing = [](World&) {};
  // Both kinds of commit move the target. Only the one to notes.txt touches a file that the
  // stream's branch changes too, so only that one conflicts on replay.
  auto elsewhere = [](World& w) { World::commit(w.work(), "other.txt", "x\n"); };
  auto same_file = [](World& w) { World::commit(w.work(), "notes.txt", "zero\n"); };
  const std::vector<Case> cases{
      {"no target's commit: at once", own, std::nullopt, nothing, true, true},
      {"the target has not moved", own, "main", nothing, false, true},
      {"the target moved, a clean replay", own, "main", elsewhere, false, false},
      {"the target moved, still conflicting", own, "main", same_file, true, true},
      {"a target that names nothing", [](World& w) { return w.stream_on("gone", kQueued); }, "main", same_file, false,
       true},
      {"a teammate's stream", [](World& w) {
         std::string stream = w.teammates();
         w.noted(stream, w.at("notes"), kQueued);
         return stream;
       }, "main", same_file, false, true},
      {"no checkout", [](World& w) {
         std::string stream = w.stream_with(std::nullopt, "notes", "main");
         w.noted(stream, w.at("notes"), kQueued);
         return stream;
       }, "main", same_file, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string stream = c.stream(w);
    // The name is resolved to a commit before the target changes. With "main" the wait holds the
    // old tip, and whatever is committed next makes the target count as moved.
    const Waiting waiting{.files = {"notes.txt"}, .target_was = c.target_was ? std::optional(w.at(*c.target_was)) : std::nullopt};
    ASSERT_TRUE(land::wait_to_resolve(*w.engine().lock(), stream, waiting));
    // The commit helpers work on the branch that is checked out, so main is switched in for the
    // change and notes is put back before the due test.
    git(w.work(), {"switch", "-q", "main"});
    c.then(w);
    git(w.work(), {"switch", "-q", "notes"});

    auto held = w.engine().lock();
    auto due = land::due_resolution(*held, stream);
    EXPECT_EQ(due.has_value(), c.due);
    if (due) {
      EXPECT_EQ(due->rule.name, "conflicts");
      EXPECT_EQ(due->head, w.at("notes"));
      EXPECT_EQ(due->note, "It conflicts in notes.txt.");
    }
    // Read after the due test, under the same lock, because that test is what may have removed the
    // wait.
    EXPECT_EQ(review::resolving(*held, stream).has_value(), c.still_waits);
  }
  World w;
  const std::string unwaiting = w.stream_on("main", kQueued);
  EXPECT_EQ(land::due_resolution(*w.engine().lock(), unwaiting), std::nullopt) << "no wait";
}

}  // namespace
}  // namespace qv_client_core::land::queue
