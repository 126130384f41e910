/*
 * Draws random bytes from the kernel and turns sixteen of them into a token of 32 lowercase hex
 * digits, laid out as a version 4 UUID without dashes.
 */
#include "qv_client_core/engine/token.hpp"

#include <sys/random.h>

#include <array>

namespace qv_client_core {

void random_bytes(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::getrandom(out, size, 0);
    if (got <= 0) continue;  // EINTR; small draws do not fail once the pool is seeded
    // A draw may give fewer bytes than asked, so the next round fills what is left.
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

std::string new_token() {
  std::array<std::uint8_t, 16> bytes;
  random_bytes(bytes.data(), bytes.size());
  // Version and variant bits: a drawn 0xff becomes 0x4f here and 0xbf in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

}  // namespace qv_client_core
