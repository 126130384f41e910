/*
 * Resolves a dotted Kotlin import to source files and tells test files by their path alone.
 * imports first asks for a file whose path mirrors the name, then for the files that declare the
 * package, and drops the last part of the name and tries again while neither exists. No file is
 * opened here: what is known of the sources comes from `files`.
 */
#include <algorithm>
#include <ranges>

#include "qv_arch/code/kotlin/read.hpp"

namespace qv_arch::code::kotlin {

namespace {

std::string joined(std::span<const std::string_view> parts, char glue) {
  std::string out;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) out += glue;
    out += parts[index];
  }
  return out;
}

bool jvm_source(std::string_view path) {
  return path.ends_with(".kt") || path.ends_with(".kts") || path.ends_with(".java");
}

// The files `declaring` names for a package, Kotlin and Java sources only.
std::vector<std::string> sources_of(const Files& files, std::string_view package) {
  auto found = files.declaring(package);
  std::erase_if(found, [](const std::string& path) { return !jvm_source(path); });
  return found;
}

}  // namespace

// Cuts at the last dot only, so "a/Foo.gradle.kts" gives "Foo.gradle".
std::string_view file_stem(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::vector<std::string> imports(std::string_view, std::string_view specifier, const Files& files) {
  std::vector<std::string_view> parts;
  for (const auto part : std::views::split(specifier, '.')) {
    const std::string_view piece(part.begin(), part.end());
    if (piece != "*") parts.push_back(piece);
  }
  // No Kotlin name has an empty part: such a specifier is none that the reader recorded.
  if (std::ranges::any_of(parts, &std::string_view::empty)) return {};
  // A star on a type rather than a package finds nothing here and goes on to the loop without its
  // "*".
  if (specifier.ends_with(".*")) {
    if (auto found = sources_of(files, joined(parts, '.')); !found.empty()) return found;
  }
  if (parts.size() < 2) return {};
  // Shorter heads serve imports of nested names: a.b.C.D tries "a/b/C/D.kt" and package a.b.C,
  // then "a/b/C.kt".
  for (std::size_t count = parts.size(); count >= 2; --count) {
    const std::span<const std::string_view> head(parts.data(), count);
    const std::string folder_path = joined(head, '/');
    auto found = files.ending(folder_path + ".kt");
    std::ranges::move(files.ending(folder_path + ".java"), std::back_inserter(found));
    if (!found.empty()) return found;
    auto package = sources_of(files, joined(head.first(count - 1), '.'));
    if (package.empty()) continue;
    std::vector<std::string> named;
    for (const auto& path : package) {
      if (file_stem(path) == head.back()) named.push_back(path);
    }
    // A file named after the import is preferred; a top-level function often has none, and then
    // the whole package is returned.
    return named.empty() ? package : named;
  }
  return {};
}

bool test(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const auto test_named = [](std::string_view part) { return part.size() >= 5 && part.ends_with("Test"); };
  // After "src" only the source set's own folder says anything.
  bool after_src = false;
  for (const auto each : std::views::split(folder, '/')) {
    const std::string_view part(each.begin(), each.end());
    if (after_src) {
      if (part.starts_with("test") || test_named(part)) return true;
      // Ends the folder search but not the test: "src/main/test/Foo.kt" is no test,
      // "src/main/FooTest.kt" still is, by its stem.
      break;
    }
    if (part == "test" || part == "tests" || test_named(part)) return true;
    if (part == "src") after_src = true;
  }
  const auto stem = file_stem(path);
  return stem.ends_with("Test") || stem.ends_with("Tests");
}

}  // namespace qv_arch::code::kotlin
