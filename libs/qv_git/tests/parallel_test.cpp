/*
 * Checks the mapping of a list over several threads and the marking of background work as gentle.
 * The worker count is tested as plain arithmetic, and the map by watching which threads run the
 * items, in which order results come back and what happens when an item throws. Gentle work runs
 * with fewer workers at a lower priority and asks giving_way between steps whether a Hurry is
 * alive somewhere. The last test puts this together with real git reads: a gentle loop holds a
 * lock that a foreground thread needs.
 */
#include "qv_git/parallel.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/tree.hpp"

namespace qv_git::testing {
namespace {

using namespace qv_git::parallel;

// Each item equals its own position, so a result in the wrong place shows by its value.
std::vector<int> numbers(int count) {
  std::vector<int> items(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) items[static_cast<std::size_t>(i)] = i;
  return items;
}

// Runs `body` on a thread of its own, so that a lowered priority ends with it.
template <class F>
void on_fresh_thread(F body) {
  // The join comes before the return, so a body may refer to the caller's local variables.
  std::thread thread(body);
  thread.join();
}

TEST(ParallelWorkers, CountFollowsParallelismGentlenessLimitAndItems) {
  struct Case {
    const char* name;
    std::optional<std::size_t> available;
    bool gentle;
    std::size_t limit, items, workers;
  };
  // The count is the smallest of the threads, the limit and the items, with the threads halved
  // first for gentle work: 8 gives 4. Unknown parallelism counts as 4 threads. Half of one thread
  // still gives 1, and 0 comes only from a limit or a list of zero.
  const Case cases[] = {
      {"eight threads, limit 8, 100 items", 8, false, 8, 100, 8},
      {"gentle halves", 8, true, 8, 100, 4},
      {"a limit below the threads", 8, false, 3, 100, 3},
      {"fewer items than threads", 8, false, 8, 5, 5},
      {"one thread, gentle", 1, true, 8, 100, 1},
      {"unknown parallelism", std::nullopt, false, 8, 100, 4},
      {"unknown parallelism, gentle", std::nullopt, true, 8, 100, 2},
      {"no limit", 8, false, 0, 100, 0},
      {"no items", 8, false, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(workers_for(c.available, c.gentle, c.limit, c.items), c.workers);
  }
}

TEST(ParallelMap, ShortListsAndLowLimitsRunOnTheCallingThread) {
  struct Case {
    const char* name;
    std::size_t limit;
    int items;
  };
  // A limit of 0 gives no workers, yet all 50 items still have to be mapped, so the caller does
  // the work itself instead of returning an empty list.
  const Case cases[] = {{"empty list", 8, 0}, {"one item", 8, 1}, {"limit 1", 1, 50}, {"limit 0", 0, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto caller = std::this_thread::get_id();
    auto results = par_map_on(c.limit, numbers(c.items), [&](const int& item) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      return item * 2;
    });
    ASSERT_EQ(results.size(), static_cast<std::size_t>(c.items));
    for (int i = 0; i < c.items; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], i * 2);
  }
}

TEST(ParallelMap, ResultsKeepTheItemsOrderWhenLaterItemsFinishFirst) {
  if (workers_for(detail::available_parallelism(), false, 8, 100) < 2) GTEST_SKIP() << "one thread only";
  const auto caller = std::this_thread::get_id();
  std::mutex lock;
  std::set<std::thread::id> seen;
  std::atomic<int> calls{0};
  // Item 0 sleeps 40 ms and item 39 only 1 ms, so items tend to finish in another order than they
  // were given. The results must follow the list and not the finish.
  auto results = par_map_on(8, numbers(40), [&](const int& item) {
    ++calls;
    {
      std::lock_guard guard(lock);
      seen.insert(std::this_thread::get_id());
    }
    // Early items take longest.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 - item));
    return std::to_string(item);
  });
  EXPECT_EQ(calls.load(), 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], std::to_string(i));
  // The calling thread waits and maps nothing itself once workers are used.
  EXPECT_FALSE(seen.contains(caller));
  EXPECT_GT(seen.size(), 1u);
}

TEST(ParallelMap, AFailingWorkerFailsTheCallAfterTheOthersEnd) {
  std::atomic<int> finished{0};
  auto run = [&] {
    par_map_on(8, numbers(64), [&](const int& item) {
      // The throw comes before the count, so item 3 is the only one not counted: 64 items give 63.
      if (item == 3) throw std::logic_error("broken item");
      ++finished;
      return item;
    });
  };
  try {
    run();
    FAIL() << "the map returned";
  } catch (const std::runtime_error& error) {
    // The caller sees one fixed error; the type and the text of what the item threw are not passed
    // on.
    EXPECT_STREQ(error.what(), "a worker panicked");
  }
  // The map never stops early: every other item was still mapped.
  EXPECT_EQ(finished.load(), 63);
}

TEST(ParallelMap, WorkersOfAGentleCallerAreGentleAndNiced) {
  // Asked with the gentle flag, because the halved count is the one that must still reach two;
  // otherwise the map would stay on the calling thread.
  if (workers_for(detail::available_parallelism(), true, 8, 100) < 2) GTEST_SKIP() << "too few threads";
  on_fresh_thread([] {
    const auto caller = std::this_thread::get_id();
    std::atomic<int> gentle{0}, niced{0}, elsewhere{0};
    gently([&] {
      EXPECT_TRUE(is_gentle());
      par_map_on(8, numbers(100), [&](const int& item) {
        if (is_gentle()) ++gentle;
        errno = 0;
        // On Linux, asking for id 0 gives the value of the calling thread, so each worker reports
        // its own priority here.
        if (::getpriority(PRIO_PROCESS, 0) == 10) ++niced;
        if (std::this_thread::get_id() != caller) ++elsewhere;
        return item;
      });
    });
    EXPECT_FALSE(is_gentle());
    EXPECT_EQ(gentle.load(), 100);
    EXPECT_EQ(niced.load(), 100);
    EXPECT_EQ(elsewhere.load(), 100);
  });
}

TEST(GivingWay, OnlyGentleWorkGivesWayAndOnlyWhileSomeoneHurries) {
  EXPECT_FALSE(giving_way());
  {
    Hurry hurried = hurry();
    EXPECT_FALSE(giving_way());  // this thread is not gentle
  }
  on_fresh_thread([] {
    gently([] {
      EXPECT_FALSE(giving_way());
      // The optional lets the outer Hurry end in the middle of the scope, after the inner one.
      // That giving_way stays true in between shows that live Hurry objects are counted and not
      // kept as a single flag.
      std::optional<Hurry> outer;
      outer.emplace();
      {
        Hurry inner = hurry();
        EXPECT_TRUE(giving_way());
      }
      EXPECT_TRUE(giving_way());  // hurries nest
      outer.reset();
      EXPECT_FALSE(giving_way());
    });
  });
}

class GentleWorkTest : public RepoFixture {};

// Gentle work holds a resource across many git reads; a foreground request that
// needs it hurries while it waits, and the gentle loop stops early for it.
TEST_F(GentleWorkTest, BackgroundWorkStepsAsideForAWaitingForegroundRequest) {
  commit_files({{"a.txt", "alpha\n"}, {"b dir/b.txt", "beta\n"}});
  Repo repo = open();
  auto listed = repo.tree_entries("HEAD");
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<Oid> blobs;
  for (const tree::TreeFile& file : listed->first) blobs.push_back(file.blob);
  constexpr int kItems = 2000;

  std::mutex resource;
  std::mutex started_lock;
  std::condition_variable started_signal;
  bool started = false;
  int read = 0;
  std::thread background([&] {
    gently([&] {
      // The lock is held for the whole loop and not per read, so the foreground can get it only
      // when the loop ends.
      std::lock_guard held(resource);
      // giving_way is asked before each read, so a waiting request is held up by one read at most
      // and not by the 2000.
      for (int i = 0; i < kItems && !giving_way(); ++i) {
        auto texts = repo.blob_texts(blobs, 1024);
        ASSERT_TRUE(texts);
        // A plain int is enough: only the background thread writes it, and the test reads it after
        // the join.
        ++read;
        std::lock_guard lock(started_lock);
        started = true;
        started_signal.notify_one();
      }
    });
  });
  {
    std::unique_lock lock(started_lock);
    // The condition is checked under the lock, so a signal sent before this wait began is not
    // missed. It also guarantees at least one read before the hurry starts.
    started_signal.wait(lock, [&] { return started; });
  }

  std::optional<Hurry> hurried;
  // The Hurry has to exist before the lock is asked for. The other way round this thread would
  // block first, and nothing would tell the loop to stop.
  hurried.emplace();
  std::unique_lock foreground(resource);
  // Once the lock is held there is nothing left to wait for, so other gentle work may go on.
  hurried.reset();
  auto entries = repo.tree_entries("HEAD");
  foreground.unlock();
  background.join();

  ASSERT_TRUE(entries) << entries.error().text();
  EXPECT_EQ(entries->first.size(), 2u);
  EXPECT_GE(read, 1);
  // Fewer reads than the full count show that the loop stopped because of the hurry and did not
  // just run out.
  EXPECT_LT(read, kItems);
}

}  // namespace
}  // namespace qv_git::testing
