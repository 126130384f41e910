#include "qv_model/hlc.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qv_model {
namespace {

constexpr std::uint32_t kMaxCounter = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxWall = std::numeric_limits<std::uint64_t>::max();

TEST(Hlc, OrdersByWallTimeThenCounter) {
  EXPECT_LT((Hlc{5, 9}), (Hlc{6, 0}));
  EXPECT_LT((Hlc{6, 0}), (Hlc{6, 1}));
  EXPECT_EQ((Hlc{6, 1}), (Hlc{6, 1}));
}

TEST(Hlc, ObserveKeepsTheLaterStamp) {
  struct Case {
    Hlc a, b, later;
  };
  const Case cases[] = {
      {{5, 9}, {6, 0}, {6, 0}},
      {{6, 1}, {6, 0}, {6, 1}},
      {{6, 0}, {6, 1}, {6, 1}},
      {{7, 7}, {7, 7}, {7, 7}},
      {{9, 0}, {3, kMaxCounter}, {9, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hlc::observe(c.a, c.b), c.later);
    EXPECT_EQ(Hlc::observe(c.b, c.a), c.later);
  }
}

TEST(Hlc, NextLocalStampNeverGoesBack) {
  struct Case {
    Hlc clock;
    std::uint64_t now_ms;
    Hlc next;
  };
  const Case cases[] = {
      {{1000, 4}, 999, {1000, 5}},   // the wall clock went back
      {{1000, 4}, 1000, {1000, 5}},
      {{1000, 4}, 1001, {1001, 0}},
      {{0, 0}, 0, {0, 1}},
      // A received stamp at the counter's limit carries into the milliseconds.
      {{1000, kMaxCounter}, 999, {1001, 0}},
      {{1000, kMaxCounter}, 5000, {5000, 0}},
      // At the very end there is nowhere left to go: it saturates instead of wrapping.
      {{kMaxWall, kMaxCounter}, 0, {kMaxWall, kMaxCounter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.clock.wall_ms << "/" << c.clock.counter << " at " << c.now_ms);
    Hlc next = Hlc::next(c.clock, c.now_ms);
    EXPECT_EQ(next, c.next);
    EXPECT_GE(next, c.clock);
  }
}

}  // namespace
}  // namespace qv_model
