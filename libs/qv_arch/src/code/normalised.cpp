/*
 * Works on slash-separated paths as text: tidies one, cuts it to its folder, or compares two part
 * by part.
 */
#include "code/normalised.hpp"

#include <vector>

#include "qv_arch/graph/path.hpp"

namespace qv_arch::code {

std::optional<std::string> normalised(std::string_view path, Above above) {
  std::vector<std::string_view> segments;
  while (true) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    // With "a/./b/../c" the b is taken away again, giving "a/c". In "a/../../b" the second ".."
    // finds nothing left: `refused` gives no path, `dropped` gives "b".
    if (segment == "..") {
      if (!segments.empty()) {
        segments.pop_back();
      } else if (above == Above::refused) {
        return std::nullopt;
      }
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string joined;
  for (auto segment : segments) {
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined;
}

std::string_view folder_of(std::string_view path) { return path::parent(path); }

std::size_t leading_in_common(std::string_view a, std::string_view b) {
  std::size_t count = 0;
  while (true) {
    const auto end_a = a.find('/');
    const auto end_b = b.find('/');
    // Whole parts are compared, so "ab/x" and "a/x" share 0, while "a/b/c" and "a/b/d" share 2.
    if (a.substr(0, end_a) != b.substr(0, end_b)) return count;
    ++count;
    if (end_a == std::string_view::npos || end_b == std::string_view::npos) return count;
    a.remove_prefix(end_a + 1);
    b.remove_prefix(end_b + 1);
  }
}

}  // namespace qv_arch::code
