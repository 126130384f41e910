#pragma once
// Small text tests the parts of the CMake reader share.

#include <algorithm>
#include <string>
#include <string_view>

namespace qv_arch::readers::cmake::words {

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Only "_", "A" to "Z" and "0" to "9": how CMake keywords are spelled.
inline bool keyword_like(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Names, keywords and extensions here are ASCII.
inline std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace qv_arch::readers::cmake::words
