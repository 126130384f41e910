/*
 * Encodes and decodes CBOR items over a byte buffer. The writer appends heads and payloads,
 * picking the shortest float that keeps the value. The reader works one item at a time: peek
 * decodes a head without moving, untagged_at steps over tags to the value's own head, and the
 * typed reads then consume that value or fail. The first failure stays in error_ and makes later
 * peeks fail, so an early error is not replaced by its consequences. Containers are opened with
 * enter and walked with more; skip passes over a whole value, and both count tags as nesting
 * levels.
 */
#include "qv_model/cbor.hpp"

#include "qv_model/utf8.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv_model::cbor {
namespace {

constexpr std::uint8_t kBreak = 0xff;
constexpr std::string_view kTooDeep = "nesting limit of 256 levels exceeded";

// A half has 1 sign bit, 5 exponent bits and 10 mantissa bits. Exponent 0 means a subnormal
// counted in steps of 2^-24, so 0x0001 gives 2^-24; exponent 31 means infinity or NaN.
double half_to_double(std::uint16_t half) {
  int exponent = (half >> 10) & 0x1f;
  int mantissa = half & 0x3ff;
  double value;
  if (exponent == 0) {
    value = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  } else {
    // Adding 1024 restores the implied leading bit. For 0x3c00 the exponent is 15 and the mantissa
    // 0, so this is 1024 * 2^-10 = 1.
    value = std::ldexp(mantissa + 1024, exponent - 25);
  }
  return (half & 0x8000) ? -value : value;
}

// The half-precision bits of `value` when it is exactly representable.
bool exact_half(float value, std::uint16_t& half) {
  // Works on the float's bits so that nothing is rounded: either the value fits in a half
  // unchanged or the answer is false and `half` is not to be used. Infinity and NaN match no range
  // below and give false.
  std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  float magnitude = std::fabs(value);
  if (magnitude == 0.0f) {
    half = sign;
    return true;
  }
  // The range of normal halves, 65504 being the largest finite one. For 1.5f the rebiased exponent
  // is 15 and the top mantissa bits are 0x200, which gives 0x3e00.
  if (magnitude >= 0x1p-14f && magnitude <= 65504.0f) {
    if (bits & 0x1fff) return false;  // more mantissa than half precision keeps
    int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    half = static_cast<std::uint16_t>(sign | exponent << 10 | ((bits >> 13) & 0x3ff));
    return true;
  }
  if (magnitude < 0x1p-14f) {
    float steps = std::ldexp(magnitude, 24);  // exact: the value is a float above 2^-149
    // Subnormal halves are whole multiples of 2^-24 from 1 to 1023, so a fraction of a step, or
    // less than one step, cannot be kept.
    if (steps >= 1.0f && steps < 1024.0f && steps == std::trunc(steps)) {
      half = static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(steps));
      return true;
    }
  }
  return false;
}

std::string negative_text(std::uint64_t argument) {
  // -1 - argument can reach -2^64, beyond any 64-bit type.
  if (argument < (std::uint64_t{1} << 63)) return std::to_string(-static_cast<std::int64_t>(argument) - 1);
  // Reached from argument 2^63 on. The 128-bit type leaves room for the added one: argument 2^64 -
  // 1 gives the text of -2^64.
  unsigned __int128 magnitude = static_cast<unsigned __int128>(argument) + 1;
  std::string digits;
  while (magnitude > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return "-" + digits;
}

}  // namespace

// Picks the narrowest of 1, 2, 4 or 8 bytes and writes the argument with its high byte first. For
// an unsigned 500 (0x01f4) the width is 2 and the bytes are 19 01 f4. A value below 24 would take
// the one-byte width here too, although CBOR can hold it in the initial byte itself.
void Writer::wide_head(Major major, std::uint64_t argument) {
  std::uint8_t buffer[9];
  int width = argument <= 0xff ? 1 : argument <= 0xffff ? 2 : argument <= 0xffffffff ? 4 : 8;
  buffer[0] = initial(major, static_cast<std::uint8_t>(width == 1 ? 24 : width == 2 ? 25 : width == 4 ? 26 : 27));
  for (int i = 0; i < width; ++i) buffer[1 + i] = static_cast<std::uint8_t>(argument >> (8 * (width - 1 - i)));
  out_.insert(out_.end(), buffer, buffer + 1 + width);
}

