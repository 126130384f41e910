/*
 * Turns a password into a salted Argon2id string and checks a password against such a string. The
 * cost settings and the salt are part of the string, so verify() needs nothing else, and strings
 * made under other settings still check after the constants change.
 */
#include "qv_client_core/account/verifier.hpp"

#include <argon2.h>
#include <sodium.h>

#include <array>
#include <cstdint>

namespace qv_client_core::account {
namespace {

constexpr std::uint32_t kPasses = 2;
// In KiB, so each hash fills 19 MiB of memory.
constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kHashLength = 32;

// The bytes of a random version 4 UUID.
std::array<std::uint8_t, 16> fresh_salt() {
  std::array<std::uint8_t, 16> salt{};
  randombytes_buf(salt.data(), salt.size());
  // Sets the version and variant bits: 0xab becomes 0x4b here, and 0xff becomes 0xbf on the next
  // line. Six bits are fixed, which leaves 122 random ones.
  salt[6] = static_cast<std::uint8_t>((salt[6] & 0x0f) | 0x40);
  salt[8] = static_cast<std::uint8_t>((salt[8] & 0x3f) | 0x80);
  return salt;
}

}  // namespace

std::expected<std::string, std::string> verifier(std::string_view password) {
  const auto salt = fresh_salt();
  std::string encoded(argon2_encodedlen(kPasses, kMemoryKib, kLanes, salt.size(), kHashLength, Argon2_id), '\0');
  const int status = argon2id_hash_encoded(kPasses, kMemoryKib, kLanes, password.data(), password.size(), salt.data(),
                                           salt.size(), kHashLength, encoded.data(), encoded.size());
  if (status != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(status)));
  // The encoder ends its text with a zero inside the buffer, so the string is cut there. Otherwise
  // the padding would be stored with it.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verify(std::string_view phc, std::string_view password) {
  const std::string encoded(phc);  // the hasher reads up to a terminating zero
  // Text after an embedded zero would be ignored by the hasher, so such a string is refused as a
  // whole.
  if (encoded.find('\0') != std::string::npos) return false;
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

}  // namespace qv_client_core::account
