// The checks service's passes: which run of which stream is due, that a run
// starts once, and what makes it wait for a later pass.

#include "qv_client_core/checks/service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "agent/quiet_sink.hpp"
#include "engine/store_reads.hpp"
#include "land/land_world.hpp"
#include "qv_client_core/review/check_report.hpp"

namespace qv_client_core::checks {
namespace {

using land::testing::World;
using qv_testing::git;

// With approvals at 0 the review gates pass without anyone's review, so the one check, which runs
// once approved, is due from the start.
const std::string kChecked = "[review]\napprovals = 0\n[[check]]\nname = \"tests\"\nrun = \"approved\"\ninstructions = \"run them\"\n";

struct Runs {
  std::vector<std::string> started;  // "stream check" of each run carried out
  bool busy = false;
  std::optional<review::CheckRun> resolution;
  Hooks hooks() {
    Hooks made;
    made.is_busy = [this](const std::string&) { return busy; };
    made.start = [this](std::shared_ptr<Started>, RunKey key, DueRun) { started.push_back(key.check); };
    made.due_resolution = [this](Engine&, std::string_view) { return resolution; };
    return made;
  }
};

std::vector<std::string> checks_of(const std::vector<DueRun>& due) {
  std::vector<std::string> names;
  for (const DueRun& run : due) names.push_back(run.run.rule.name + " on " + run.run.branch);
  return names;
}

TEST(ChecksService, FindsTheDueRunOfEachOwnStreamWithACheckout) {
  struct Case {
    const char* name;
    std::function<void(World&)> make;
    std::vector<std::string> due;
  } cases[] = {
      {"a policy check once the review gates pass", [](World& w) { w.stream_on("main", kChecked); }, {"tests on notes"}},
      {"no checkout", [](World& w) { w.noted(w.stream_with(std::nullopt, "notes", "main"), w.at("notes"), kChecked); }, {}},
      {"a teammate's stream", [](World& w) { w.noted(w.teammates(), w.at("notes"), kChecked); }, {}},
      {"nothing due", [](World& w) { w.stream_on("main", std::string(land::testing::kNoApprovals)); }, {}},
      {"a removed stream",
       [](World& w) {
         // The stream is made just as in the case that finds a run, so its removal is the only
         // thing that can explain the empty result.
         const std::string stream = w.stream_on("main", kChecked);
         (void)w.engine().lock()->remove_stream(stream);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.make(w);
    Runs runs;
    EXPECT_EQ(checks_of(due_runs(w.engine(), 5000, runs.hooks())), c.due);
  }
}

// The hook's resolution takes the place of the policy check instead of joining it: the tests check
// would be due here too, yet the list holds the conflicts run alone.
TEST(ChecksService, AWaitingConflictResolutionGoesFirst) {
  World w;
  w.stream_on("main", kChecked);
  Runs runs;
  runs.resolution = review::CheckRun{.rule = review::conflicts_rule(), .head = w.at("notes"), .branch = "notes"};
  EXPECT_EQ(checks_of(due_runs(w.engine(), 5000, runs.hooks())), std::vector<std::string>{"conflicts on notes"});
}

TEST(ChecksService, StartsARunOnceAndOnlyWhenItsAgentIsFreeAndItsCheckoutOnItsBranch) {
  World w;
  w.stream_on("main", kChecked);
  Runs runs;
  auto started = std::make_shared<Started>();
  // Each pass works out the due runs afresh but shares one Started, so whatever carries over from
  // pass to pass is held there.
  auto pass = [&] { return start_due(due_runs(w.engine(), 5000, runs.hooks()), started, runs.hooks()).size(); };

  runs.busy = true;
  EXPECT_EQ(pass(), 0u) << "a busy agent";
  runs.busy = false;
  // The due run names the notes branch, so with main checked out it has to wait.
  git(w.work(), {"switch", "-q", "main"});
  EXPECT_EQ(pass(), 0u) << "the checkout on another branch";
  git(w.work(), {"switch", "-q", "notes"});
  EXPECT_EQ(pass(), 1u) << "both hindrances gone, and neither was remembered";
  EXPECT_EQ(pass(), 0u) << "the same run is never started twice";
  EXPECT_EQ(runs.started, std::vector<std::string>{"tests"});

  // A run whose look failed otherwise stays done; one the agent refused as
  // busy is forgotten, and a later pass starts it again.
  const DueRun due = due_runs(w.engine(), 5000, runs.hooks()).front();
  // due_runs still lists the run after its start, so it is Started that holds a second one back.
  // key_of builds the same key from the stream and the run as the one the run was started under.
  started->looked(key_of(due.stream, due.run), std::unexpected(HubError(EngineError::refused("no agent"))));
  EXPECT_EQ(pass(), 0u);
  started->looked(key_of(due.stream, due.run), {});
  EXPECT_EQ(pass(), 0u);
  started->looked(key_of(due.stream, due.run), std::unexpected(HubError::busy()));
  EXPECT_EQ(pass(), 1u);
  EXPECT_EQ(runs.started, (std::vector<std::string>{"tests", "tests"}));
}

// One round removes the checkout folder itself, the other only its .git. In both, the run is due
// but start_due returns nothing and the start hook is not called.
TEST(ChecksService, ACheckoutGoneOrBrokenPostponesTheRun) {
  for (const char* gone : {"", ".git"}) {
    SCOPED_TRACE(*gone ? "a repository that cannot be opened" : "a checkout folder deleted");
    World w;
    w.stream_on("main", kChecked);
    std::filesystem::remove_all(w.work() / gone);
    Runs runs;
    auto started = std::make_shared<Started>();
    EXPECT_TRUE(start_due(due_runs(w.engine(), 5000, runs.hooks()), started, runs.hooks()).empty());
    EXPECT_TRUE(runs.started.empty());
  }
}

// The recheck time is part of the key only when again is set: due at 9000 and at 12000 are two
// runs, while a first look with due_ms 3 equals one without any.
TEST(ChecksService, ALookAgainIsAnotherRunThanTheFirstLook) {
  review::CheckRun first{.rule = {.name = "tests"}, .head = "h1"};
  review::CheckRun again = first;
  again.again = true;
  again.due_ms = 9000;
  review::CheckRun later = again;
  later.due_ms = 12000;
  EXPECT_NE(key_of("s", first), key_of("s", again));
  EXPECT_NE(key_of("s", again), key_of("s", later));
  EXPECT_EQ(key_of("s", first), key_of("s", review::CheckRun{.rule = {.name = "tests"}, .head = "h1", .due_ms = 3}))
      << "a first look has no recheck time";
}

// The service's loop with short periods, on a thread of its own until stopped.
class Loop {
 public:
  // The thread holds references to the world and the hooks, so both must outlive the Loop. The
  // tests declare the Loop after them, which destroys it first.
  Loop(World& w, const Hooks& hooks) {
    auto [first, receiver] = engine::wake::channel();
    waker_.emplace(std::move(first));
    thread_ = std::thread([&w, &hooks, receiver = std::move(receiver)]() mutable {
      schedule(w.engine(), hooks, receiver, std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    });
  }
  ~Loop() { stop(); }
  void stop() {
    // Dropping the waker is what ends schedule, so it must come before the join, which would
    // otherwise wait forever. A second call finds nothing to drop or join, so the destructor may
    // follow an explicit stop.
    waker_.reset();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::optional<engine::wake::Waker> waker_;
  std::thread thread_;
};

TEST(ChecksService, AfterStartingWhatWasDueItsPeriodsReadNothingUntilARunIsForgotten) {
  World w;
  w.stream_on("main", kChecked);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<RunKey> begun;
  std::shared_ptr<Started> kept;
  Runs runs;
  Hooks hooks = runs.hooks();
  // Runs on the loop's thread, hence the lock around begun and kept. Keeping the shared Started
  // lets the test forget a run later, as the service would for a busy agent.
  hooks.start = [&](std::shared_ptr<Started> started, RunKey key, DueRun) {
    std::lock_guard guard(lock);
    kept = std::move(started);
    begun.push_back(std::move(key));
    changed.notify_all();
  };
  auto started_runs = [&](std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return begun.size() >= count; });
  };
  Loop loop(w, hooks);
  // An assertion, because the steps below use kept and begun.front(), which exist only after a
  // first start.
  ASSERT_TRUE(started_runs(1));
  // The loop's periods last 20 ms, so several go by in either of these spans, and none of them may
  // read the store while nothing has changed.
  EXPECT_TRUE(qv_client_core::testing::store_left_unread(w.engine(), std::chrono::milliseconds(100),
                                                         std::chrono::milliseconds(500)));

  // A run forgotten (its agent was busy) is started again by the next period, no wake needed.
  {
    std::lock_guard guard(lock);
    kept->forget(begun.front());
  }
  EXPECT_TRUE(started_runs(2));
  // Joining the thread first makes it fine to read begun below without the lock.
  loop.stop();
  EXPECT_EQ(begun.back(), begun.front());
}

// A lease of a queued stream is what lets this computer run its queue
// checks: one gained while nothing else changes brings the next period to
// look again, as nothing else would.
TEST(ChecksService, AQueueLeaseGainedWhileNothingElseChangesIsLookedAt) {
  World w;
  w.stream_on("main", std::string(land::testing::kNoApprovals));
  std::mutex lock;
  std::condition_variable changed;
  std::size_t asked = 0;  // how often a pass asked about the stream's lease
  // Atomic because the test raises it while the loop's thread reads it through lease_changes.
  std::atomic<std::uint64_t> leases{0};
  Runs runs;
  Hooks hooks = runs.hooks();
  // Answering false keeps the lease from ever being held, so passes can be counted without a queue
  // check being started.
  hooks.works_on = [&](const qv_model::DeviceId&, std::string_view) {
    std::lock_guard guard(lock);
    ++asked;
    changed.notify_all();
    return false;
  };
  hooks.lease_changes = [&] { return leases.load(); };
  auto asked_at_least = [&](std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return asked >= count; });
  };
  Loop loop(w, hooks);
  ASSERT_TRUE(asked_at_least(1));
  EXPECT_TRUE(qv_client_core::testing::store_left_unread(w.engine(), std::chrono::milliseconds(100),
                                                         std::chrono::milliseconds(500)));
  std::size_t before = 0;
  {
    // The count is taken before the lease is gained, so reaching before + 1 needs a pass that
    // asked after this point.
    std::lock_guard guard(lock);
    before = asked;
  }
  leases.fetch_add(1);  // as gaining a lease counts it
  EXPECT_TRUE(asked_at_least(before + 1));
}

// The turns the hub ends without running them.
struct Ends : testing::QuietSink {
  std::vector<TurnOutcome> finished;
  void turn_finished(const TurnOutcome& outcome) override { finished.push_back(outcome); }
};

TEST(ChecksService, ACheckItsAgentCannotRunEndsATurnThatSaysWhy) {
  World w;
  auto sink = std::make_shared<Ends>();
  auto hub = AgentHub::new_(w.shared(), sink, true);
  review::CheckRun run{.rule = {.name = "tests", .run = "approved"}, .head = w.at("notes"), .branch = "notes"};
  auto looked = look(w.engine(), hub, *sink, "gone", w.work().string(), run);
  ASSERT_FALSE(looked);
  // Busy would mean that the run is forgotten and tried again by a later pass. For any other
  // failure the stream has to show a finished turn carrying the reason, which the checks below
  // look for.
  EXPECT_NE(looked.error().kind(), HubError::Kind::Busy);
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].stream, "gone");
  EXPECT_EQ(sink->finished[0].error, "check tests could not run: " + looked.error().text());
}

}  // namespace
}  // namespace qv_client_core::checks
