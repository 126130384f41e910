#pragma once
// The publisher's minisign signatures: a public key and a signature, each sent
// as base64 of the minisign file's text, read and matched against the file and
// version they are meant for, then checked over the signed bytes.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_client_core/engine/sync_error.hpp"

namespace qv_client_core::account {

// Only minisign's pre-hashed kind: the signature covers the bytes' BLAKE2b-512,
// so a file is checked while it streams in.
struct Signed {
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> signature{};
  std::optional<std::string> version;  // the trusted comment's "version:"
};

// Trimmed standard base64 with its padding, decoded, when that is UTF-8 text.
std::optional<std::string> base64_text(std::string_view text);

// Refusals are worded for the team server's downloads ("while the team server
// offers"); every text begins with the file name and ": ". Versions are
// compared only when both the offer and the signature name one.
engine::sync::SyncResult<Signed> signed_(std::string_view key_text, std::string_view signature_text,
                                         std::string_view file, std::optional<std::string_view> version);

// The signed bytes taken in pieces as they arrive.
class StreamVerifier {
 public:
  explicit StreamVerifier(const Signed& signature);
  void update(std::span<const unsigned char> piece);
  // Whether all the pieces together are what the signature covers.
  bool finish();

 private:
  Signed signature_;
  crypto_generichash_state state_{};
};

// Whether `bytes` are what the signature covers.
bool verifies(const Signed& signature, std::span<const unsigned char> bytes);

}  // namespace qv_client_core::account
