#pragma once
// Reading git's line-based output.

#include <string>
#include <string_view>
#include <vector>

namespace qv_git::repo {

// Lines split at line feeds, a carriage return before one dropped; a final line
// feed ends the last line rather than starting an empty one.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// The same lines, each a text of its own.
inline std::vector<std::string> owned_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : split_lines(text)) lines.emplace_back(line);
  return lines;
}

}  // namespace qv_git::repo
