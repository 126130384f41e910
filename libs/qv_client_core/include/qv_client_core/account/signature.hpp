#pragma once
// The publisher's minisign signatures: a public key and a signature, each sent
// as base64 of the minisign file's text, read and matched against the file and
// version they are meant for, then checked over the signed bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qv_client_core/sync/error.hpp"

namespace qv_client_core::account {

struct Signed {
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> signature{};
  bool prehashed = false;  // "ED": the signature covers the bytes' BLAKE2b-512, not the bytes
};

// Refusals are worded for the team server's downloads ("while the team server
// offers"); every text begins with the file name and ": ".
sync::SyncResult<Signed> signed_(std::string_view key_text, std::string_view signature_text,
                                          std::string_view file, std::string_view version);

// Whether `bytes` are what the signature covers; false when the verifier
// cannot start as well.
bool verifies(const Signed& signature, std::span<const unsigned char> bytes);

}  // namespace qv_client_core::account
