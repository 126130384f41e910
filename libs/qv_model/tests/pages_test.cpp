#include "qv_model/pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qv_model::pages {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

TEST(PooledRoomTest, RoomGivenBackIsHandedOutAgainStillHoldingWhatWasWritten) {
  std::size_t before = pooled_in_use();
  auto* room = static_cast<std::uint8_t*>(take_pooled(3 * kLargePage + 1));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room) % kLargePage, 0U) << "begins on a large page";
  EXPECT_GE(pooled_in_use() - before, 3 * kLargePage + 1);
  room[0] = 7;
  room[3 * kLargePage] = 9;
  give_back_pooled(room);
  EXPECT_EQ(pooled_in_use(), before);

  // The same room, mapped already: a second filling faults nothing in.
  auto* again = static_cast<std::uint8_t*>(take_pooled(3 * kLargePage + 1));
  EXPECT_EQ(again, room);
  EXPECT_EQ(again[0], 7);
  EXPECT_EQ(again[3 * kLargePage], 9);
  // Room already taken is not handed out twice.
  auto* other = static_cast<std::uint8_t*>(take_pooled(3 * kLargePage + 1));
  EXPECT_NE(other, again);
  give_back_pooled(other);
  give_back_pooled(again);
}

TEST(PooledRoomTest, ListsOfEverySizeKeepTheirElementsThroughGrowth) {
  struct Case {
    std::size_t count;
  };
  // Below the pool's least size, across it, and well beyond it.
  for (const Case& c : {Case{10}, Case{Pooled<std::uint64_t>::kLeast / 8 - 1}, Case{3 * Pooled<std::uint64_t>::kLeast / 8}}) {
    SCOPED_TRACE(c.count);
    std::size_t before = pooled_in_use();
    {
      std::vector<std::uint64_t, Pooled<std::uint64_t>> list;
      for (std::uint64_t i = 0; i < c.count; ++i) list.push_back(i * 3);
      for (std::uint64_t i = 0; i < c.count; ++i) ASSERT_EQ(list[i], i * 3);
      auto copy = list;
      EXPECT_EQ(copy, list);
    }
    EXPECT_EQ(pooled_in_use(), before) << "every list gave its room back";
  }
}

TEST(PooledRoomTest, SharedRoomGoesBackWhenItsLastHolderLetsGo) {
  std::size_t before = pooled_in_use();
  auto room = shared_pooled(kLargePage);
  auto second = room;
  room.reset();
  EXPECT_GE(pooled_in_use() - before, kLargePage);
  second.reset();
  EXPECT_EQ(pooled_in_use(), before);
}

TEST(PooledRoomTest, RoomBelowALargePageGoesBackAloneLeavingItsNeighboursWhole) {
  constexpr std::size_t kSmall = std::size_t{100} << 10;
  auto* first = static_cast<std::uint8_t*>(take_pooled(kSmall));
  auto* second = static_cast<std::uint8_t*>(take_pooled(kSmall));
  auto* third = static_cast<std::uint8_t*>(take_pooled(kSmall));
  for (auto* room : {first, second, third}) {
    for (auto* other : {first, second, third}) {
      if (room < other) EXPECT_GE(static_cast<std::size_t>(other - room), kSmall) << "rooms do not overlap";
    }
  }
  for (std::size_t i = 0; i < kSmall; ++i) first[i] = second[i] = third[i] = static_cast<std::uint8_t>(i % 251);
  // Enough room given back to fill what the pool keeps mapped, so that the
  // next room given back goes back to the system (the pool stays full: this
  // comes last).
  std::vector<void*> filler;
  for (std::size_t held = 0; held <= (std::size_t{256} << 20); held += std::size_t{64} << 10) {
    filler.push_back(take_pooled(std::size_t{64} << 10));
  }
  for (void* room : filler) give_back_pooled(room);
  give_back_pooled(second);
  for (std::size_t i = 0; i < kSmall; ++i) {
    ASSERT_EQ(first[i], i % 251);
    ASSERT_EQ(third[i], i % 251);
  }
  give_back_pooled(first);
  give_back_pooled(third);
}

}  // namespace
}  // namespace qv_model::pages
