#include "qv_arch/graph/path.hpp"

#include <algorithm>
#include <vector>

namespace qv_arch::path {

namespace {

// The parts of `text` between "/", leaving out empty ones and, when asked, "." ones.
std::vector<std::string_view> parts_of(std::string_view text, bool drop_dots) {
  std::vector<std::string_view> parts;
  while (true) {
    auto slash = text.find('/');
    auto part = text.substr(0, slash);
    if (!part.empty() && !(drop_dots && part == ".")) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::string_view parent(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> join(std::string_view folder, std::string_view reference) {
  std::string written(reference);
  std::ranges::replace(written, '\\', '/');
  if (written.starts_with('/') || (written.size() > 1 && written[1] == ':')) return std::nullopt;
  // The folder's own "." and ".." stay: it comes from the project, not from the manifest.
  auto parts = parts_of(folder, false);
  for (auto part : parts_of(written, true)) {
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      return std::nullopt;
    } else {
      parts.pop_back();
    }
  }
  std::string joined;
  for (auto part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

bool part_match(std::string_view pattern, std::string_view part) {
  // Greedy matching with one point to go back to: the last "*" and where its run ended.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < part.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == part[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  return std::all_of(pattern.begin() + static_cast<std::ptrdiff_t>(p), pattern.end(),
                     [](char c) { return c == '*'; });
}

bool parts_match(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
  // Worked from the pattern's end, one row per pattern part: `rest[t]` says
  // whether the parts after the current one match the path from part t on. The
  // answer is the same as trying each "**" with the fewest parts first, without
  // a recursion as deep as a manifest's pattern is long.
  std::vector<char> rest(path.size() + 1, 0), row(path.size() + 1, 0);
  rest[path.size()] = 1;
  for (auto p = pattern.size(); p-- > 0;) {
    if (pattern[p] == "**") {
      char later = 0;
      for (auto t = path.size() + 1; t-- > 0;) row[t] = later = static_cast<char>(later || rest[t]);
    } else {
      for (std::size_t t = 0; t <= path.size(); ++t)
        row[t] = t < path.size() && rest[t + 1] && part_match(pattern[p], path[t]);
    }
    std::swap(rest, row);
  }
  return rest[0] != 0;
}

bool glob(std::string_view pattern, std::string_view path) {
  auto pattern_parts = parts_of(pattern, true);
  auto path_parts = parts_of(path, true);
  return parts_match(pattern_parts, path_parts);
}

}  // namespace qv_arch::path
