#include "qv_sync/base64.hpp"

#include <sodium.h>

namespace qv_sync::base64 {

std::string encode(qv_model::ByteView bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

std::optional<qv_model::Bytes> decode_canonical(std::string_view text) {
  // Without characters to ignore and without an end pointer, the decoder
  // refuses anything but the whole text in canonical form.
  qv_model::Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace qv_sync::base64
