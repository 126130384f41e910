#pragma once
// The publisher's side of language packs, for tests: a minisign key pair, its
// signatures in the form the pack service serves them, and gzip'd tar packs.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace qv_client_core::testing {

inline std::string base64_of(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

class Publisher {
 public:
  Publisher() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // Base64 of the public key file's text, as the program holds it.
  std::string key() const {
    std::string line = base64_of("Ed" + bytes(key_id_) + bytes(public_key_));
    return base64_of("untrusted comment: minisign public key\n" + line + "\n");
  }

  // Base64 of a prehashed signature file over `content` with the trusted comment given.
  std::string sign(std::string_view content, const std::string& trusted_comment) const {
    return base64_of(signature_file(content, trusted_comment));
  }

  // The signature file's own text, as minisign writes it.
  std::string signature_file(std::string_view content, const std::string& trusted_comment, bool prehashed = true) const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    if (prehashed) {
      crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key_.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(content.data()),
                           content.size(), secret_key_.data());
    }
    std::string covered = bytes(signature) + trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                         secret_key_.data());
    return "untrusted comment: signature from the publisher\n" +
           base64_of((prehashed ? "ED" : "Ed") + bytes(key_id_) + bytes(signature)) + "\ntrusted comment: " +
           trusted_comment + "\n" + base64_of(bytes(global)) + "\n";
  }

 private:
  template <size_t N>
  static std::string bytes(const std::array<unsigned char, N>& data) {
    return std::string(reinterpret_cast<const char*>(data.data()), N);
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

struct PackFile {
  std::string path;
  std::string content;
  std::string link_to = {};  // a symbolic link instead of a file, when set
};

// A gzip-compressed tar archive of the files given.
inline std::string tar_gz(const std::vector<PackFile>& files) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return la_ssize_t(size);
      },
      nullptr);
  for (const auto& file : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, file.path.c_str());
    if (file.link_to.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, la_int64_t(file.content.size()));
    } else {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, file.link_to.c_str());
    }
    archive_write_header(writer, entry);
    if (file.link_to.empty()) archive_write_data(writer, file.content.data(), file.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

}  // namespace qv_client_core::testing
