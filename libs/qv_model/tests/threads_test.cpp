/*
 * Runs threads from spawn_named and checks each name from two sides: what the thread reports about
 * itself and what pthread reports for the OS.
 */
#include "qv_model/threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>

namespace qv_model {
namespace {

std::string os_name_of(std::jthread& thread) {
  char name[64] = {};
  if (pthread_getname_np(thread.native_handle(), name, sizeof name) != 0) return "(unreadable)";
  return name;
}

TEST(SpawnNamed, CutsTheOsNameAndKeepsTheWholeName) {
  struct Case {
    std::string name;
    std::string os_name;
  };
  // Linux keeps 16 bytes for a thread name, terminator included, so 15 are left. Seven "ä" take 14
  // bytes and an eighth would end at byte 16, so the last case stops at seven.
  const Case cases[] = {
      {"store-checkpoints", "store-checkpoin"},
      {"fifteen-chars-x", "fifteen-chars-x"},
      {"sync", "sync"},
      {"abcdefghijklmnä-x", "abcdefghijklmn"},  // "ä" takes bytes 15 and 16: cut before it, not inside
      {"ääääääääxyz", "äääääää"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::string> seen;
    auto whole = seen.get_future();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto thread = spawn_named(c.name, [&seen, released] {
      seen.set_value(current_thread_name());
      released.wait();  // alive while its OS name is read
    });
    EXPECT_EQ(os_name_of(thread), c.os_name);
    EXPECT_EQ(whole.get(), c.name);
    // Must run before the loop body ends: the jthread destructor joins, and the thread waits for
    // this value without watching its stop token.
    release.set_value();
  }
}

TEST(SpawnNamed, PassesTheStopTokenAndLeavesOtherThreadsUnnamed) {
  auto thread = spawn_named("stopper", [](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::yield();
  });
  thread.request_stop();
  thread.join();
  EXPECT_EQ(current_thread_name(), "");
}

}  // namespace
}  // namespace qv_model
