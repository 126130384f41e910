/*
 * Carries calls made on a field over to the local that was kept in it, and finds the offset in a
 * path where the source tree begins. The call step indexes the calls by maker and name before it
 * adds any. The path step tries a `src/` folder first and otherwise compares the file's folder
 * with the package of its types.
 */
#include "qv_arch/code/java/shared.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace qv_arch::code::java {

namespace {

// The code that made a call and the name it was made on.
struct Made {
  const std::string* by;  // none at the top level
  std::string_view on;

  // Makers are compared by text, not by address, so separate strings with the same words match; no
  // maker equals only no maker.
  friend bool operator==(const Made& a, const Made& b) {
    return a.on == b.on && (a.by == nullptr ? b.by == nullptr : b.by != nullptr && *a.by == *b.by);
  }
};

struct MadeHash {
  std::size_t operator()(const Made& made) const noexcept {
    const std::size_t by = made.by == nullptr ? 0x9e3779b97f4a7c15ULL : std::hash<std::string>{}(*made.by);
    return by ^ (std::hash<std::string_view>{}(made.on) + 0x9e3779b97f4a7c15ULL + (by << 6) + (by >> 2));
  }
};

}  // namespace

void kept_in_fields(std::vector<Call>& calls, const std::vector<Kept>& kept) {
  if (kept.empty()) return;
  // The calls present on entry by who made them and on what, each list in
  // order; only those on a kept field's name are ever looked for.
  std::unordered_set<std::string_view> fields;
  for (const auto& entry : kept) fields.insert(entry.field);
  std::unordered_map<Made, std::vector<std::size_t>, MadeHash> examined;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    if (fields.contains(calls[index].on)) examined[Made{calls[index].by.get(), calls[index].on}].push_back(index);
  }
  // Gathered apart because `examined` holds views and pointers into `calls`, which growing that
  // vector could leave dangling.
  std::vector<Call> made;
  for (const auto& entry : kept) {
    const auto found = examined.find(Made{entry.by.get(), entry.field});
    if (found == examined.end()) continue;
    for (const std::size_t index : found->second) {
      // The limit counts the additions of all entries together, so once it is reached the later
      // entries add nothing.
      if (made.size() == KEPT_CALLS_LIMIT) break;
      made.push_back(Call{.by = entry.by, .on = entry.local, .member = calls[index].member});
    }
  }
  calls.insert(calls.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
}

// The offset is that of `src/` itself: `app/src/main/java/A.java` gives 4 if `wanted` accepts
// `main`.
std::optional<std::size_t> source_folder(std::string_view path, bool (*wanted)(std::string_view folder)) {
  for (auto at = path.find("src/"); at != std::string_view::npos; at = path.find("src/", at + 1)) {
    // A match inside a longer folder name, as in `mysrc/`, is passed over.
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
  // A scope may hold enclosing types as well as the package, so the shortest one is taken as the
  // package.
  const auto shortest = std::ranges::min_element(
      facts.types, [](const TypeFact& a, const TypeFact& b) { return a.scope.size() < b.scope.size(); });
  std::string package = shortest->scope;
  std::ranges::replace(package, '.', '/');
  if (package.empty()) return std::nullopt;
  const auto slash = path.rfind('/');
  const auto folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (folder == package) return 0;
  // The slash check keeps the match on whole folders: `lib/com/acme` with package `com/acme` gives
  // 4, while `libcom/acme` gives nothing.
  if (folder.size() > package.size() && folder.ends_with(package) && folder[folder.size() - package.size() - 1] == '/')
    return folder.size() - package.size();
  return std::nullopt;
}

}  // namespace qv_arch::code::java
