#include "qv_arch/graph/project.hpp"

namespace qv_arch::project {

bool Project::has(std::string_view path) const { return files.contains(path); }

bool Project::has_folder(std::string_view folder) const {
  auto prefix = std::string(folder) + '/';
  auto first = files.lower_bound(prefix);
  return first != files.end() && first->starts_with(prefix);
}

std::ranges::subrange<std::set<std::string, std::less<>>::const_iterator> Project::under(std::string_view folder) const {
  // Every path that starts with folder + "/" sorts at or after that text and
  // before folder + "0", "0" being the byte after "/".
  auto prefix = std::string(folder) + '/';
  auto first = files.lower_bound(prefix);
  prefix.back() = '0';
  return {first, files.lower_bound(prefix)};
}

std::optional<std::string> Project::text(std::string_view path) const {
  if (auto found = texts.find(path); found != texts.end()) return found->second;
  if (read) return read(path);
  return std::nullopt;
}

}  // namespace qv_arch::project
