/*
 * Checks minisign signatures against a release key with libsodium. signed_() parses the key and
 * the signature text, proves the trusted comment, compares its file name and version with what was
 * asked for, and returns the key and signature bytes as a Signed. A StreamVerifier then takes the
 * file piece by piece and gives its verdict in finish(). verifies() does the same for bytes
 * already in memory. A Signed alone says nothing about the file's contents until one of these has
 * run.
 */
#include "qv_client_core/account/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "qv_model/utf8.hpp"

namespace qv_client_core::account {

namespace {

using engine::sync::SyncError;

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  text = qv_model::utf8::trim(text);
  // Nothing to decode: the decoder must never be handed the empty buffer's null pointer.
  if (text.empty()) return std::nullopt;
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
  // large enough. It is cut to the real length afterwards.
  std::vector<unsigned char> bytes(text.size());
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder reports success even when it stops early, so the comparison
  // of end with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final newline adds no empty line: "a\nb\n" gives "a" and "b". The views point into the text
  // passed in, which must outlive them.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A minisign file: a comment line, then base64 of the algorithm, the key id and the key or signature.
struct Minisign {
  std::string algorithm;
  std::array<unsigned char, 8> key_id{};
  std::vector<unsigned char> payload;
  // Views into the held string given to read_minisign, so that string must outlive this object and
  // stay unchanged.
  std::vector<std::string_view> lines;
};

// There are two layers of base64: the whole text decodes to a minisign file, whose second line
// decodes again to the binary record. The caller owns held because the returned lines point into
// it.
std::optional<Minisign> read_minisign(std::string_view file_text, std::string& held, size_t payload_size) {
  auto decoded = base64_text(file_text);
  if (!decoded) return std::nullopt;
  held = std::move(*decoded);
  Minisign read;
  read.lines = lines_of(held);
  if (read.lines.size() < 2 || !read.lines[0].starts_with("untrusted comment:")) return std::nullopt;
  auto body = base64(read.lines[1]);
  // The exact length is required, so the fixed offsets below stay in range: 2 + 8 + 32 = 42 bytes
  // for a public key and 2 + 8 + 64 = 74 for a signature.
  if (!body || body->size() != 2 + 8 + payload_size) return std::nullopt;
  read.algorithm.assign(body->begin(), body->begin() + 2);
  std::copy(body->begin() + 2, body->begin() + 10, read.key_id.begin());
  read.payload.assign(body->begin() + 10, body->end());
  return read;
}

// The trusted comment's entry "name:" among its tab-separated entries.
std::optional<std::string_view> entry(std::string_view comment, std::string_view name) {
  // With the comment "file:a.exe\tversion:1.2", asking for "version:" skips the first part and
  // gives "1.2". The first entry with the name wins, and an entry with nothing after its name
  // gives an empty view, not nullopt.
  while (true) {
    auto end = comment.find('\t');
    auto part = comment.substr(0, end);
    if (part.starts_with(name)) return part.substr(name.size());
    if (end == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<std::string> base64_text(std::string_view text) {
  auto bytes = base64(text);
  if (!bytes) return std::nullopt;
  std::string decoded(bytes->begin(), bytes->end());
  if (!qv_model::utf8::valid(decoded)) return std::nullopt;
  return decoded;
}

engine::sync::SyncResult<Signed> signed_(std::string_view key_text, std::string_view signature_text,
                                         std::string_view file, std::optional<std::string_view> version) {
  const std::string about = std::string(file) + ": ";
  auto refuse = [&](std::string why) { return std::unexpected(SyncError::refused(about + why)); };
  // The call returns 1 when the library is already set up, so only a negative result is a failure
  // and repeated calls do no harm.
  if (sodium_init() < 0) return refuse("the signature checker does not start");

  std::string key_held;
  auto key = read_minisign(key_text, key_held, crypto_sign_PUBLICKEYBYTES);
  if (!key || key->algorithm != "Ed") return refuse("this app's release key is not a signing key");

  std::string not_a_signature = std::string(file) + ".sig is not a signature";
  std::string signature_held;
  auto signature = read_minisign(signature_text, signature_held, crypto_sign_BYTES);
  if (!signature || (signature->algorithm != "Ed" && signature->algorithm != "ED") || signature->lines.size() < 4 ||
      !signature->lines[2].starts_with("trusted comment: ")) {
    return refuse(not_a_signature);
  }
  auto global = base64(signature->lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return refuse(not_a_signature);
  std::string_view comment = signature->lines[2].substr(std::string_view("trusted comment: ").size());

  // The trusted comment counts only when the key signed it together with the
  // signature, so nothing in it is read before that is checked.
  std::vector<unsigned char> covered(signature->payload);
  // The signed message is the 64 signature bytes followed by the comment text without its "trusted
  // comment: " prefix. Adding the prefix or changing the order would make every genuine file fail.
  covered.insert(covered.end(), comment.begin(), comment.end());
  // A signature of the whole bytes ("Ed") cannot be checked while the file streams in.
  if (signature->key_id != key->key_id || signature->algorithm != "ED" ||
      crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key->payload.data()) != 0) {
    return refuse("signed with another publisher's key");
  }

  auto named = entry(comment, "file:");
  // A genuine signature of one installer must not pass for another: one made for "a.exe" is
  // refused when "b.exe" is asked for, and so is one that names no file.
  if (!named || *named != file) return refuse("the signature is for " + (named ? std::string(*named) : "another file"));
  auto signed_version = entry(comment, "version:");
  // Compared only when both sides give a version. A comment without one is accepted, and
  // out.version then stays unset.
  if (signed_version && version && *signed_version != *version) {
    return refuse("it is version " + std::string(*signed_version) + ", while the team server offers " + std::string(*version));
  }

  Signed out;
  std::copy(key->payload.begin(), key->payload.end(), out.public_key.begin());
  std::copy(signature->payload.begin(), signature->payload.end(), out.signature.begin());
  if (signed_version) out.version = std::string(*signed_version);
  return out;
}

StreamVerifier::StreamVerifier(const Signed& signature) : signature_(signature) {
  // No key and the largest hash size, 64 bytes, because an "ED" signature covers this BLAKE2b hash
  // of the file and not the file itself. finish() must ask for the same length.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void StreamVerifier::update(std::span<const unsigned char> piece) {
  crypto_generichash_update(&state_, piece.data(), piece.size());
}

// Ends the hash state, so it is called once, after the last update(). A further verdict needs a
// new StreamVerifier.
bool StreamVerifier::finish() {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return crypto_sign_verify_detached(signature_.signature.data(), hash.data(), hash.size(),
                                     signature_.public_key.data()) == 0;
}

bool verifies(const Signed& signature, std::span<const unsigned char> bytes) {
  // Set up here as well, since a caller may reach this function without having gone through
  // signed_().
  if (sodium_init() < 0) return false;
  StreamVerifier verifier(signature);
  verifier.update(bytes);
  return verifier.finish();
}

}  // namespace qv_client_core::account
