// One stream's merge-queue pass against the stand-in team server and a real
// bare origin: its candidate built, checked and landed, or the stream taken
// out of the queue with the reason its author reads.

#include "qv_client_core/land/queue/builder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "land/land_world.hpp"
#include "qv_client_core/land/queue/lease.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "sync/team_computer.hpp"

namespace qv_client_core::land::queue {
namespace {

using land::testing::kQueued;
using land::testing::World;
using qv_testing::git;
using Kind = QueueStep::Kind;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A queued policy with one check whose run value is "queue". Its name, tests, has to match the
// name given to reported() and the one in the expected "Check tests failed:" texts.
const std::string kQueueCheck = kQueued + "[[check]]\nname = \"tests\"\nrun = \"queue\"\ninstructions = \"run them\"\n";

// Declared early because Setup's callback takes a Queued&, while Queued's constructor takes a
// Setup.
struct Queued;

// What a test may vary about the fixture. Tests fill it with designated initializers, which must
// follow the declaration order, so moving a field can stop them compiling.
struct Setup {
  std::string policy = kQueued;
  // When false, the stream is still reviewed and synced but never enters the queue, which is how
  // the Idle case is reached.
  bool enqueue = true;
  // Runs after bo's approval and before the sync and enqueue, so it can supply what the policy
  // demands for entry, such as a passing report for a required check.
  std::function<void(Queued&)> before_queueing = {};
  // A name with a remote part makes the queue push to that remote. Plain "main" keeps both the
  // candidate and the target as local branches.
  std::string target = "origin/main";
  // Shapes the checkout before the stream is made on notes.
  std::function<void(World&)> shape = {};
};

// Ada's computer, signed in, with the stream on notes reviewed by bo and queued for origin/main.
struct Queued {
  // The steps depend on each other: sign in, make the stream, write its meta, record its commits,
  // approve the head, sync, then enqueue. Anything a test wants judged at entry must be in place
  // before the sync.
  explicit Queued(const Setup& setup = {}) : policy(setup.policy) {
    const std::string& target = setup.target;
    const bool enqueue_now = setup.enqueue;
    const auto& before_queueing = setup.before_queueing;
    if (setup.shape) setup.shape(w);
    // The account is kept because an approval switches the engine to bo, and ada's identity has to
    // be set again afterwards.
    account = qv_client_core::testing::sign_in_to(server, *w.engine().lock(), "ada", server.options().admin.password).first;
    stream = w.stream_on(target, policy);
    {
      // The lock is confined to this block, since the calls after it lock the engine again for
      // themselves.
      auto held = w.engine().lock();
      qv_model::StreamMeta meta = *held->meta(stream);
      meta.project = "p";
      // The queue's messages call a stream by this title, as in "waits for “Notes” ahead of it to
      // land", so the expected texts depend on it.
      meta.title = "Notes";
      EXPECT_TRUE(held->write_meta(stream, meta, 1200));
    }
    // The stream's commits as the branch watcher records them.
    for (const std::string& revision : {std::string("notes~1"), std::string("notes")}) {
      // Oldest first: notes~1, then notes. The landing tests expect the merged and rewrite records
      // in that same order.
      qv_model::CommitObserved seen{.sha = w.at(revision), .subject = "write notes.txt", .branch = "notes",
                                    .relation = "created"};
      EXPECT_TRUE(w.engine().lock()->record(stream, seen, qv_model::TxnId::new_(), 1500));
    }
    approve(w.at("notes"));
    if (before_queueing) before_queueing(*this);
    EXPECT_TRUE(sync::sync_all(w.engine()));
    if (enqueue_now) {
      auto queued = enqueue(w.engine(), stream);
      EXPECT_TRUE(queued) << queued.error().text();
    }
  }

