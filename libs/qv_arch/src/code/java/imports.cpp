// What a Java import names in the tree, and which Java files are test code.
// Only the tree's `Files` view is asked: no path is ever read from the disk.

#include <algorithm>

#include "code/java/reader.hpp"
#include "qv_arch/code/java/read.hpp"
#include "qv_arch/code/python/read.hpp"

namespace qv_arch::code::java {

namespace {

std::vector<std::string_view> parts_of(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const auto dot = name.find('.', from);
    parts.push_back(name.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) return parts;
    from = dot + 1;
  }
}

// A Java name has no empty part and no path in a part, so a specifier such as "",
// "..", "/" or "../../etc/passwd" names nothing.
bool java_name(const std::vector<std::string_view>& parts) {
  return std::ranges::none_of(parts, [](std::string_view part) {
    return part.empty() || part.find_first_of("/\\") != std::string_view::npos;
  });
}

std::vector<std::string> java_files(std::vector<std::string> paths) {
  std::erase_if(paths, [](const std::string& path) { return !path.ends_with(".java"); });
  return paths;
}

std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::vector<std::string> class_files_of(const std::vector<std::string_view>& parts, const Files& files) {
  // Each shorter name's path is a prefix of the whole one's.
  std::string joined;
  std::vector<std::size_t> ends;
  for (const auto part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
    ends.push_back(joined.size());
  }
  std::string path;
  for (std::size_t count = parts.size(); count > 0; --count) {
    path.assign(joined, 0, ends[count - 1]);
    path += ".java";
    if (auto found = java_files(files.ending(path)); !found.empty()) return found;
    // Only a capitalised part before it can be the class a nested class is in.
    if (count == 1 || parts[count - 2].empty() || parts[count - 2].front() < 'A' || parts[count - 2].front() > 'Z') {
      break;
    }
  }
  return {};
}

std::vector<std::string> package_files(std::string_view importer, std::string_view package,
                                       const std::vector<std::string_view>& parts, const Files& files) {
  if (auto declared = java_files(files.declaring(package)); !declared.empty()) return declared;
  std::string folder_path(package);
  std::ranges::replace(folder_path, '.', '/');
  for (std::string_view folder = folder_of(importer);; folder = folder_of(folder)) {
    const std::string within = folder.empty() ? folder_path : std::string(folder) + "/" + folder_path;
    if (auto found = java_files(files.within(within)); !found.empty()) return found;
    if (folder.empty()) break;
  }
  return class_files_of(parts, files);
}

}  // namespace

std::vector<std::string> class_files(std::string_view name, const Files& files) {
  const auto parts = parts_of(name);
  if (!java_name(parts)) return {};
  return class_files_of(parts, files);
}

std::vector<std::string> imports(std::string_view path, std::string_view specifier, const Files& files) {
  const bool on_demand = specifier.ends_with(".*");
  const std::string_view name = on_demand ? specifier.substr(0, specifier.size() - 2) : specifier;
  const auto parts = parts_of(name);
  if (!java_name(parts)) return {};
  auto candidates = on_demand ? package_files(path, name, parts, files) : class_files_of(parts, files);
  if (candidates.size() < 2) return candidates;
  // The nearest candidates share the most leading folders with the importing file, as Python's imports count them.
  std::size_t most = 0;
  for (const auto& candidate : candidates) most = std::max(most, python::shared(candidate, path));
  std::erase_if(candidates, [&](const std::string& candidate) { return python::shared(candidate, path) < most; });
  return candidates;
}

bool test(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!name.ends_with(".java")) return false;
  const auto stem = name.substr(0, name.size() - 5);
  const auto test_set = [](std::string_view folder) {
    return folder.size() >= 4 && (folder.starts_with("test") || folder.ends_with("Test"));
  };
  if (source_folder(path, test_set)) return true;
  if (stem == "Test" || (stem.size() >= 4 && (stem.ends_with("Test") || stem.ends_with("Tests")))) return true;
  if (stem.ends_with("IT") && has_lower(stem)) return true;
  return stem.size() > 4 && stem.starts_with("Test") && stem[4] >= 'A' && stem[4] <= 'Z';
}

}  // namespace qv_arch::code::java
