#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv_arch::code {

// The line digest of a text: SipHash-1-3 under two zero keys of its lines, each
// trimmed of Unicode white space and followed by one 0xFF byte, blank lines
// left out. Indentation, trailing blanks, blank lines and line-ending style do
// not change it; a change inside a line, of line order or a split line does.
std::uint64_t digest(std::string_view text);
// The line digest of the pieces' texts laid end to end, made without joining them.
std::uint64_t digest(std::span<const std::string_view> pieces);

}  // namespace qv_arch::code
