/*
 * Reads and writes files as raw bytes, creating parent folders before a write; a file that cannot
 * be opened reads as an empty string, like an empty one.
 */
#pragma once
// Whole files read and written by tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvell::testing {

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace quorvell::testing