void Writer::sint(std::int64_t value) {
  if (value >= 0) {
    head(Major::unsigned_, static_cast<std::uint64_t>(value));
  } else {
    // CBOR stores a negative number n as -1 - n. Adding one before negating keeps the smallest
    // value from overflowing: -2^63 becomes 2^63 - 1, and -1 becomes 0.
    head(Major::negative, static_cast<std::uint64_t>(-(value + 1)));
  }
}

void Writer::bytes(ByteView value) {
  head(Major::bytes, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

// Writes the shortest form that reads back as the same number: 1.5 takes a half (f9 3e 00),
// 100000.0 a single because it is above the half range, and 0.1 all 8 bytes of a double.
void Writer::float64(double value) {
  auto put = [this](std::uint8_t first, std::uint64_t bits, int width) {
    out_.push_back(first);
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  };
  // NaN has to be handled first: it compares unequal to itself, so the next test would send it out
  // as a double. Every NaN becomes the same three bytes, whatever its sign and payload.
  if (std::isnan(value)) return put(0xf9, 0x7e00, 2);
  float single = static_cast<float>(value);
  if (static_cast<double>(single) != value) return put(0xfb, std::bit_cast<std::uint64_t>(value), 8);
  std::uint16_t half;
  // exact_half refuses infinities, so without this line they would go out as singles.
  if (std::isinf(value)) return put(0xf9, value < 0 ? 0xfc00 : 0x7c00, 2);
  if (exact_half(single, half)) return put(0xf9, half, 2);
  put(0xfa, std::bit_cast<std::uint32_t>(single), 4);
}

// Keeps the first message only, since later ones tend to follow from it. It returns false so that
// a reader can end with `return fail(...)`.
bool Reader::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool Reader::fail_type(const Head& found, std::string_view wanted) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(found), wanted));
}

std::string Reader::describe(const Head& head) {
  switch (head.major) {
    case Major::unsigned_: return fmt::format("integer `{}`", head.argument);
    case Major::negative: return fmt::format("integer `{}`", negative_text(head.argument));
    case Major::bytes: return "bytes";
    case Major::text: return "string";
    case Major::array: return "sequence";
    case Major::map: return "map";
    case Major::tag: return "tag";
    case Major::simple: break;
  }
  switch (head.info) {
    case kFalse: return "boolean `false`";
    case kTrue: return "boolean `true`";
    case kNull: return "null";
    case kUndefined: return "undefined";
    // For infos 25 to 27 the argument holds the raw bits of the float, not a number, so it is
    // reinterpreted at the width the info names.
    case 25: return fmt::format("floating point `{}`", half_to_double(static_cast<std::uint16_t>(head.argument)));
    case 26: return fmt::format("floating point `{}`", std::bit_cast<float>(static_cast<std::uint32_t>(head.argument)));
    case 27: return fmt::format("floating point `{}`", std::bit_cast<double>(head.argument));
    case 31: return "break";
    default: return fmt::format("simple value {}", head.argument);
  }
}

bool Reader::need(std::size_t count) {
  // Compares against what is left instead of adding to pos_, because a count taken from the input
  // can be close to 2^64 and the sum would wrap. This relies on pos_ never passing the end.
  if (data_.size() - pos_ < count) return fail(fmt::format("unexpected end of input at byte {}", data_.size()));
  return true;
}

// Decodes the head at pos_ without moving. The top three bits of the first byte are the major type
// and the low five the info, which is the argument itself below 24. It leaves head.tags and
// head.last_tag alone; untagged_at fills those.
bool Reader::peek(Head& head) {
  if (failed()) return false;
  if (!need(1)) return false;
  std::uint8_t first = data_[pos_];
  head.major = static_cast<Major>(first >> 5);
  head.info = first & 0x1f;
  head.argument = head.info;
  if (head.info < 24) return true;
  // Info 31 marks an indefinite length for strings, arrays and maps, and the break for simple
  // values. The argument then stays 31 and is no length, so callers must test for this case before
  // using it.
  if (head.info == 31) {
    switch (head.major) {
      case Major::bytes:
      case Major::text:
      case Major::array:
      case Major::map:
      case Major::simple: return true;
      default: return fail(fmt::format("invalid CBOR at byte {}", pos_));
    }
  }
  if (head.info > 27) return fail(fmt::format("invalid CBOR at byte {}", pos_));
  // Infos 24, 25, 26 and 27 announce 1, 2, 4 and 8 argument bytes, high byte first.
  std::size_t width = std::size_t{1} << (head.info - 24);
  if (data_.size() - pos_ - 1 < width) return fail(fmt::format("unexpected end of input at byte {}", data_.size()));
  std::uint64_t argument = 0;
  for (std::size_t i = 0; i < width; ++i) argument = argument << 8 | data_[pos_ + 1 + i];
  head.argument = argument;
  return true;
}

