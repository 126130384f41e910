#include "qv_model/idle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace qv_model {
namespace {

using namespace std::chrono_literals;

// How many threads of this process bear `name`, as the kernel lists them.
int threads_named(const std::string& name) {
  int found = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    found += line == name;
  }
  return found;
}

// Until `done` holds, or a minute.
template <class Done>
bool within_a_minute(Done done) {
  for (auto until = std::chrono::steady_clock::now() + 60s; !done(); std::this_thread::sleep_for(5ms)) {
    if (std::chrono::steady_clock::now() >= until) return false;
  }
  return true;
}

TEST(DropWhenIdle, DropsOnceUnusedForItsIdleTimeAndRunsNoThreadOnceDropped) {
  std::atomic<int> drops = 0;
  static auto& idle = *new DropWhenIdle("test-idle-drop", 100ms, [&drops] { ++drops; });
  EXPECT_EQ(threads_named("test-idle-drop"), 0) << "nothing used yet";
  idle.used();
  ASSERT_TRUE(within_a_minute([&] { return drops == 1; }));
  EXPECT_TRUE(within_a_minute([] { return threads_named("test-idle-drop") == 0; })) << "at rest none runs";
  // Used again and again, it is dropped once more, after the last use.
  for (int use = 0; use < 5; ++use) idle.used();
  ASSERT_TRUE(within_a_minute([&] { return drops == 2; }));
  EXPECT_TRUE(within_a_minute([] { return threads_named("test-idle-drop") == 0; }));
  EXPECT_EQ(drops, 2);
}

}  // namespace
}  // namespace qv_model
