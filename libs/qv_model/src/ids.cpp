/*
 * Makes time-ordered version 7 UUIDs, reads and writes their text forms, and computes BLAKE3
 * hashes. New ids come from one process-wide generator, whose mutex guards the last millisecond
 * and the counter that order them. Random bytes from the kernel seed the counter and fill the tail
 * of each id.
 */
#include "qv_model/ids.hpp"

#include <sys/random.h>

#include <chrono>
#include <mutex>

#include "blake3.h"

namespace qv_model::ids {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void fill_random(void* out, std::size_t size) {
  auto* cursor = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    ssize_t got = getrandom(cursor, size, 0);
    if (got <= 0) continue;  // EINTR; getrandom never fails for small sizes once seeded
    cursor += got;
    size -= static_cast<std::size_t>(got);
  }
}

std::uint64_t random_u64() {
  std::uint64_t value;
  fill_random(&value, sizeof value);
  return value;
}

// The 12 bits of rand_a and the top 30 bits of rand_b hold a counter that
// keeps ids of the same millisecond in order; the last 32 bits stay random.
constexpr int kCounterBits = 42;
constexpr std::uint64_t kCounterMax = (std::uint64_t{1} << kCounterBits) - 1;

struct Generator {
  std::mutex lock;
  std::uint64_t last_ms = 0;
  std::uint64_t counter = 0;

  // Ids from one process rise in the order their threads take the lock. A clock that stands still
  // or steps back goes on from last_ms with a higher counter, so last_ms does not fall.
  Uuid next() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto now_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    // Drawn before the lock, so that the system call does not hold up other threads.
    std::uint64_t tail = random_u64();
    std::uint64_t ms;
    std::uint64_t count;
    {
      std::lock_guard guard(lock);
      if (now_ms > last_ms) {
        last_ms = now_ms;
        // Start low in the range so that many ids fit in the same millisecond.
        counter = tail >> (64 - (kCounterBits - 1));
      } else if (counter == kCounterMax) {
        // The stored time may now run ahead of the clock; later calls count on from it until the
        // clock passes it.
        ++last_ms;  // borrow the next millisecond rather than repeat an id
        counter = tail >> (64 - (kCounterBits - 1));
      } else {
        ++counter;
      }
      ms = last_ms;
      count = counter;
    }
    // The counter is split around the version and variant bits. With ms 1 and count 2^30 + 5, high
    // is 0x17001 and the 5 lands in the 30 bits below the variant.
    std::uint64_t high = (ms << 16) | 0x7000 | ((count >> 30) & 0x0fff);
    std::uint64_t low = (std::uint64_t{0b10} << 62) | ((count & ((std::uint64_t{1} << 30) - 1)) << 32) |
                        (tail & 0xffffffff);
    Uuid uuid;
    // Highest byte first, so that comparing ids byte by byte, or as text, follows time and
    // counter.
    for (int i = 0; i < 8; ++i) {
      uuid.bytes[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
      uuid.bytes[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    }
    return uuid;
  }
};

Generator& generator() {
  static Generator instance;
  return instance;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex(const std::uint8_t* data, std::size_t size) {
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 0x0f];
  }
  return out;
}

}  // namespace

Uuid Uuid::new_() { return generator().next(); }

// Takes 32 bare hex digits, the 36-character hyphenated form, and that form in braces or after
// "urn:uuid:". Digits may be of either case. Version and variant are not checked, so any 16 bytes
// pass.
std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() == 45) {
    if (!text.starts_with("urn:uuid:")) return std::nullopt;
    text.remove_prefix(9);
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  Uuid uuid;
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // Hyphens stand before bytes 4, 6, 8 and 10. The length check makes the reads fit: 16 pairs
    // plus 4 hyphens are 36 characters.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    int high = hex_value(text[pos]);
    int low = hex_value(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    pos += 2;
  }
  return uuid;
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

Hash32 Hash32::of(ByteView data) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data.data(), data.size());
  Hash32 hash;
  blake3_hasher_finalize(&hasher, hash.bytes.data(), hash.bytes.size());
  return hash;
}

std::string Hash32::to_hex() const { return hex(bytes.data(), bytes.size()); }

}  // namespace qv_model::ids
