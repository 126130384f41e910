/*
 * Checks the typed ids and the 32-byte hash by their text forms, their byte order and how new ids
 * are made. One hyphenated constant serves as the reference: the display test shows that it prints
 * back unchanged, and the parsing test compares each accepted spelling with the id it gives. The
 * tests of new_ run tight loops, on one thread and then on eight, and lean on the ids' own
 * comparison, whose byte order the DeviceId test pins down.
 */
#include "qv_model/ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace qv_model {
namespace {

constexpr std::string_view kHyphenated = "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6";

TEST(Ids, DisplayIsHyphenatedLowerCase) {
  auto id = StreamId::parse(kHyphenated);
  ASSERT_TRUE(id);
  std::string text = id->to_string();
  EXPECT_EQ(text, kHyphenated);
  ASSERT_EQ(text.size(), 36u);
  for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[dash], '-');
  EXPECT_EQ(id->debug(), "StreamId(0190f3a2-7b4c-7d5e-8f60-718293a4b5c6)");
  // The same uuid in another id type differs only in the type name that debug puts in front.
  EXPECT_EQ(DeviceId(id->uuid()).debug(), "DeviceId(0190f3a2-7b4c-7d5e-8f60-718293a4b5c6)");
}

TEST(Ids, ParsesEveryStandardTextForm) {
  auto expected = StreamId::parse(kHyphenated);
  ASSERT_TRUE(expected);
  struct Case {
    std::string_view text;
    bool accepted;
  };
  const Case cases[] = {
      {"0190f3a27b4c7d5e8f60718293a4b5c6", true},
      {"0190F3A2-7B4C-7D5E-8F60-718293A4B5C6", true},
      {"{0190f3a2-7b4c-7d5e-8f60-718293a4b5c6}", true},
      {"urn:uuid:0190f3a2-7b4c-7d5e-8f60-718293a4b5c6", true},
      {"", false},
      {"0190f3a2-7b4c-7d5e-8f60-718293a4b5c", false},        // one digit short
      {"0190f3a2-7b4c-7d5e-8f60-718293a4b5c6a", false},      // one digit long
      {"0190f3a2_7b4c_7d5e_8f60_718293a4b5c6", false},        // wrong separators
      {"0190f3a27-b4c-7d5e-8f60-718293a4b5c6", false},        // hyphen misplaced
      {"0190f3a2-7b4c-7d5e-8f60-718293a4b5cg", false},        // not hexadecimal
      {"[0190f3a2-7b4c-7d5e-8f60-718293a4b5c6]", false},
      {"URN:UUID:0190f3a2-7b4c-7d5e-8f60-718293a4b5c6", false},  // the prefix is lower case
      {"urn:uuid:0190f3a27b4c7d5e8f60718293a4b5c6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = StreamId::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    // The EXPECT above already reports a form wrongly refused; testing parsed again keeps an empty
    // result from being dereferenced.
    if (c.accepted && parsed) {
      EXPECT_EQ(*parsed, *expected);
    }
  }
}

TEST(Ids, NewIdsAreVersionSevenAndStrictlyIncreasing) {
  std::vector<TxnId> made;
  for (int i = 0; i < 20000; ++i) made.push_back(TxnId::new_());  // many share a millisecond
  for (std::size_t i = 0; i < made.size(); ++i) {
    ASSERT_EQ(made[i].uuid().version(), 7);
    // The variant sits in the top two bits of byte 8, so 0x8f & 0xc0 gives 0x80 whatever the low
    // six bits hold.
    ASSERT_EQ(made[i].bytes()[8] & 0xc0, 0x80) << "RFC 9562 variant";
    if (i > 0) {
      ASSERT_LT(made[i - 1], made[i]);
      // Lower-case hex digits sort as their values do and the hyphens stand at fixed places, so
      // text order has to agree with byte order.
      ASSERT_LT(made[i - 1].to_string(), made[i].to_string());
    }
  }
}

TEST(Ids, IdsMadeOnManyThreadsAreDistinctAndIncreasingPerThread) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::vector<std::vector<StreamId>> made(kThreads);
  {
    // A jthread joins when destroyed, so leaving this block waits for every thread before made is
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it. Each thread appends to its
      // own inner list, and the outer one is sized beforehand, so no lock is needed.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) made[t].push_back(StreamId::new_());
      });
    }
  }
  std::set<StreamId> all;
  for (const auto& ids : made) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // is_sorted lets equal neighbours pass; finding no adjacent pair makes the order strict.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    all.insert(ids.begin(), ids.end());
  }
  // The set drops repeats, so 40000 entries remain only if no two threads made the same id.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Ids, OrderIsByBytesAsOneBigEndianNumber) {
  // The numbers are 255 and 256. Comparing from the last byte would put ff after 00 and reverse
  // the result.
  auto low = DeviceId::parse("00000000-0000-0000-0000-0000000000ff");
  auto high = DeviceId::parse("00000000-0000-0000-0000-000000000100");
  ASSERT_TRUE(low && high);
  EXPECT_LT(*low, *high);
}

TEST(Hash32, HashesWithBlake3AndShowsLowerCaseHex) {
  struct Case {
    std::string_view input;
    std::string_view hex;
  };
  // Published BLAKE3 values.
  const Case cases[] = {
      {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Bytes input(c.input.begin(), c.input.end());
    EXPECT_EQ(Hash32::of(input).to_hex(), c.hex);
  }
}

}  // namespace
}  // namespace qv_model
