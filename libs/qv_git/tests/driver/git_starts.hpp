#pragma once
// The git commands a test saw start, read from a GIT_TRACE2_EVENT file.

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "git_fixture.hpp"

namespace qv_git::testing {

// How many git commands of the trace file had all of `words` among their arguments.
inline std::size_t started_with(const fs::path& trace, const std::vector<std::string>& words) {
  std::istringstream lines(read_file(trace));
  std::size_t found = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"event\":\"start\"") == std::string::npos) continue;
    bool all = true;
    for (const auto& word : words) all = all && line.find("\"" + word + "\"") != std::string::npos;
    if (all) ++found;
  }
  return found;
}

inline std::size_t started_with(const fs::path& trace, const std::string& word) {
  return started_with(trace, std::vector<std::string>{word});
}

}  // namespace qv_git::testing
