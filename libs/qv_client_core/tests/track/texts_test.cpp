// The texts the branch watcher and the tracking of branches say, each reached
// the way the program reaches it.

#include <gtest/gtest.h>

#include <functional>

#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/followed.hpp"
#include "qv_client_core/track/plan.hpp"
#include "qv_client_core/track/watch.hpp"
#include "track/track_fixture.hpp"

namespace qv_client_core::testing {
namespace {

using engine::track::StreamStart;

// Runs a table of cases, each a function that provokes one message and returns it, and compares
// the result with the exact text. The cases share one checkout and one engine and run in table
// order, so a later one can build on the branch and stream an earlier one left. When a call
// unexpectedly succeeds, its function returns a word such as "started", which then fails the
// comparison.
class TrackTexts : public TrackFixture {
 protected:
  // The refusal of a stream started on the branch checked out now.
  std::string current_branch_refusal() {
    auto made = track::create_stream_on(*shared_->lock(), repo_.string(), "Work", {StreamStart::CurrentBranch{}}, 7000);
    return made ? "started" : made.error().text();
  }
};

TEST_F(TrackTexts, AreTheOnesTheProgramSays) {
  const std::string stream = "0190a000-0000-7000-8000-00000000feed";
  const fs::path missing = fs::canonical(world_.home.path()) / "missing";
  struct Case {
    std::string name;
    std::function<std::string()> said;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"the watch thread is refused",
       [] {
         auto [waker, receiver] = engine::wake::channel();
         auto service = track::WatchService::spawned(std::move(waker), false);
         return service ? "started" : service.error();
       },
       "spawn watch thread"},
      {"the pass memory's lock", [] { return std::string(track::kPassesLock); }, "watch passes"},
      {"the fingerprint cache's lock", [] { return std::string(track::kFingerprintLock); }, "fingerprint cache"},
      {"a change that keeps coming back while nothing moves",
       [&] {
         track::worth_recording(stream, "", 0);  // a quiet pass forgets what earlier ones saw
         ::testing::internal::CaptureStderr();
         // Four passes report the same change over the same `h1 t1`, and the expected text holds
         // the line once, so the passes after the warning must stay silent.
         for (int pass = 0; pass < 4; ++pass) track::worth_recording(stream, "h1 t1", 1);
         return ::testing::internal::GetCapturedStderr();
       },
       "watch: stream " + stream + " keeps changing while its branch and target stand still at h1 t1; left alone\n"},
      {"a stream started on the target", [&] { return current_branch_refusal(); },
       "git: main is where work lands; start on a new branch"},
      {"a stream started on a branch that has one",
       [&] {
         // The refusal in the case before came from `main`; this leaves `topic` checked out with a
         // stream, so the same call now meets a different rule.
         stream_on("topic");
         return current_branch_refusal();
       },
       "topic already has a stream; start on a new branch"},
      {"a stream started on a detached HEAD",
       [&] {
         git(repo_, {"switch", "-q", "--detach"});
         return current_branch_refusal();
       },
       "git: HEAD is detached"},
      {"a stream this computer does not hold",
       [&] {
         auto commits = track::stream_commits(*shared_->lock(), stream);
         return commits ? "known" : commits.error().text();
       },
       "unknown stream " + stream},
      {"a look at a folder that is gone",
       [&] {
         // The folder is never made, and the wanted text comes from opening the same path
         // directly, so the case checks that the error is passed on behind "git: " rather than a
         // fixed wording.
         auto looked = track::observe(*shared_, missing.string(), 9000);
         return looked ? "looked" : looked.error().text();
       },
       "git: " + qv_git::Repo::open(missing).error().text()},
      {"the engine lock left broken by a failed holder, met by a pass",
       [&] {
         // Takes the engine away from the fixture and leaves `shared_` null, so this case has to
         // stay last.
         std::shared_ptr<qv_model::Locked<Engine>> engine(std::move(shared_));
         try {
           // The guard has to be destroyed while the exception unwinds; released normally, it
           // would leave the lock usable and the pass would not throw.
           auto held = engine->lock();
           throw std::runtime_error("a holder fails");
         } catch (const std::runtime_error&) {
         }
         track::Watcher watcher{engine, nullptr, {}, {}};
         try {
           watcher.pass();
         } catch (const qv_model::LockBroken& broken) {
           return std::string(broken.what());
         }
         return std::string("passed");
       },
       "engine lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.said(), c.text);
  }
}

}  // namespace
}  // namespace qv_client_core::testing
