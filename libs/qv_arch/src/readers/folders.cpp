/*
 * Turns each top-level folder holding source files, at whatever depth, into one module, judging by
 * file extension alone. The folder names gather in a sorted set first, so each gives one module
 * and the order of the file list does not matter.
 */
#include "qv_arch/readers/folders.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "qv_arch/readers/skipped.hpp"

namespace qv_arch::readers::folders {

namespace {

// Compared exactly: Main.JAVA makes no folder count.
constexpr std::array<std::string_view, 22> source_extensions{
    "c",  "h",  "cc", "hh", "rs",  "go",  "py",  "kt",  "cs",  "fs",   "ts",
    "js", "rb", "cpp", "cxx", "hpp", "tsx", "jsx", "php", "java", "swift", "scala"};

}  // namespace

Found read(const project::Project& project) {
  std::set<std::string, std::less<>> tops;
  for (std::string_view path : project.files) {
    if (skipped(path)) continue;
    auto slash = path.find('/');
    // A file at the project's root has no folder to stand for, so main.c adds nothing.
    if (slash == std::string_view::npos) continue;
    auto top = path.substr(0, slash);
    auto rest = path.substr(slash + 1);
    // For src/a.b/Makefile the last dot gives "b/Makefile", which matches no extension.
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) continue;
    if (std::ranges::find(source_extensions, rest.substr(dot + 1)) == source_extensions.end()) continue;
    if (top.starts_with('.')) continue;  // hidden folders such as .github
    tops.emplace(top);
  }
  Found found;
  for (const auto& top : tops) {
    found.modules.push_back({
        .id = "folders:" + (top.empty() ? std::string(".") : top),
        .name = top,
        .dir = top,
        .build_file = top,
        .kind = top == "test" || top == "tests" ? graph::Kind::test : graph::Kind::library,
        .ecosystem = graph::Ecosystem::folders,
    });
  }
  return found;
}

}  // namespace qv_arch::readers::folders
