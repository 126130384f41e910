#include "code/normalised.hpp"

#include <vector>

namespace qv_arch::code {

std::optional<std::string> normalised(std::string_view path, Above above) {
  std::vector<std::string_view> segments;
  while (true) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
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

}  // namespace qv_arch::code
