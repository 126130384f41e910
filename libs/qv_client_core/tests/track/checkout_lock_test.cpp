// The checkouts' own locks: one holder per top folder however it is spelled,
// a second holder waits, and folders do not hold each other up.

#include "qv_client_core/track/checkout_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv_client_core/track/observe.hpp"
#include "qv_testing/temp_dir.hpp"
#include "track/track_fixture.hpp"

namespace qv_client_core::testing {
namespace {

namespace fs = std::filesystem;

TEST(CheckoutLocks, OneFolderUnderAnySpellingIsOneLock) {
  qv_testing::TempDir home;
  const fs::path root = fs::canonical(home.path()) / "repo";
  const fs::path other = fs::canonical(home.path()) / "other";
  fs::create_directories(root / "sub");
  fs::create_directories(other);
  fs::create_symlink(root, fs::canonical(home.path()) / "link");
  track::CheckoutLocks locks;
  {
    auto held = locks.hold(root);
    for (const fs::path& spelling : {root / "", root / "sub" / "..", fs::canonical(home.path()) / "link"}) {
      EXPECT_TRUE(locks.held(spelling)) << spelling;
      EXPECT_FALSE(locks.try_hold(spelling)) << spelling;
    }
    EXPECT_FALSE(locks.held(other));
    EXPECT_TRUE(locks.try_hold(other)) << "another checkout is free";
  }
  EXPECT_FALSE(locks.held(root));
  EXPECT_TRUE(locks.try_hold(root));
}

TEST(CheckoutLocks, ASecondHolderWaitsUntilTheFirstLetsGo) {
  qv_testing::TempDir home;
  track::CheckoutLocks locks;
  std::mutex order_lock;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(order_lock);
    order.push_back(std::move(what));
  };
  std::optional<track::CheckoutLocks::Hold> first = locks.hold(home.path());
  std::thread second([&] {
    auto held = locks.hold(home.path());
    note("second holds");
  });
  note("first lets go");
  first.reset();
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first lets go", "second holds"}));
  EXPECT_FALSE(locks.held(home.path()));
}

class WindowLook : public TrackFixture {};

TEST_F(WindowLook, WaitsForTheCheckoutsLockAndThenSeesWhatTheWorkRecorded) {
  const std::string stream = stream_on("feature");
  std::optional<track::CheckoutLocks::Hold> held = track::checkout_locks().hold(repo_);
  std::mutex order_lock;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(order_lock);
    order.push_back(std::move(what));
  };
  std::thread look([&] {
    // Asked from a folder inside the checkout, as the window may.
    auto looked = track::observe_when_free(*shared_, (repo_ / ".git" / "..").string(), ++now_);
    note(looked ? "looked" : looked.error().text());
  });
  const std::string sha = commit("a.txt", "a\n", "one");
  note("work done");
  held.reset();
  look.join();
  EXPECT_EQ(order, (std::vector<std::string>{"work done", "looked"}));
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + sha});
}

}  // namespace
}  // namespace qv_client_core::testing
