#pragma once
// A checkout whose sources are made to exhaust the code readers: Python files
// of a million nested parentheses, binary Rust files, a script of unclosed
// brackets and Rust files of a million-deep reference chain, beside a few good
// files, committed and packed.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "git_setup.hpp"

namespace qv_bench {

// How many hostile files of each kind.
struct Hostile {
  int nested_python, binary_rust, reference_rust;
};

inline constexpr Hostile kAll{.nested_python = 16, .binary_rust = 8, .reference_rust = 8};
inline constexpr Hostile kQuarter{.nested_python = 4, .binary_rust = 2, .reference_rust = 2};

inline void hostile_repository(const std::filesystem::path& root, const Hostile& counts) {
  constexpr std::size_t kMiB = 1 << 20;
  auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  std::filesystem::create_directories(root);
  init_repo(root);
  const std::string parens = "x = " + std::string(1'000'000, '(') + "1" + std::string(1'000'000, ')') + "\n";
  for (int at = 0; at < counts.nested_python; ++at) write(root / ("app/nested" + std::to_string(at) + ".py"), parens);
  std::mt19937 random(7);
  for (int at = 0; at < counts.binary_rust; ++at) {
    std::string bytes(2 * kMiB, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    write(root / ("src/blob" + std::to_string(at) + ".rs"), bytes);
  }
  write(root / "web/open.js", std::string(4 * kMiB, '['));
  const std::string references = "fn f() { let x = " + std::string(2 * kMiB, '&') + "y; }\n";
  for (int at = 0; at < counts.reference_rust; ++at) {
    write(root / ("src/refs" + std::to_string(at) + ".rs"), references);
  }
  write(root / "app/main.py", "def f():\n    return 1\n");
  write(root / "src/lib.rs", "fn a() {}\n");
  write(root / "web/index.js", "function g() {}\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "hostile"});
  git(root, {"repack", "-adq"});
}

}  // namespace qv_bench