bool Reader::read_head(Head& head) {
  if (!peek(head)) return false;
  // Moves past the initial byte and its argument only, so 19 01 f4 moves by 3; the contents of a
  // string or container are still ahead.
  pos_ += 1 + (head.info >= 24 && head.info <= 27 ? std::size_t{1} << (head.info - 24) : 0);
  return true;
}

bool Reader::peek_untagged(Head& head) { return untagged_at(depth_, head); }

// Consumes any tags and stops at the head of the tagged value, which is still unread. A second
// call at that place reports no tags, so a caller that needs them must keep the head from the
// first call.
bool Reader::untagged_at(int depth, Head& head) {
  int tags = 0;
  std::uint64_t last_tag = 0;
  for (;;) {
    if (!peek(head)) return false;
    if (head.major != Major::tag) break;
    // Each tag counts as a level, so a long run of tags meets the same limit as nested containers.
    if (depth + ++tags > kNestingLimit) return fail(std::string(kTooDeep));
    last_tag = head.argument;
    read_head(head);
  }
  head.tags = tags;
  head.last_tag = last_tag;
  return true;
}

// Expects the position to be at the string's own head, past any tags, with the major type already
// checked by the caller. A definite string is copied in one piece; an indefinite one is joined
// from chunks until the break. UTF-8 is left to the callers.
bool Reader::read_string_parts(Major major, std::string& out) {
  Head head;
  if (!read_head(head)) return false;
  out.clear();
  if (!head.indefinite()) {
    if (!need(head.argument)) return false;
    out.assign(reinterpret_cast<const char*>(data_.data() + pos_), head.argument);
    pos_ += head.argument;
    return true;
  }
  for (;;) {
    Head chunk;
    if (!read_head(chunk)) return false;
    if (chunk.major == Major::simple && chunk.info == 31) return true;
    // Chunks must have the type of the whole string and a definite length, so strings cannot nest
    // inside strings.
    if (chunk.major != major || chunk.indefinite()) return fail(fmt::format("invalid string chunk at byte {}", pos_));
    if (!need(chunk.argument)) return false;
    out.append(reinterpret_cast<const char*>(data_.data() + pos_), chunk.argument);
    pos_ += chunk.argument;
  }
}

// Hands out a view into the input, without a copy, for a string held in one piece. If the string
// is chunked, cut off or of another type, it returns false with the position restored and no error
// set, so the caller can go on to the full reader. A broken head or too many tags does set the
// error.
bool Reader::take_definite(Major major, std::string_view& out) {
  Head head;
  // The tags too are left for the full reader, which counts them again.
  std::size_t start = pos_;
  if (!peek_untagged(head)) return false;
  if (head.major != major || head.indefinite()) {
    pos_ = start;
    return false;
  }
  read_head(head);
  if (data_.size() - pos_ < head.argument) {
    pos_ = start;  // let the full reader report the cut-off string
    return false;
  }
  out = std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), head.argument);
  pos_ += head.argument;
  return true;
}

bool Reader::read_text(std::string& out) {
  Head head;
  if (!peek_untagged(head)) return false;
  if (head.major != Major::text) return fail_type(head, "a string");
  if (!read_string_parts(Major::text, out)) return false;
  if (!utf8::valid(out)) return fail("invalid UTF-8 in a text string");
  return true;
}

bool Reader::read_bytes(Bytes& out) {
  Head head;
  if (!peek_untagged(head)) return false;
  if (head.major != Major::bytes) return fail_type(head, "byte buffer");
  std::string buffer;
  if (!read_string_parts(Major::bytes, buffer)) return false;
  out.assign(buffer.begin(), buffer.end());
  return true;
}

