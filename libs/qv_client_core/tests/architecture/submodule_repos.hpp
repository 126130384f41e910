#pragma once
// Small repositories beside a test's world, linked into one another as submodules.

#include <filesystem>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"

namespace qv_client_core::architecture::testing {

// Commits `files`, each holding its own name, into a new repository at `folder`.
inline std::filesystem::path repository(const std::filesystem::path& folder, const std::vector<std::string>& files) {
  std::filesystem::create_directories(folder);
  qv_testing::git(folder, {"init", "-q", "-b", "main"});
  for (const auto& file : files) qv_testing::write_file(folder / file, file + "\n");
  qv_testing::git(folder, {"add", "-A"});
  qv_testing::git(folder, {"commit", "-q", "-m", "files"});
  return folder;
}

// Local submodule URLs need the file protocol, which only the tests allow.
inline void add_submodule(const std::filesystem::path& repo, const std::filesystem::path& from, const std::string& at) {
  qv_testing::git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", from.string(), at});
  qv_testing::git(repo, {"commit", "-q", "-m", "add " + at});
}

}  // namespace qv_client_core::architecture::testing
