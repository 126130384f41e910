#include "qv_arch/code/java/shared.hpp"

#include <algorithm>

namespace qv_arch::code::java {

void kept_in_fields(std::vector<Call>& calls, const std::vector<Kept>& kept) {
  const std::size_t examined = calls.size();
  for (const auto& entry : kept) {
    for (std::size_t index = 0; index < examined; ++index) {
      if (!same_text(calls[index].by, entry.by) || calls[index].on != entry.field) continue;
      calls.push_back(Call{.by = entry.by, .on = entry.local, .member = calls[index].member});
    }
  }
}

std::optional<std::size_t> source_folder(std::string_view path, bool (*wanted)(std::string_view folder)) {
  for (auto at = path.find("src/"); at != std::string_view::npos; at = path.find("src/", at + 1)) {
    if (at != 0 && path[at - 1] != '/') continue;
    const auto rest = path.substr(at + 4);
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos && wanted(rest.substr(0, slash))) return at;
  }
  return std::nullopt;
}

std::optional<std::size_t> main_code(std::string_view path, const Facts& facts) {
  const auto main_set = [](std::string_view folder) {
    return folder == "main" || (folder.size() >= 4 && folder.ends_with("Main"));
  };
  if (auto at = source_folder(path, main_set)) return at;
  if (facts.types.empty()) return std::nullopt;
  const auto shortest = std::ranges::min_element(
      facts.types, [](const TypeFact& a, const TypeFact& b) { return a.scope.size() < b.scope.size(); });
  std::string package = shortest->scope;
  std::ranges::replace(package, '.', '/');
  if (package.empty()) return std::nullopt;
  const auto slash = path.rfind('/');
  const auto folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (folder == package) return 0;
  if (folder.size() > package.size() && folder.ends_with(package) && folder[folder.size() - package.size() - 1] == '/')
    return folder.size() - package.size();
  return std::nullopt;
}

}  // namespace qv_arch::code::java
