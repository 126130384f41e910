#include "worker_pools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv_model/threads.hpp"

namespace quorvell::worker_pools {
namespace {

using commands::Runs;

// Only a safety net: every wait below ends as soon as what it waits for happens.
constexpr auto kSafetyNet = std::chrono::seconds(60);

// What the jobs of one test tell it, and a gate they may be held at until the test opens it.
class Board {
 public:
  // Marks the arrival of a job that then waits at the gate.
  void hold() {
    {
      std::lock_guard lock(lock_);
      ++held_;
      changed_.notify_all();
    }
    wait_open();
  }
  bool wait_open() { return wait([&] { return open_; }); }
  void open() {
    std::lock_guard lock(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void record(std::size_t job) {
    std::lock_guard lock(lock_);
    ran_.push_back(job);
    threads_.insert(std::this_thread::get_id());
    names_.insert(qv_model::current_thread_name());
    changed_.notify_all();
  }
  bool wait_held(std::size_t count) { return wait([&] { return held_ >= count; }); }
  bool wait_ran(std::size_t count) { return wait([&] { return ran_.size() >= count; }); }

  std::vector<std::size_t> ran() {
    std::lock_guard lock(lock_);
    return ran_;
  }
  std::size_t threads() {
    std::lock_guard lock(lock_);
    return threads_.size();
  }
  std::set<std::string> names() {
    std::lock_guard lock(lock_);
    return names_;
  }

 private:
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kSafetyNet, pred);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t held_ = 0;
  std::vector<std::size_t> ran_;
  std::set<std::thread::id> threads_;
  std::set<std::string> names_;
};

struct Kind {
  const char* label;
  Runs runs;
  const char* thread;
};
const Kind kKinds[] = {{"task", Runs::task, "task"}, {"pool", Runs::pool, "blocking"}, {"reading", Runs::reading, "reading"}};

// Pools of `bound` threads for the kind under test and one for the others.
Sizes sized(Runs runs, std::size_t bound) {
  Sizes sizes{.tasks = 1, .blocking = 1, .readings = 1};
  (runs == Runs::pool ? sizes.blocking : runs == Runs::reading ? sizes.readings : sizes.tasks) = bound;
  return sizes;
}

TEST(WorkerPools, ABurstRunsEveryJobOnceOnNoMoreThreadsThanTheBound) {
  constexpr std::size_t kBound = 3;
  constexpr std::size_t kJobs = 200;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    Board board;
    WorkerPools pools(sized(kind.runs, kBound));
    // Every job waits until the bound is busy, so a pool that started a
    // thread per job would show them all at once.
    for (std::size_t job = 0; job < kJobs; ++job) {
      pools.spawn(kind.runs, [&board, job] {
        board.hold();
        board.record(job);
      });
    }
    ASSERT_TRUE(board.wait_held(kBound));
    board.open();
    ASSERT_TRUE(board.wait_ran(kJobs));

    std::vector<std::size_t> ran = board.ran();
    std::multiset<std::size_t> each(ran.begin(), ran.end());
    for (std::size_t job = 0; job < kJobs; ++job) EXPECT_EQ(each.count(job), 1u) << "job " << job;
    EXPECT_EQ(board.threads(), kBound);
    EXPECT_EQ(board.names(), std::set<std::string>{kind.thread});
  }
}

TEST(WorkerPools, JobsBeyondTheBusyThreadsStartInTheOrderTheyCame) {
  constexpr std::size_t kJobs = 20;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    Board board;
    WorkerPools pools(sized(kind.runs, 1));
    pools.spawn(kind.runs, [&board] { board.hold(); });
    ASSERT_TRUE(board.wait_held(1));
    for (std::size_t job = 0; job < kJobs; ++job) pools.spawn(kind.runs, [&board, job] { board.record(job); });
    board.open();
    ASSERT_TRUE(board.wait_ran(kJobs));

    std::vector<std::size_t> in_order;
    for (std::size_t job = 0; job < kJobs; ++job) in_order.push_back(job);
    EXPECT_EQ(board.ran(), in_order);
  }
}

// Pool work does not wait for a task thread, so tasks that wait cannot hold it back.
TEST(WorkerPools, PoolWorkRunsWhileEveryTaskThreadIsBusy) {
  Board board;
  WorkerPools pools({.tasks = 2, .blocking = 2});
  for (int task = 0; task < 2; ++task) pools.spawn(Runs::task, [&board] { board.hold(); });
  ASSERT_TRUE(board.wait_held(2));
  pools.spawn(Runs::pool, [&board] { board.record(0); });
  EXPECT_TRUE(board.wait_ran(1));
  EXPECT_EQ(board.names(), std::set<std::string>{"blocking"});
  board.open();
}

// However many readings wait, git commands and the window's answers are taken.
TEST(WorkerPools, ReadingsThatWaitHoldUpNoOtherWork) {
  const Sizes sizes = default_sizes();
  Board readings;
  Board others;
  WorkerPools pools(sizes);
  // More readings than every pool has threads, each blocked until the end.
  const std::size_t waiting = sizes.tasks + sizes.blocking + sizes.readings;
  for (std::size_t reading = 0; reading < waiting; ++reading) pools.spawn(Runs::reading, [&readings] { readings.hold(); });
  ASSERT_TRUE(readings.wait_held(sizes.readings));
  pools.spawn(Runs::pool, [&others] { others.record(0); });
  pools.spawn(Runs::task, [&others] { others.record(1); });
  EXPECT_TRUE(others.wait_ran(2));
  EXPECT_EQ(others.names(), (std::set<std::string>{"blocking", "task"}));
  readings.open();
}

// What the threads' failure hook heard.
struct Heard {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> failures;
};
Heard heard;
void hear(const std::string& thread, const std::string& failure) {
  std::lock_guard lock(heard.lock);
  heard.failures.emplace_back(thread, failure);
}

TEST(WorkerPools, AJobThatThrowsIsReportedAndItsThreadGoesOn) {
  qv_model::threads::set_failure_hook(hear);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    {
      std::lock_guard lock(heard.lock);
      heard.failures.clear();
    }
    Board board;
    WorkerPools pools(sized(kind.runs, 1));
    pools.spawn(kind.runs, [&board] { board.record(0); });
    pools.spawn(kind.runs, [] { throw std::runtime_error("engine lock"); });
    pools.spawn(kind.runs, [] { throw 42; });
    pools.spawn(kind.runs, [&board] { board.record(1); });
    ASSERT_TRUE(board.wait_ran(2));
    EXPECT_EQ(board.threads(), 1u) << "the one worker ran the job after the failures";

    std::lock_guard lock(heard.lock);
    EXPECT_EQ(heard.failures, (std::vector<std::pair<std::string, std::string>>{
                                  {kind.thread, "engine lock"}, {kind.thread, "unknown failure"}}));
  }
  qv_model::threads::set_failure_hook(nullptr);
}

// Tells the test when the last job holding it is gone.
struct Token {
  Board& board;
  ~Token() { board.open(); }
};

TEST(WorkerPools, GoingAwayDropsTheQueuedJobsAndFinishesTheRunningOne) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    Board running;
    Board queued;
    Board dropped;
    std::optional<WorkerPools> pools(std::in_place, sized(kind.runs, 1));
    pools->spawn(kind.runs, [&running] {
      running.hold();
      running.record(0);
    });
    ASSERT_TRUE(running.wait_held(1));
    {
      auto token = std::make_shared<Token>(dropped);
      for (std::size_t job = 0; job < 5; ++job) {
        pools->spawn(kind.runs, [&queued, job, token] { queued.record(job); });
      }
    }
    std::jthread going([&pools] { pools.reset(); });
    // The queued jobs are dropped before the running one is waited for.
    EXPECT_TRUE(dropped.wait_open());
    running.open();
    going.join();

    EXPECT_EQ(running.ran(), std::vector<std::size_t>{0});
    EXPECT_TRUE(queued.ran().empty());
  }
}

}  // namespace
}  // namespace quorvell::worker_pools
