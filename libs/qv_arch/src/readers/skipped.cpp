#include "qv_arch/readers/skipped.hpp"

#include <algorithm>
#include <array>

namespace qv_arch::readers {

namespace {

// The build readers' left-out folders, in table order. A leading "/" stands for
// that folder at the top of the project only.
constexpr std::array<std::string_view, 13> left_out{
    "target", "node_modules", "/dist",  ".yarn", "/build", "/build", "vendor",
    "/build", "/dist",        "site-packages", "target", "/build", "obj"};

bool matches(std::string_view entry, std::string_view folder, bool first) {
  if (entry.starts_with('/')) return first && folder == entry.substr(1);
  return folder == entry;
}

}  // namespace

bool skipped(std::string_view path) {
  bool first = true;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    auto folder = path.substr(0, slash);
    if (folder == "vendor" || folder == "third_party") return true;
    if (std::ranges::any_of(left_out, [&](auto entry) { return matches(entry, folder, first); }))
      return true;
    path.remove_prefix(slash + 1);
    first = false;
  }
  return false;
}

}  // namespace qv_arch::readers
