/*
 * Holds the CBOR writer to exact bytes and the reader to exact values, error texts and byte
 * offsets. Inputs and expectations are written as hex strings, which hex() turns into bytes and
 * to_hex() turns back, so that a failed comparison shows readable bytes. Most tests run a table of
 * cases, each traced by its input.
 */
#include "qv_model/cbor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv_testing/cbor_build.hpp"

namespace qv_model {
namespace {

using testing::hex;
using testing::to_hex;

// Values up to 23 sit in the initial byte, and larger ones take 1, 2, 4 or 8 bytes after it; the
// cases stand on both sides of these steps. A negative n is stored as -1 - n, so -25 becomes 24
// and is written 38 18.
TEST(CborWriter, IntegersTakeTheShortestForm) {
  struct Case {
    std::int64_t value;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0, "00"},          {23, "17"},          {24, "18 18"},
      {255, "18 ff"},     {256, "19 01 00"},   {300, "19 01 2c"},
      {65535, "19 ff ff"}, {65536, "1a 00 01 00 00"},
      {4294967295, "1a ff ff ff ff"}, {4294967296, "1b 00 00 00 01 00 00 00 00"},
      {-1, "20"},         {-24, "37"},         {-25, "38 18"},
      {-5, "24"},         {std::numeric_limits<std::int64_t>::min(), "3b 7f ff ff ff ff ff ff ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes out;
    cbor::Writer(out).sint(c.value);
    EXPECT_EQ(to_hex(out), to_hex(hex(c.bytes)));
  }
  Bytes out;
  // This value does not fit the signed type of the table, so it is checked apart.
  cbor::Writer(out).uint(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(to_hex(out), "1b ff ff ff ff ff ff ff ff");
}

// A narrower width is right only if it gives back the same double. 65504 is the largest finite
// half, 65505 needs a single, and 0.1 is exact in neither and keeps all eight bytes.
TEST(CborWriter, FloatsTakeTheShortestExactWidth) {
  struct Case {
    double value;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0.0, "f9 00 00"},
      {-0.0, "f9 80 00"},
      {0.5, "f9 38 00"},
      {1.0, "f9 3c 00"},
      {65504.0, "f9 7b ff"},
      {5.960464477539063e-8, "f9 00 01"},  // the smallest half-precision subnormal
      {0.00006103515625, "f9 04 00"},      // the smallest half-precision normal
      {65505.0, "fa 47 7f e1 00"},
      {100000.0, "fa 47 c3 50 00"},
      {3.4028234663852886e+38, "fa 7f 7f ff ff"},
      {0.1, "fb 3f b9 99 99 99 99 99 9a"},
      {1.0e300, "fb 7e 37 e4 3c 88 00 75 9c"},
      {std::numeric_limits<double>::infinity(), "f9 7c 00"},
      {-std::numeric_limits<double>::infinity(), "f9 fc 00"},
      {std::numeric_limits<double>::quiet_NaN(), "f9 7e 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes out;
    cbor::Writer(out).float64(c.value);
    EXPECT_EQ(to_hex(out), to_hex(hex(c.bytes)));
    cbor::Reader reader(out);
    double back = 0;
    ASSERT_TRUE(reader.read_f64(back)) << reader.error();
    // NaN is unequal even to itself, so the value read back can't be compared with EXPECT_EQ.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      EXPECT_EQ(back, c.value);
      // 0.0 and -0.0 compare equal; only the sign bit shows that the writer kept them apart.
      EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    }
  }
}

// c2 marks a positive bignum and c3 a negative one, each followed by a byte string. In c2 49 the
// string has nine bytes: with a leading zero the value still fits 64 bits, while a leading 01
// makes it 2^64, which is refused.
TEST(CborReader, ReadsIntegersOfAnyWidthAndBignums) {
  struct Case {
    std::string_view bytes;
    bool ok;
    std::uint64_t value;
    std::string_view error;
  };
  const Case cases[] = {
      {"1b 00 00 00 00 00 00 00 07", true, 7, ""},  // not the shortest form, still read
      {"c2 41 05", true, 5, ""},
      {"c2 49 00 ff ff ff ff ff ff ff ff", true, 0xffffffffffffffff, ""},  // leading zero bytes do not count
      {"c2 49 01 00 00 00 00 00 00 00 00", false, 0, "integer too large"},
      {"c3 41 05", false, 0, "unexpected negative integer"},
      {"20", false, 0, "unexpected negative integer"},
      {"d8 2a 07", true, 7, ""},  // any other tag is passed over
      {"f9 3c 00", false, 0, "invalid type: floating point `1`, expected u64"},
      {"41 05", false, 0, "invalid type: bytes, expected u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bytes input = hex(c.bytes);
    cbor::Reader reader(input);
    std::uint64_t value = 0;
    EXPECT_EQ(reader.read_u64(value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(reader.error(), c.error);
    }
  }
}

// The stored argument n of a negative integer means -1 - n. Thus 7f ff ff ff ff ff ff ff gives
// exactly the minimum, and 80 00 00 00 00 00 00 00 is one below it and refused. The same rule
// turns the bignum c3 41 04 into -5.
TEST(CborReader, ReadsSignedIntegersWithinSixtyFourBits) {
  struct Case {
    std::string_view bytes;
    bool ok;
    std::int64_t value;
  };
  const Case cases[] = {
      {"3b 7f ff ff ff ff ff ff ff", true, std::numeric_limits<std::int64_t>::min()},
      {"3b 80 00 00 00 00 00 00 00", false, 0},
      {"1b 7f ff ff ff ff ff ff ff", true, std::numeric_limits<std::int64_t>::max()},
      {"1b 80 00 00 00 00 00 00 00", false, 0},
      {"c3 41 04", true, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bytes input = hex(c.bytes);
    cbor::Reader reader(input);
    std::int64_t value = 0;
    EXPECT_EQ(reader.read_i64(value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(reader.error(), "integer too large");
    }
  }
}

TEST(CborReader, SkipsWhateverAWellFormedItemHolds) {
  const std::string_view items[] = {
      "00", "3b ff ff ff ff ff ff ff ff", "43 01 02 03", "5f 41 01 42 02 03 ff", "7f 61 61 61 62 ff",
      "83 01 82 02 03 a1 61 61 f6", "9f 01 9f ff ff", "bf 61 61 01 61 62 bf ff ff", "c1 1a 00 00 00 01",
      "f4", "f5", "f6", "f7", "fa 3f 80 00 00", "fb 3f b9 99 99 99 99 99 9a",
  };
  for (std::string_view item : items) {
    SCOPED_TRACE(item);
    Bytes input = hex(item);
    // A marker, the integer 23, follows the item. Reading it next and then being at the end proves
    // that skip() took exactly one item, neither leaving a nested break behind nor running on.
    input.push_back(0x17);
    cbor::Reader reader(input);
    ASSERT_TRUE(reader.skip()) << reader.error();
    std::uint64_t after = 0;
    ASSERT_TRUE(reader.read_u64(after));
    EXPECT_EQ(after, 23u);
    EXPECT_TRUE(reader.at_end());
  }
}

// The offset tells which part was refused. For 63 61 62 the head promises three bytes and two
// follow, so the input ends at byte 3; in the chunk case, byte 2 is the head of the wrong chunk
// after 5f and its position is counted from the start of the input. Errors about a string's
// content or a value's type carry no offset.
TEST(CborReader, RefusesMalformedItems) {
  struct Case {
    std::string_view bytes;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "unexpected end of input at byte 0"},
      {"19 01", "unexpected end of input at byte 2"},
      {"63 61 62", "unexpected end of input at byte 3"},
      {"1c", "invalid CBOR at byte 0"},
      {"1f", "invalid CBOR at byte 0"},
      {"ff", "unexpected break at byte 0"},
      {"5f 61 61 ff", "invalid string chunk at byte 2"},  // a text chunk inside a byte string
      {"9b 00 00 00 01 00 00 00 00", "unexpected end of input at byte 9"},
      {"62 c0 80", "invalid UTF-8 in a text string"},          // an overlong form
      {"63 ed a0 80", "invalid UTF-8 in a text string"},       // a surrogate
      {"f8 10", "invalid type: simple value 16, expected known simple value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bytes input = hex(c.bytes);
    cbor::Reader reader(input);
    EXPECT_FALSE(reader.skip());
    EXPECT_EQ(reader.error(), c.error);
  }
}

// The head declares 2^63 - 1 bytes and none follow. The error names byte 9, just behind the head,
// so the length is held against the input that is left.
TEST(CborReader, HugeDeclaredLengthsFailWithoutAllocating) {
  Bytes input = hex("5b 7f ff ff ff ff ff ff ff");
  cbor::Reader reader(input);
  Bytes out;
  EXPECT_FALSE(reader.read_bytes(out));
  EXPECT_EQ(reader.error(), "unexpected end of input at byte 9");
}

}  // namespace
}  // namespace qv_model
