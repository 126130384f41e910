#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace qv_arch::code {

// Bytes of no language, the same for the same seed.
inline std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(byte(generator));
  return bytes;
}

}  // namespace qv_arch::code