// Reads an integer as a sign and a magnitude (a negative integer is -1 - magnitude);
// `overflow` tells of a bignum beyond 64 bits.
static bool read_integer(Reader& reader, bool& negative, std::uint64_t& magnitude, bool& overflow,
                         std::string_view wanted) {
  Head head;
  overflow = false;
  if (!reader.peek_untagged(head)) return false;
  if (head.major == Major::unsigned_ || head.major == Major::negative) {
    reader.read_head(head);
    negative = head.major == Major::negative;
    magnitude = head.argument;
    return true;
  }
  // Tags 2 and 3 mark a byte string as a positive or negative bignum, and the tag nearest the
  // value decides. The bytes c2 42 01 00 read as 256; c3 41 00 gives magnitude 0 and the negative
  // sign, which is -1.
  if (head.major == Major::bytes && head.tags > 0 && (head.last_tag == 2 || head.last_tag == 3)) {
    Bytes digits;
    if (!reader.read_bytes(digits)) return false;
    negative = head.last_tag == 3;
    std::size_t first = 0;
    while (first < digits.size() && digits[first] == 0) ++first;
    // Leading zeros do not count towards the 8 bytes that fit, and an empty byte string reads as
    // zero. On overflow the loop below does not run, so the magnitude means nothing then.
    overflow = digits.size() - first > 8;
    magnitude = 0;
    for (std::size_t i = first; !overflow && i < digits.size(); ++i) magnitude = magnitude << 8 | digits[i];
    return true;
  }
  return reader.fail_type(head, wanted);
}

bool Reader::read_u64(std::uint64_t& out) {
  bool negative, overflow;
  std::uint64_t magnitude;
  if (!read_integer(*this, negative, magnitude, overflow, "u64")) return false;
  if (negative) return fail("unexpected negative integer");
  if (overflow) return fail("integer too large");
  out = magnitude;
  return true;
}

bool Reader::read_i64(std::int64_t& out) {
  bool negative, overflow;
  std::uint64_t magnitude;
  if (!read_integer(*this, negative, magnitude, overflow, "i64")) return false;
  // One limit serves both signs because a negative integer is -1 - magnitude: magnitude 2^63 - 1
  // stands for -2^63, the smallest value the type holds.
  if (overflow || magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail("integer too large");
  }
  auto value = static_cast<std::int64_t>(magnitude);
  out = negative ? -value - 1 : value;
  return true;
}

bool Reader::read_bool(bool& out) {
  Head head;
  if (!peek_untagged(head)) return false;
  if (head.major != Major::simple || (head.info != kFalse && head.info != kTrue)) return fail("expected bool");
  read_head(head);
  out = head.info == kTrue;
  return true;
}

bool Reader::read_f64(double& out) {
  Head head;
  if (!peek_untagged(head)) return false;
  // Only the three float widths are taken; an integer item is refused even where a double could
  // hold it.
  if (head.major != Major::simple || head.info < 25 || head.info > 27) return fail_type(head, "f64");
  read_head(head);
  if (head.info == 25) {
    out = half_to_double(static_cast<std::uint16_t>(head.argument));
  } else if (head.info == 26) {
    out = std::bit_cast<float>(static_cast<std::uint32_t>(head.argument));
  } else {
    out = std::bit_cast<double>(head.argument);
  }
  return true;
}

// The return value tells of failure only; `was_null` tells whether a null was consumed. Undefined
// counts as null, and tags before either are consumed with it.
bool Reader::take_null(bool& was_null) {
  Head head;
  was_null = false;
  std::size_t start = pos_;
  if (!peek_untagged(head)) return false;
  if (head.major == Major::simple && (head.info == kNull || head.info == kUndefined)) {
    read_head(head);
    was_null = true;
  } else {
    pos_ = start;  // the tags belong to the value: a bignum's tag tells what it is
  }
  return true;
}

