#include "qv_model/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qv_model::siphash {
namespace {

// The key 00 01 .. 0f of the published vectors, as the two little-endian words.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

std::vector<std::uint8_t> counting(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

TEST(SipHash, PublishedVectors) {
  // SipHash-2-4 from the SipHash paper (appendix A); SipHash-1-3 from the
  // reference vectors of the 1-3 variant, the empty message.
  SipHasher24 paper(kK0, kK1);
  paper.write(counting(15));
  EXPECT_EQ(paper.finish(), 0xa129ca6149be45e5ULL);

  SipHasher13 empty(kK0, kK1);
  EXPECT_EQ(empty.finish(), 0xabac0158050fc4dcULL);
}

TEST(SipHash, ZeroKeysAsOtherSipHash13ImplementationsGive) {
  struct Case {
    const char* text;
    std::uint64_t expected;
  };
  // Values of CPython's SipHash-1-3 string hash with hash randomization off (zero keys).
  const std::vector<Case> cases = {
      {"abc", 0xc03bc3a0042630f2ULL},
      {"hello world, longer than eight", 0x7877468050ba5777ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SipHasher13 hasher;
    hasher.write(std::string_view(c.text));
    EXPECT_EQ(hasher.finish(), c.expected);
  }
}

TEST(SipHash, PiecesHashAsTheirBytesEndToEnd) {
  std::vector<std::uint8_t> bytes = counting(27);
  SipHasher13 whole;
  whole.write(bytes);

  SipHasher13 pieces;
  pieces.write(std::span(bytes).first(3));
  pieces.write_u8(bytes[3]);
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word |= std::uint64_t{bytes[4 + i]} << (8 * i);
  pieces.write_u64_le(word);
  pieces.write(std::span(bytes).subspan(12));

  EXPECT_EQ(pieces.finish(), whole.finish());
}

}  // namespace
}  // namespace qv_model::siphash
