#pragma once
// The git commands a test saw start, read from a GIT_TRACE2_EVENT file.

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>

#include "git_fixture.hpp"

namespace qv_git::testing {

// How many git commands of the trace file had `word` among their arguments.
inline std::size_t started_with(const fs::path& trace, const std::string& word) {
  std::istringstream lines(read_file(trace));
  std::size_t found = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"event\":\"start\"") != std::string::npos && line.find("\"" + word + "\"") != std::string::npos) {
      ++found;
    }
  }
  return found;
}

}  // namespace qv_git::testing