// `head` must be the one peek_untagged gave for this container, with the position still at it,
// because its tags are added to the depth along with the container itself. `levels` records how
// much was added to depth_.
bool Reader::enter(const Head& head, Container& container) {
  Head consumed;
  if (!read_head(consumed)) return false;
  container.levels = head.tags + 1;
  if (depth_ + container.levels > kNestingLimit) return fail(std::string(kTooDeep));
  depth_ += container.levels;
  container.indefinite = head.indefinite();
  container.remaining = head.argument;
  if (!container.indefinite) {
    // Every item takes at least one byte: a count beyond what is left is a cut-off item.
    std::uint64_t least = head.major == Major::map ? 2 : 1;
    // Dividing what is left avoids doubling a count that may be near 2^64. A map of 6 pairs with
    // 11 bytes left fails here, since 11 / 2 is 5.
    if (head.argument > (data_.size() - pos_) / least) {
      return fail(fmt::format("unexpected end of input at byte {}", data_.size()));
    }
  }
  return true;
}

// Tells whether another entry follows, and consumes the break that ends an indefinite container. A
// definite count goes down before the entry is read, so each true answer must be followed by
// reading or skipping that entry in full: for a map, both key and value.
bool Reader::more(Container& container, bool& has_more) {
  if (failed()) return false;
  if (container.indefinite) {
    if (!need(1)) return false;
    has_more = data_[pos_] != kBreak;
    if (!has_more) ++pos_;
    return true;
  }
  has_more = container.remaining > 0;
  if (has_more) --container.remaining;
  return true;
}

bool Reader::read_key(std::string_view& key) {
  Head head;
  if (!peek_untagged(head)) return false;
  // A key must lie in one piece and within the limit, because it is returned as a view into the
  // input, which must outlive it.
  if ((head.major != Major::text && head.major != Major::bytes) || head.indefinite() || head.argument > kKeyLimit) {
    return fail_type(head, "str or bytes");
  }
  read_head(head);
  if (!need(head.argument)) return false;
  key = std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), head.argument);
  pos_ += head.argument;
  if (head.major == Major::text && !utf8::valid(key)) return fail("invalid UTF-8 in a text string");
  return true;
}

bool Reader::skip() { return skip_at(depth_); }

// The depth travels as an argument, so depth_ is unchanged however the recursion ends.
bool Reader::skip_at(int depth) {
  Head head;
  if (!untagged_at(depth, head)) return false;
  depth += head.tags;
  if (!read_head(head)) return false;
  switch (head.major) {
    case Major::unsigned_:
    case Major::negative: return true;
    case Major::bytes:
    case Major::text: {
      if (!head.indefinite()) {
        if (!need(head.argument)) return false;
        auto text = std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), head.argument);
        pos_ += head.argument;
        if (head.major == Major::text && !utf8::valid(text)) return fail("invalid UTF-8 in a text string");
        return true;
      }
      // An indefinite head is a single byte, so one step back puts the string reader at it again.
      pos_ -= 1;  // read the chunks again through the string reader
      std::string parts;
      if (!read_string_parts(head.major, parts)) return false;
      if (head.major == Major::text && !utf8::valid(parts)) return fail("invalid UTF-8 in a text string");
      return true;
    }
    case Major::array:
    case Major::map: {
      if (depth + 1 > kNestingLimit) return fail(std::string(kTooDeep));
      std::uint64_t per_entry = head.major == Major::map ? 2 : 1;
      if (head.indefinite()) {
        for (;;) {
          if (!need(1)) return false;
          if (data_[pos_] == kBreak) {
            ++pos_;
            return true;
          }
          // A break is looked for only between entries. In a map, one that comes after a key is
          // met by skip_at as a value and fails as an unexpected break.
          for (std::uint64_t i = 0; i < per_entry; ++i) {
            if (!skip_at(depth + 1)) return false;
          }
        }
      }
      // A count far beyond the input does not loop for long: the first missing item fails and ends
      // the walk.
      for (std::uint64_t i = 0; i < head.argument; ++i) {
        for (std::uint64_t j = 0; j < per_entry; ++j) {
          if (!skip_at(depth + 1)) return false;
        }
      }
      return true;
    }
    case Major::tag: break;  // untagged_at has passed over every tag
    case Major::simple:
      if (head.info == 31) return fail(fmt::format("unexpected break at byte {}", pos_ - 1));
      if ((head.info >= 25 && head.info <= 27) || (head.argument >= kFalse && head.argument <= kUndefined)) {
        return true;
      }
      return fail_type(head, "known simple value");
  }
  return true;
}

}  // namespace qv_model::cbor
