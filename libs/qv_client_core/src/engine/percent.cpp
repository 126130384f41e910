/*
 * Escapes text byte by byte for use in a URL, leaving just letters, digits and - . _ ~ as they
 * are: "a b" becomes a%20b, and a slash becomes %2F.
 */
#include "qv_client_core/engine/percent.hpp"

#include <fmt/format.h>

namespace qv_client_core {

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A plain char may be signed, and a negative value would not format as two hex digits.
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

}  // namespace qv_client_core