  // Another stream of ada's on `branch`, one commit writing `file` off main, reviewed and queued behind the first.
  std::string queue_second(const std::string& branch, const std::string& file, const std::string& text) {
    // The branch is created without switching to it, and its commit is made in a separate
    // worktree, so the main checkout stays on notes for the first stream.
    git(w.work(), {"branch", branch, "origin/main"});
    fs::path other = w.home() / ("wt-" + branch);
    git(w.work(), {"worktree", "add", "-q", other.string(), branch});
    const std::string head = World::commit(other, file, text);
    // The stream is given the main checkout's path, not the worktree's. Both streams therefore
    // name the same checkout, and the checkout-lock test tries to hold exactly that path.
    const std::string second = w.stream_with(w.work().string(), branch, "origin/main");
    {
      auto held = w.engine().lock();
      qv_model::StreamMeta meta = *held->meta(second);
      meta.project = "p";
      meta.title = "More";
      EXPECT_TRUE(held->write_meta(second, meta, 1200));
      // The branch head is noted by hand. The fingerprint contains the commit id, so two different
      // heads never share one, and the policy is the first stream's, so both are judged by the
      // same rules.
      auto noted = review::note_branch_head(*held, 
          second, qv_model::BranchHead{.branch = branch, .target = "origin/main", .head = head, .base = w.at("main"),
                                       .head_tree = "t1", .base_tree = "t0", .fingerprint = "f-" + head,
                                       .policy = policy},
          2000);
      EXPECT_TRUE(noted);
      qv_model::CommitObserved seen{.sha = head, .subject = "write " + file, .branch = branch, .relation = "created"};
      EXPECT_TRUE(held->record(second, seen, qv_model::TxnId::new_(), 1500));
    }
    w.mate_approves(second, head);
    // The approval above ran as bo. Ada must be restored before the sync and the enqueue, which
    // are meant to be hers.
    w.engine().lock()->set_identity("ada", account);
    EXPECT_TRUE(sync::sync_all(w.engine()));
    auto queued = enqueue(w.engine(), second);
    EXPECT_TRUE(queued) << queued.error().text();
    return second;
  }
  QueueStep pass_of(const std::string& which) {
    auto step = land::queue::advance(w.engine(), which);
    if (!step) ADD_FAILURE() << step.error().text();
    // An error is already reported as a test failure. A deferred step is returned so callers still
    // have a value to compare, and its text matches no expected outcome.
    return step ? *step : QueueStep::deferred("(an error)");
  }

  // Bo's approval; the engine starts again as ada.
  void approve(const std::string& head) {
    w.mate_approves(stream, head);
    w.engine().lock()->set_identity("ada", account);
  }

