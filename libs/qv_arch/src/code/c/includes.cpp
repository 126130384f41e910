/*
 * Resolves the text of an include to known files, pairs a source with its header and recognises
 * test files by name. An include is tried at exact places first: beside the including file, then
 * in the include folders, then in the header folders. Only if all of these fail is it matched by
 * the ending of its path, which can give several files. Existence is asked of Files, so the
 * functions here work on paths alone and keep no state.
 */
#include "qv_arch/code/c/includes.hpp"

#include <algorithm>

#include "code/normalised.hpp"

namespace qv_arch::code::c {

namespace {

// An empty folder is not joined, since that would put a slash in front of the path. A path that
// normalize refuses comes back as nullopt, and the caller tries the next folder.
std::optional<std::string> joined_under(std::string_view folder, std::string_view specifier) {
  if (folder.empty()) return normalize(specifier);
  std::string joined(folder);
  joined += '/';
  joined += specifier;
  return normalize(joined);
}

// The specifier without the leading run of empty, "." and ".." parts, which
// say where to start from and not what to look for.
std::string_view looked_for(std::string_view specifier) {
  // "../../a/b.h" gives "a/b.h", while ".." alone runs out of slashes and gives an empty view.
  while (true) {
    const auto slash = specifier.find('/');
    const auto part = specifier.substr(0, slash);
    if (!part.empty() && part != "." && part != "..") return specifier;
    if (slash == std::string_view::npos) return {};
    specifier.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<std::string> normalize(std::string_view path) { return normalised(path, Above::refused); }

std::vector<std::string> imports(std::string_view path, std::string_view specifier, const Files& files) {
  const auto first = specifier.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  specifier = specifier.substr(first, specifier.find_last_not_of(" \t\r\n\f\v") + 1 - first);
  std::string included(specifier);
  // Windows spellings such as `a\b.h` would match no path otherwise, as everything after this
  // splits on '/'.
  std::ranges::replace(included, '\\', '/');
  const auto dir = folder_of(path);

  auto found_under = [&](std::string_view folder) -> std::optional<std::string> {
    auto candidate = joined_under(folder, included);
    if (candidate && files.exists(*candidate)) return candidate;
    return std::nullopt;
  };
  if (auto beside = found_under(dir)) return {*beside};
  for (const auto& folder : files.include_dirs()) {
    if (auto candidate = found_under(folder)) return {*candidate};
  }
  for (const auto& folder : files.header_dirs(path)) {
    if (auto candidate = found_under(folder)) return {*candidate};
  }

  const auto ending = looked_for(included);
  if (ending.empty()) return {};
  auto found = files.reachable(path, files.ending(ending));
  // Keeps the candidates that share the longest leading part with the including file's folder.
  // Ties all stay, so the result can hold more than one file.
  std::size_t nearest = 0;
  for (const auto& candidate : found) nearest = std::max(nearest, leading_in_common(candidate, dir));
  std::erase_if(found, [&](const std::string& candidate) { return leading_in_common(candidate, dir) != nearest; });
  return found;
}

std::optional<std::string> header_of(std::string_view path, const Files& files) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // A header has no header of its own. For other files the first extension in HEADER_EXTENSIONS
  // that exists wins.
  if (std::ranges::find(HEADER_EXTENSIONS, path.substr(dot + 1)) != HEADER_EXTENSIONS.end()) return std::nullopt;
  std::string header(path.substr(0, dot + 1));
  for (const auto extension : HEADER_EXTENSIONS) {
    header.resize(dot + 1);
    header += extension;
    if (files.exists(header)) return header;
  }
  return std::nullopt;
}

bool test(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto stem = name.substr(0, name.rfind('.'));
  if (stem.size() < 4) return false;
  std::string low(stem);
  std::ranges::transform(low, low.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  // With four characters the stem is the bare mark itself. The forms ending in Test are compared
  // with their case, so "FooTest" is a test and "latest" is not.
  if (stem.size() == 4) return low == "tst_" || stem == "Test";
  return low.starts_with("test_") || low.starts_with("tst_") || low.ends_with("_test") || low.ends_with("_tests") ||
         low.ends_with("_unittest") || stem.ends_with("Test") || stem.ends_with("Tests");
}

}  // namespace qv_arch::code::c
