#pragma once
// A Cargo workspace of real crates: rayon and the crossbeam crates copied from
// Debian's registry of crate sources, each member's dependency on another
// member pointed at that member's folder, so that Debian's cargo reads it
// offline and the build-file readers see the same manifests.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv_testing::cargo_workspace {

inline constexpr const char* kRegistry = "/usr/share/cargo/registry";

inline const std::vector<std::string>& crate_names() {
  static const std::vector<std::string> names{"rayon",           "rayon-core",      "crossbeam-deque",
                                              "crossbeam-epoch", "crossbeam-utils", "crossbeam-channel"};
  return names;
}

// The newest copy of the crate in the registry ("rayon-1.6.1", not
// "rayon-core-1.10.1"); empty when there is none.
inline std::filesystem::path registry_crate(const std::filesystem::path& registry, const std::string& name) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(registry)) {
    auto folder = entry.path().filename().string();
    if (folder.size() > name.size() + 1 && folder.starts_with(name + "-") &&
        std::isdigit(static_cast<unsigned char>(folder[name.size() + 1])))
      found.push_back(entry.path());
  }
  std::ranges::sort(found);
  return found.empty() ? std::filesystem::path() : found.back();
}

// Copies the crates into `top` as members of one workspace; a dependency
// table naming another member gets that member's folder as its path. Throws
// when a crate is missing from the registry.
inline void make(const std::filesystem::path& top, const std::filesystem::path& registry = kRegistry) {
  namespace fs = std::filesystem;
  auto trim = [](const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
  };
  std::string members;
  for (const auto& name : crate_names()) {
    auto from = registry_crate(registry, name);
    if (from.empty()) throw std::runtime_error(name + " is not in " + registry.string() + ": run scripts/setup");
    fs::copy(from, top / name, fs::copy_options::recursive);
    std::ifstream in(top / name / "Cargo.toml", std::ios::binary);
    std::string manifest;
    for (std::string line; std::getline(in, line);) {
      manifest += line + "\n";
      const auto header = trim(line);
      for (const auto& other : crate_names()) {
        if (header.ends_with("dependencies." + other + "]")) manifest += "path = \"../" + other + "\"\n";
      }
    }
    in.close();
    // The registry's copies are read-only.
    fs::permissions(top / name / "Cargo.toml", fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(top / name / "Cargo.toml", std::ios::binary | std::ios::trunc) << manifest;
    members += (members.empty() ? "\"" : ", \"") + name + "\"";
  }
  std::ofstream(top / "Cargo.toml", std::ios::binary) << "[workspace]\nmembers = [" << members << "]\n";
}

}  // namespace qv_testing::cargo_workspace
