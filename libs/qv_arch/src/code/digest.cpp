#include "qv_arch/code/digest.hpp"

#include "qv_model/siphash.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code {

std::uint64_t digest(std::string_view text) {
  qv_model::siphash::SipHasher13 hasher;
  while (true) {
    auto end = text.find('\n');
    // A "\r" before the "\n" is white space and goes with the trim.
    auto line = qv_model::utf8::trim(text.substr(0, end));
    if (!line.empty()) {
      hasher.write(line);
      hasher.write_u8(0xff);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return hasher.finish();
}

}  // namespace qv_arch::code
