#pragma once
// The unpacked trees of the Debian source packages that
// testing/arch/cmake_corpora.sh fetches into the build folder.

#include <filesystem>
#include <string>

namespace qv_testing {

// The tree of `package` under `fetched`; empty when it is not fetched.
inline std::filesystem::path fetched_tree(const std::filesystem::path& fetched, const std::string& package) {
  if (std::filesystem::is_directory(fetched))
    for (const auto& entry : std::filesystem::directory_iterator(fetched))
      if (entry.is_directory() && entry.path().filename().string().starts_with(package + "-")) return entry.path();
  return {};
}

}  // namespace qv_testing
