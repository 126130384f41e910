#pragma once
// Texts made to hurt a reader, for the readers' bad-input tests: random bytes
// and brackets nested far deeper than any source nests them.

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace qv_arch::code::testing {

// The same bytes for the same seed, on every run.
inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text(size, '\0');
  for (auto& c : text) c = static_cast<char>(byte(engine));
  return text;
}

// `open` `levels` times, `middle`, then `close` as often.
inline std::string nested(std::string_view open, std::string_view middle, std::string_view close,
                          int levels = 100'000) {
  std::string text;
  for (int at = 0; at < levels; ++at) text += open;
  text += middle;
  for (int at = 0; at < levels; ++at) text += close;
  return text;
}

}  // namespace qv_arch::code::testing