  QueueStep pass() {
    auto step = land::queue::advance(w.engine(), stream);
    if (!step) {
      ADD_FAILURE() << step.error().text();
      return QueueStep::deferred("(an error)");
    }
    return *step;
  }
  std::string error() {
    auto step = land::queue::advance(w.engine(), stream);
    return step ? "(a step)" : step.error().text();
  }
  // The branch on the bare origin; empty when it has none.
  std::string on_origin(const std::string& branch) const {
    // Git is run directly because a missing branch is a normal answer here: rev-parse --verify -q
    // then exits non-zero and the result is an empty string. A git that could not be started also
    // gives an empty string.
    qv_git::process::Command command{.program = "git"};
    command.args = {"-C", w.origin().string(), "rev-parse", "--verify", "-q", "refs/heads/" + branch};
    auto output = qv_git::process::run(command);
    if (!output || !output->status.success()) return {};
    std::string out(output->out.begin(), output->out.end());
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // If the listing fails, the test is marked failed and an empty listing is returned, so check the
  // size before indexing into the entries.
  qv_sync::wire::QueueListing listing() {
    auto listed = queue_listing(w.engine(), stream);
    EXPECT_TRUE(listed) << listed.error().text();
    return listed ? *listed : qv_sync::wire::QueueListing{};
  }
  // A teammate's commit on origin's main that conflicts with the stream's notes.txt.
  void mate_writes_notes_on_main() {
    // The clone goes to a fixed directory, so this can be called once per fixture. The checkout's
    // own origin/main stays behind until something fetches.
    fs::path mate = w.home() / "mate";
    git(w.home(), land::testing::with_file_protocol({"clone", "-q", w.origin().string(), mate.string()}));
    World::commit(mate, "notes.txt", "theirs\n");
    git(mate, {"push", "-q", "origin", "HEAD:main"});
  }
  // The branch on the bare origin as its ref file holds it, read without starting git.
  std::string origin_ref(const std::string& branch) const {
    // Works only while the ref is a loose file; a missing or packed ref reads as an empty string.
    // It is cheap enough to poll every millisecond, unlike on_origin, which starts a process each
    // time.
    std::ifstream file(w.origin() / "refs" / "heads" / branch);
    std::string id;
    std::getline(file, id);
    return id;
  }
  // The commits recorded merged into the target, in the order recorded.
  std::vector<std::string> merged(const std::string& which) {
    std::vector<std::string> found;
    // The same record type also carries the "created" observations written by the fixture, so the
    // relation has to be filtered.
    for (const auto& seen : records<qv_model::CommitObserved>(which)) {
      if (seen.relation == "merged") found.push_back(seen.sha);
    }
    return found;
  }
  // Gives decoded copies of a stream's records of type R, in log order, and an empty name means
  // the first stream. The engine stays locked while the log is read by reference; the copies
  // remain valid after the lock is released.
  template <class R>
  std::vector<R> records(const std::string& which = {}) {
    auto held = w.engine().lock();
    const qv_log::StreamLog& log = **held->log(which.empty() ? stream : which);
    std::vector<R> found;
    for (const qv_model::Event* event : log.ordered_of(R::KIND)) found.push_back(*qv_log::decoded<R>(log, *event));
    return found;
  }

  // Declared before the world, so it is built first and destroyed last. The engine signs in to it
  // during construction and must not outlive it.
  qv_testing::TeamServer server;
  World w;
  std::string policy;
  std::string account;
  std::string stream;
};

// Each pass takes one step and returns it, so building and landing take two calls, and a third
// finds nothing to do.
TEST(QueuePass, BuildsTheFirstCandidateOnAnUnmovedTargetAndLandsItOnceGreen) {
  Queued q;
  // Saved now because landing moves notes to the candidate, after which these names resolve to the
  // new commits.
  const std::vector<std::string> commits = {q.w.at("notes~1"), q.w.at("notes")};

  QueueStep built = q.pass();
  ASSERT_EQ(built.kind, Kind::Built) << built.text;
  EXPECT_EQ(q.on_origin("quorvell/queue/notes"), built.text);
  // The stream has two commits, so two steps back from the candidate is the target it was built
  // on.
  EXPECT_EQ(git(q.w.work(), {"rev-parse", built.text + "~2"}), q.w.at("origin/main"));
  ASSERT_EQ(q.listing().entries.size(), 1u);
  EXPECT_EQ(q.listing().entries[0].candidate, built.text);

  // No queue check is required: green on the next pass, and landed in it, being first.
  QueueStep landed = q.pass();
  ASSERT_EQ(landed.kind, Kind::Landed) << landed.text;
  EXPECT_EQ(landed.text, built.text);
  EXPECT_EQ(q.on_origin("main"), built.text);
  EXPECT_EQ(q.on_origin("quorvell/queue/notes"), "");
  EXPECT_EQ(q.w.at("notes"), built.text);
  EXPECT_TRUE(q.listing().entries.empty());
  EXPECT_EQ(q.pass().kind, Kind::Idle);

  // Each landed commit replaces the stream's commit at its place.
  auto rewrites = q.records<qv_model::Rewrite>();
  // notes has moved by now, so notes~1 names the first landed commit, not the one the stream
  // started with.
  EXPECT_EQ(q.merged(q.stream), (std::vector<std::string>{q.w.at("notes~1"), built.text}));
  ASSERT_EQ(rewrites.size(), 2u);
  EXPECT_EQ(rewrites[0].old, std::vector<std::string>{commits[0]});
  EXPECT_EQ(rewrites[1].old, std::vector<std::string>{commits[1]});
  EXPECT_EQ(rewrites[1].new_, built.text);
  // The cause tells a landing recorded by the queue from one the branch watcher discovered, which
  // is recorded as "found".
  EXPECT_EQ(rewrites[1].cause, "queue");
}

TEST(QueuePass, TheSecondBuildsOnTheFirstsCandidateAndLandsRightAfterIt) {
  Queued q;
  const std::string second = q.queue_second("more", "more.txt", "more\n");
  const QueueStep first = q.pass();
  ASSERT_EQ(first.kind, Kind::Built) << first.text;
  const QueueStep behind = q.pass_of(second);
  ASSERT_EQ(behind.kind, Kind::Built) << behind.text;
  // The second stream has a single commit, so one step back from its candidate is the first
  // stream's candidate rather than origin's main.
  EXPECT_EQ(git(q.w.work(), {"rev-parse", behind.text + "~1"}), first.text);
  ASSERT_EQ(q.listing().entries.size(), 2u);
  EXPECT_EQ(q.listing().entries[1].after, q.stream);

  // A stream with another ahead of it reports green as a step of its own and then waits. The first
  // in the queue goes from green to landed within one pass.
  EXPECT_EQ(q.pass_of(second).kind, Kind::Green);
  EXPECT_EQ(q.pass_of(second), QueueStep::deferred("green; waits for “Notes” ahead of it to land"));
  EXPECT_EQ(q.pass().kind, Kind::Landed);
  EXPECT_EQ(q.pass_of(second), QueueStep::landed(behind.text)) << "its base is the target now: nothing to rebuild";
  EXPECT_EQ(q.on_origin("main"), behind.text);
  EXPECT_EQ(q.w.at("more"), behind.text) << "a branch not checked out moves too";
}

TEST(QueuePass, TheCheckoutIsHeldFromTheFastForwardUntilTheLandingIsRecordedOnce) {
  Queued q;
  const std::string second = q.queue_second("more", "more.txt", "more\n");
  // Kept for the rewrite recorded further down, because landing moves the branch away from this
  // commit.
  const std::string queued_head = q.w.at("more");
  ASSERT_EQ(q.pass().kind, Kind::Built);
  const QueueStep behind = q.pass_of(second);
  ASSERT_EQ(behind.kind, Kind::Built) << behind.text;
  // With this stream green and the one ahead landed, its next pass is certain to attempt the
  // fast-forward, which is the moment under test.
  ASSERT_EQ(q.pass_of(second).kind, Kind::Green);
  ASSERT_EQ(q.pass().kind, Kind::Landed);

  // The server hears of the second landing only after a while, and fails it.
  // Meanwhile the target has moved, and the branch watcher, which passes over
  // a held checkout, must not find the landing before the queue records it.
  q.server.script({.method = "POST", .path = "/v1/streams/" + second + "/queue", .status = 503,
                   .body = R"({"error":"busy"})", .delay = 3s});
  // The pass needs its own thread, since this one has to look at the checkout while the pass waits
  // for the server. The lambda refers to locals, so it must finish before they go.
  auto failing = std::async(std::launch::async, [&] { return land::queue::advance(q.w.engine(), second); });
  // Polls until origin's main holds the candidate. The second condition ends the loop if the pass
  // finishes early, so a pass that never lands fails the test instead of hanging it.
  while (q.origin_ref("main") != behind.text &&
         failing.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  EXPECT_FALSE(track::checkout_locks().try_hold(q.w.work())) << "the checkout is free while the landing goes unrecorded";
  auto failed = failing.get();
  ASSERT_FALSE(failed) << "the server refused to hear of it";
  EXPECT_EQ(q.on_origin("main"), behind.text);
  // The fast-forward stands although the pass failed, yet nothing is recorded as merged: the
  // record comes only after the server has accepted the news.
  EXPECT_EQ(q.merged(second), std::vector<std::string>{});
  EXPECT_TRUE(track::checkout_locks().try_hold(q.w.work())) << "a failed pass leaves the checkout free";

  // The branch watcher finds the landing now, as it does with a failed pass;
  // the next pass tells the server and records nothing twice.
  {
    auto held = q.w.engine().lock();
    // Written in the form the watcher would use: one rewrite from the queued head to the landed
    // commit, then the merged observation.
    qv_model::Rewrite found{.old = {queued_head}, .new_ = behind.text, .subject = "write more.txt", .cause = "found"};
    ASSERT_TRUE(held->record(second, found, qv_model::TxnId::new_(), 4000));
    ASSERT_TRUE(held->record(second,
                             engine::track::observed(behind.text, "write more.txt", "main", "merged", std::nullopt),
                             qv_model::TxnId::new_(), 4000));
  }
  EXPECT_EQ(q.pass_of(second), QueueStep::landed(behind.text));
  EXPECT_EQ(q.merged(second), std::vector<std::string>{behind.text});
  // Still one rewrite, the "found" one: the retry recognises the recorded landing and adds no
  // second with cause "queue".
  EXPECT_EQ(q.records<qv_model::Rewrite>(second).size(), 1u);
  EXPECT_TRUE(q.listing().entries.empty());
}

TEST(QueuePass, ATargetMovedByHandRebuildsTheFirstAndTheOnesBehindFollow) {
  Queued q;
  const std::string second = q.queue_second("more", "more.txt", "more\n");
  const QueueStep first = q.pass();
  const QueueStep behind = q.pass_of(second);
  ASSERT_EQ(behind.kind, Kind::Built);
  // Moves the target under both candidates. Its return value is the new tip of main, which the
  // rebuilt candidate must sit on.
  const std::string moved = q.w.mate_pushes(q.w.origin(), "by hand");

  const QueueStep rebuilt = q.pass();
  ASSERT_EQ(rebuilt.kind, Kind::Built) << rebuilt.text;
  EXPECT_NE(rebuilt.text, first.text);
  EXPECT_EQ(git(q.w.work(), {"rev-parse", rebuilt.text + "~2"}), moved);
  // The second candidate still points at the first one's old commit, so it is rebuilt too,
  // although its own branch has not changed.
  const QueueStep follows = q.pass_of(second);
  ASSERT_EQ(follows.kind, Kind::Built) << follows.text;
  EXPECT_EQ(git(q.w.work(), {"rev-parse", follows.text + "~1"}), rebuilt.text);
}

TEST(QueuePass, AConflictWithTheStreamAheadWaitsForItToLand) {
  Queued q;
  // Writes the same file as the first stream, so the clash appears only when this commit is put on
  // top of the first one's candidate.
  const std::string second = q.queue_second("more", "notes.txt", "mine\n");
  ASSERT_EQ(q.pass().kind, Kind::Built);
  const QueueStep left = q.pass_of(second);
  EXPECT_EQ(left, QueueStep::left("Its commits conflict with “Notes” ahead of it in notes.txt. Its agent rebases the "
                                  "branch and resolves them once “Notes” lands; it comes back into the queue once "
                                  "reviewers approve the resolution."));
  auto log = q.w.engine().lock()->log(second);
  auto event = engine::review::last_queue_event(**log);
  ASSERT_TRUE(event && event->second.conflict);
  // A conflict with a stream ahead also stores where the target stood and which stream it was.
  // When the conflict is with the target itself, these fields stay empty.
  EXPECT_EQ(*event->second.conflict, (qv_model::QueueConflict{.files = {"notes.txt"}, .target_was = q.w.at("origin/main"),
                                                              .with = "Notes", .with_stream = q.stream}));
  EXPECT_EQ(q.listing().entries.size(), 1u);
}

TEST(QueuePass, WithoutARemoteTheCandidateAndTheTargetAreLocalBranches) {
  Queued q({.target = "main"});
  const QueueStep built = q.pass();
  ASSERT_EQ(built.kind, Kind::Built) << built.text;
  EXPECT_EQ(q.w.at("quorvell/queue/notes"), built.text);
  EXPECT_EQ(q.on_origin("quorvell/queue/notes"), "") << "nothing is pushed";
  EXPECT_EQ(q.pass(), QueueStep::landed(built.text));
  EXPECT_EQ(q.w.at("main"), built.text);
  // The local candidate branch is removed after landing, just as the pushed one is when there is a
  // remote.
  EXPECT_EQ(git(q.w.work(), {"branch", "--list", "quorvell/queue/notes"}), "");
}

TEST(QueuePass, AProtectedTargetRefusesTheFastForwardAndTheStreamLeaves) {
  Queued q;
  ASSERT_EQ(q.pass().kind, Kind::Built);
  // Installed only after the candidate is built. The hook rejects a push that includes
  // refs/heads/main and lets other branches through, so just the fast-forward is refused.
  const fs::path hook = q.w.origin() / "hooks" / "pre-receive";
  qv_testing::write_file(hook,
                         "#!/bin/sh\nwhile read old new ref; do\n  [ \"$ref\" = refs/heads/main ] && "
                         "{ echo 'main is protected' >&2; exit 1; }\ndone\nexit 0\n");
  // Git ignores a hook that is not executable.
  fs::permissions(hook, fs::perms::owner_all);
  const QueueStep left = q.pass();
  EXPECT_EQ(left.kind, Kind::Left);
  EXPECT_TRUE(left.text.starts_with("origin refused the fast-forward, so nothing landed. Its main may be protected "
                                    "against direct pushes. What it said: "))
      << left.text;
  EXPECT_NE(left.text.find("main is protected"), std::string::npos) << left.text;
  EXPECT_TRUE(q.listing().entries.empty());
}

// Main records the submodule lib; notes moves it; a teammate moves lib's main and records that on main.
void lib_moved_on_both_sides(World& w, const std::string& theirs) {
  git(w.work(), {"switch", "-q", "main"});
  const fs::path lib_origin = w.add_submodule("lib");
  git(w.work(), {"push", "-q", "origin", "main"});
  git(w.work(), {"switch", "-q", "notes"});
  git(w.work(), {"rebase", "-q", "main"});
  // Neither switch nor rebase fills in the submodule's working tree, so it is checked out here.
  // Git refuses local file URLs for submodules by default, hence the wrapper.
  git(w.work(), land::testing::with_file_protocol({"submodule", "update", "-q", "--init"}));
  // A submodule update leaves a detached HEAD, so a branch is needed for the new commit to be
  // pushed by name.
  git(w.work() / "lib", {"switch", "-q", "-c", "notes"});
  w.move_sub("lib", "mine");
  git(w.work() / "lib", {"push", "-q", "origin", "notes"});
  const fs::path mate_lib = w.home() / "mate-lib";
  git(w.home(), land::testing::with_file_protocol({"clone", "-q", lib_origin.string(), mate_lib.string()}));
  const std::string moved = World::commit(mate_lib, theirs, "theirs\n");
  git(mate_lib, {"push", "-q", "origin", "HEAD:main"});
  const fs::path mate_top = w.home() / "mate-top";
  git(w.home(), land::testing::with_file_protocol({"clone", "-q", w.origin().string(), mate_top.string()}));
  // Writes the submodule entry straight into the index. 160000 is git's mode for a recorded
  // commit, so the teammate's clone needs no checkout of lib.
  git(mate_top, {"update-index", "--cacheinfo", "160000," + moved + ",lib"});
  git(mate_top, {"commit", "-q", "-m", "move lib"});
  git(mate_top, {"push", "-q", "origin", "HEAD:main"});
}

TEST(QueuePass, SubmoduleCommitsGoOntoWhatTheTargetRecordsFirst) {
  struct Case {
    const char* name;
    std::string theirs;  // the file the teammate writes in lib
    // The file name decides the outcome: t.txt merges beside the stream's change in lib, while
    // s.txt collides with it.
    Kind kind;
  } cases[] = {{"apart", "t.txt", Kind::Built}, {"the same file", "s.txt", Kind::Left}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queued q({.shape = [&](World& w) { lib_moved_on_both_sides(w, c.theirs); }});
    const QueueStep step = q.pass();
    ASSERT_EQ(step.kind, c.kind) << step.text;
    const fs::path lib_origin = q.w.home() / "lib.git";
    if (c.kind == Kind::Left) {
      // The path is given from the top repository, so s.txt inside lib is reported as lib/s.txt.
      EXPECT_EQ(step.text, "Its commits conflict with origin/main as it is now in lib/s.txt. Its agent rebases the "
                           "branch and resolves them now; it comes back into the queue once reviewers approve the "
                           "resolution.");
      continue;
    }
    // The candidate points lib at lib's own candidate, which sits on the commit main records.
    const std::string lib_candidate = git(lib_origin, {"rev-parse", "refs/heads/quorvell/queue/notes"});
    // The form commit:lib resolves to the submodule commit which that candidate records.
    EXPECT_EQ(git(q.w.work(), {"rev-parse", step.text + ":lib"}), lib_candidate);
    EXPECT_EQ(git(lib_origin, {"rev-parse", lib_candidate + "~1"}), git(lib_origin, {"rev-parse", "main"}));
    ASSERT_EQ(q.pass().kind, Kind::Landed);
    EXPECT_EQ(git(lib_origin, {"rev-parse", "main"}), lib_candidate) << "the submodule lands first";
    EXPECT_EQ(q.on_origin("main"), step.text);
  }
}

TEST(QueuePass, FollowsTheQueueChecksOfTheCandidate) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> report;  // verdict, summary
    Kind kind;
    std::string text;
  } cases[] = {
      {"not reported yet", std::nullopt, Kind::Deferred, "its queue checks are running"},
      {"failed without a summary", std::pair{"fail", ""}, Kind::Left, "Check tests failed: "},
      {"failed", std::pair{"fail", "2 failed"}, Kind::Left, "Check tests failed: 2 failed"},
      {"passed", std::pair{"pass", "all green"}, Kind::Landed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queued q({.policy = kQueueCheck});
    QueueStep built = q.pass();
    ASSERT_EQ(built.kind, Kind::Built) << built.text;
    // The verdict is reported against the candidate's commit, not the branch head, because that is
    // the commit the queue checks are about.
    if (c.report) q.w.reported(q.stream, "tests", built.text, c.report->first, c.report->second);
    QueueStep followed = q.pass();
    EXPECT_EQ(followed.kind, c.kind) << followed.text;
    // A landed step's text is the commit id, which the table cannot know in advance.
    if (c.kind != Kind::Landed) {
      EXPECT_EQ(followed.text, c.text);
    }
    if (c.kind == Kind::Left) {
      EXPECT_TRUE(q.listing().entries.empty());
      EXPECT_EQ(q.on_origin("quorvell/queue/notes"), "");
    }
  }
}

TEST(QueuePass, TakesTheStreamOutWithItsReason) {
  struct Case {
    const char* name;
    std::string policy;
    std::function<void(Queued&)> after_queueing;
    std::string reason;
    // Placed last with a default, so only the row that needs preparation before queueing has to
    // give it.
    std::function<void(Queued&)> before_queueing = {};
  } cases[] = {
      {"commits after it was queued", kQueued,
       [](Queued& q) {
         // The new commit is noted and approved as well, so the only reason left for leaving is
         // that it arrived after queueing.
         std::string newer = World::commit(q.w.work(), "more.txt", "more\n");
         q.w.noted(q.stream, newer, q.policy, "origin/main");
         q.approve(newer);
       },
       "The branch got commits after it was queued. Queue it again once they are reviewed."},
      {"a required check failing now", kQueued + "[[check]]\nname = \"lint\"\ninstructions = \"look\"\n",
       [](Queued& q) { q.w.reported(q.stream, "lint", q.w.at("notes"), "fail", "style"); },
       "It is no longer ready: Check: lint: style",
       [](Queued& q) { q.w.reported(q.stream, "lint", q.w.at("notes"), "pass", "fine"); }},
      {"a conflict with the target", kQueued,
       [](Queued& q) { q.mate_writes_notes_on_main(); },
       "Its commits conflict with origin/main as it is now in notes.txt. Its agent rebases the branch and resolves "
       "them now; it comes back into the queue once reviewers approve the resolution."},
      {"a prefix that names the target", "[review]\napprovals = 1\n[queue]\nbranch_prefix = \"ma\"\n",
       [](Queued& q) {
         // Renaming the branch to "in" makes the prefix "ma" spell "main", so the candidate branch
         // would be the target itself.
         git(q.w.work(), {"branch", "-m", "notes", "in"});
         auto held = q.w.engine().lock();
         qv_model::StreamMeta meta = *held->meta(q.stream);
         meta.branch = "in";
         EXPECT_TRUE(held->write_meta(q.stream, meta, 1300));
       },
       "the queue's branch prefix “ma” makes the candidate branch “main”, which the queue may not build on: the "
       "prefix ([queue] branch_prefix) must end in “/” and the name must be a branch of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queued q({.policy = c.policy, .before_queueing = c.before_queueing});
    c.after_queueing(q);
    QueueStep left = q.pass();
    EXPECT_EQ(left.kind, Kind::Left) << left.text;
    EXPECT_EQ(left.text, c.reason);
    EXPECT_TRUE(q.listing().entries.empty());
    // In the conflict row main did move, by the teammate's push. The pass fetched it, so both
    // names still agree.
    EXPECT_EQ(q.on_origin("main"), q.w.at("origin/main")) << "the target never moves on leaving";
    EXPECT_EQ(q.on_origin("quorvell/queue/notes"), "");
  }
}

TEST(QueuePass, AConflictWithTheTargetIsRecordedForTheAgentWithoutAStreamAhead) {
  Queued q;
  q.mate_writes_notes_on_main();
  ASSERT_EQ(q.pass().kind, Kind::Left);

  auto log = q.w.engine().lock()->log(q.stream);
  auto left = engine::review::last_queue_event(**log);
  ASSERT_TRUE(left);
  ASSERT_TRUE(left->second.conflict);
  EXPECT_EQ(left->second.conflict->files, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(left->second.conflict->target_was, std::nullopt);
  EXPECT_EQ(left->second.conflict->with, std::nullopt);
  EXPECT_EQ(left->second.conflict->with_stream, std::nullopt);
}

TEST(QueuePass, WaitsOrFailsWithoutChangingAnything) {
  struct Case {
    const char* name;
    bool enqueue;
    std::function<void(Queued&)> before;
    // Kept apart from Deferred: a deferred pass returns a step and the stream waits, while a
    // failed one returns an error and no step.
    std::optional<Kind> kind;  // none: the pass fails
    std::string text;
  } cases[] = {
      {"not listed", false, [](Queued&) {}, Kind::Idle, ""},
      {"origin out of reach", true,
       [](Queued& q) { git(q.w.work(), {"remote", "set-url", "origin", (q.w.home() / "gone.git").string()}); },
       Kind::Deferred, "cannot reach origin: "},
      {"no common history", true,
       [](Queued& q) {
         fs::path other = q.w.home() / "other";
         fs::create_directories(other);
         git(other, {"init", "-q", "-b", "main"});
         World::commit(other, "x.txt", "x\n");
         // Replaces main with an unrelated root commit, so the branch and the target share no
         // ancestor to build from.
         git(other, {"push", "-q", "--force", q.w.origin().string(), "main:main"});
       },
       std::nullopt, "the branch has nothing in common with origin/main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queued q({.enqueue = c.enqueue});
    c.before(q);
    auto step = land::queue::advance(q.w.engine(), q.stream);
    if (c.kind) {
      ASSERT_TRUE(step) << step.error().text();
      EXPECT_EQ(step->kind, *c.kind);
      // Only the start is compared, since git's own words follow "cannot reach origin: ".
      EXPECT_TRUE(step->text.starts_with(c.text)) << step->text;
    } else {
      ASSERT_FALSE(step);
      EXPECT_EQ(step.error().text(), c.text);
    }
    EXPECT_EQ(q.on_origin("quorvell/queue/notes"), "");
    if (!c.enqueue) { EXPECT_FALSE(works_on(q.w.engine().lock()->device(), q.stream)) << "no lease asked"; }
  }
}

TEST(QueuePass, ARefusedCandidateWaitsWithTheBranchAlreadyPushed) {
  Queued q;
  // The scripted answer is used up by one request, so the second pass reaches the server normally.
  q.server.script({.method = "POST", .path = "/v1/streams/" + q.stream + "/queue", .status = 409,
                   .body = R"({"error":"not now"})"});
  QueueStep step = q.pass();
  EXPECT_EQ(step.kind, Kind::Deferred);
  EXPECT_TRUE(step.text.starts_with("409")) << step.text;
  // The candidate is pushed before the server is told of it, so a refusal leaves the branch on
  // origin, and the next pass has to cope with finding it there.
  EXPECT_NE(q.on_origin("quorvell/queue/notes"), "");
  EXPECT_EQ(q.pass().kind, Kind::Built) << "the next pass builds again";
}

TEST(QueueIds, OnlyFullHexadecimalCommitsAndUuidStreamsReachGit) {
  // Full commit ids have 40 hexadecimal digits with SHA-1 and 64 with SHA-256; both lengths are
  // accepted.
  const std::string sha1(40, 'a');
  const std::string sha256(64, '0');
  struct Case {
    std::optional<std::string> text;
    bool commit;
  } cases[] = {{sha1, true}, {sha256, true}, {std::string(39, 'a'), false}, {"--upload-pack=x" + sha1, false},
               {std::string(40, 'A'), false}, {std::nullopt, false}, {"HEAD~1", false}};
  for (const Case& c : cases) EXPECT_EQ(commit_id(c.text).has_value(), c.commit) << c.text.value_or("(none)");
  EXPECT_TRUE(stream_id(qv_model::StreamId::new_().to_string()));
  // A path-like text is refused where a freshly made id, turned into text, is accepted.
  EXPECT_FALSE(stream_id("../../x"));
  EXPECT_FALSE(stream_id(std::nullopt));
}

}  // namespace
}  // namespace qv_client_core::land::queue
