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

// Java and Kotlin sources, whose folders below a source folder are packages.
bool jvm_source(std::string_view path) {
  return path.ends_with(".java") || path.ends_with(".kt") || path.ends_with(".kts");
}

}  // namespace

bool skipped(std::string_view path) {
  const bool jvm = jvm_source(path);
  bool first = true;
  bool in_sources = false;  // below a "src" folder
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    auto folder = path.substr(0, slash);
    // Hidden folders hold tooling and copies, such as quilt's .pc of patched files.
    if (folder.starts_with('.') || folder == "node_modules") return true;
    // No build tool writes its output into a source folder: below one, a
    // Java or Kotlin folder named target, build, obj, out or vendor is a
    // package (org/example/aop/target).
    if (!(jvm && in_sources)) {
      if (folder == "vendor" || folder == "third_party") return true;
      if (any_reader_skips(folder, first)) return true;
    }
    in_sources = in_sources || folder == "src";
    path.remove_prefix(slash + 1);
    first = false;
  }
  return false;
}

}  // namespace qv_arch::readers
