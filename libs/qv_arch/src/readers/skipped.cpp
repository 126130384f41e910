#include "qv_arch/readers/skipped.hpp"

#include <algorithm>

#include "qv_arch/readers/table.hpp"

namespace qv_arch::readers {

namespace {

bool matches(std::string_view entry, std::string_view folder, bool first) {
  if (entry.starts_with('/')) return first && folder == entry.substr(1);
  return folder == entry;
}

bool any_reader_skips(std::string_view folder, bool first) {
  return std::ranges::any_of(BUILD_READERS, [&](const BuildReader& row) {
    return std::ranges::any_of(row.skipped, [&](auto entry) { return matches(entry, folder, first); });
  });
}

}  // namespace

bool skipped(std::string_view path) {
  bool first = true;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    auto folder = path.substr(0, slash);
    if (folder == "vendor" || folder == "third_party") return true;
    // Hidden folders hold tooling and copies, such as quilt's .pc of patched files.
    if (folder.starts_with('.')) return true;
    if (any_reader_skips(folder, first)) return true;
    path.remove_prefix(slash + 1);
    first = false;
  }
  return false;
}

}  // namespace qv_arch::readers
