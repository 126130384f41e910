/*
 * Builds lookup tables once from the owned paths, their facts and the module graph, then answers
 * questions about where an import may lead. Files are found by name, folder or declared scope,
 * folders by module or import name. Where several answers are possible, module_dir and reachable
 * use the modules that the asking file's module reaches to choose between them.
 */
#include "qv_arch/code/resolve/index.hpp"

#include <algorithm>

#include "qv_arch/graph/path.hpp"

namespace qv_arch::code::resolve {

namespace {

// A missing key gives an empty list. The paths are copied into strings, so the result does not
// depend on the tables.
template <class Map>
std::vector<std::string> copied(const Map& map, std::string_view key) {
  const auto found = map.find(key);
  if (found == map.end()) return {};
  return {found->second.begin(), found->second.end()};
}

// The paths are walked in ascending order, so a path already added is the last one.
void add_once(std::vector<std::string_view>& paths, std::string_view path) {
  if (paths.empty() || paths.back() != path) paths.push_back(path);
}

}  // namespace

Index::Index(const FactsMap& facts, const graph::Graph& graph, const Owners& owners, Reach reach,
             std::vector<std::string> include_dirs)
    : include_dirs_(std::move(include_dirs)),
      owners_(owners),
      reach_(std::move(reach)),
      own_headers_(graph.include_dirs),
      given_headers_(graph.include_dirs),
      entries_(graph.entries) {
  // Both maps are in path order, so one walk pairs each owned path with its facts.
  auto fact = facts.begin();
  for (const auto& [path, module] : owners_) {
    by_name_[path::file_name(path)].push_back(path);
    by_folder_[path::parent(path)].push_back(path);
    while (fact != facts.end() && fact->first < path) ++fact;
    // A path without facts can still be found by name and folder, but declares no scope.
    if (fact == facts.end() || fact->first != path || !fact->second) continue;
    for (const auto& type : fact->second->types) add_once(by_scope_[type.scope], path);
    // The package counts as a scope too, so a file that declares a package but no types is still
    // found by declaring.
    if (!fact->second->package.empty()) add_once(by_scope_[fact->second->package], path);
  }
  for (const auto& module : graph.modules) {
    // A module my-lib is stored as my_lib. Two modules may then share a name, so each name holds a
    // list.
    std::string name = module.name;
    std::ranges::replace(name, '-', '_');
    modules_by_name_[std::move(name)].emplace_back(module.id, module.dir);
  }
  // The graph keeps each folder's import name; of two folders under one name the first stays.
  for (const auto& [folder, name] : graph.names) import_roots_.emplace(name, folder);
}

bool Index::exists(std::string_view path) const { return owners_.contains(path); }

// The suffix must start at a folder boundary: a/b.h matches a/b.h and src/a/b.h, but not data/b.h,
// where a "t" stands before the match.
std::vector<std::string> Index::ending(std::string_view suffix) const {
  std::vector<std::string> out;
  const auto found = by_name_.find(path::file_name(suffix));
  if (found == by_name_.end()) return out;
  for (const auto path : found->second) {
    if (path == suffix ||
        (path.size() > suffix.size() && path.ends_with(suffix) && path[path.size() - suffix.size() - 1] == '/')) {
      out.emplace_back(path);
    }
  }
  return out;
}

std::vector<std::string> Index::within(std::string_view folder) const { return copied(by_folder_, folder); }

std::vector<std::string> Index::declaring(std::string_view scope) const { return copied(by_scope_, scope); }

std::optional<std::string_view> Index::reaching_owner(std::string_view path) const {
  const auto owner = owners_.find(path);
  if (owner == owners_.end() || !reach_.position(owner->second)) return std::nullopt;
  return owner->second;
}

// A name held by one module gives its folder whoever asks. Among several, the module of the path
// must reach exactly one; none or two give nullopt rather than a guess.
std::optional<std::string> Index::module_dir(std::string_view path, std::string_view name) const {
  const auto found = modules_by_name_.find(std::string(name));
  if (found == modules_by_name_.end()) return std::nullopt;
  const auto& pairs = found->second;
  if (pairs.size() == 1) return std::string(pairs.front().second);
  const auto reaching = reaching_owner(path);
  if (!reaching) return std::nullopt;
  std::optional<std::string> only;
  for (const auto& [id, dir] : pairs) {
    if (!reach_.reaches(*reaching, id)) continue;
    if (only) return std::nullopt;
    only = std::string(dir);
  }
  return only;
}

// With the roots @app and @app/ui, the specifier @app/ui/button fails as a whole, then matches
// @app/ui. If that root's folder is ui/src, the result is ui/src/button. Having no roots at all is
// told apart from having none that match.
ImportRoot Index::import_root(std::string_view specifier) const {
  if (import_roots_.empty()) return NoImportRoots{};
  // A root matches the whole specifier or a prefix of it followed by "/": try those
  // prefixes from the longest down instead of walking every root.
  for (auto end = specifier.size();; --end) {
    if (end == specifier.size() || specifier[end] == '/') {
      const auto found = import_roots_.find(specifier.substr(0, end));
      if (found != import_roots_.end()) {
        auto rest = specifier.substr(end);
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const auto folder = found->second;
        // A root at the empty folder must not put a "/" in front of the rest, nor an empty rest
        // leave one at the end.
        if (folder.empty()) return std::string(rest);
        if (rest.empty()) return std::string(folder);
        return std::string(folder) + "/" + std::string(rest);
      }
    }
    // Tested before the loop steps on, since end is unsigned and would wrap below 0.
    if (end == 0) return NoMatch{};
  }
}

std::vector<std::string> Index::entries(std::string_view a, std::string_view b) const {
  const auto found = entries_.find(std::pair(a, b));
  return found == entries_.end() ? std::vector<std::string>{} : found->second;
}

const std::vector<std::string>& Index::include_dirs() const { return include_dirs_; }

// The module's own folders come first, then those of the modules it reaches. A path without an
// owner has none.
std::vector<std::string> Index::header_dirs(std::string_view path) const {
  std::vector<std::string> out;
  const auto owner = owners_.find(path);
  if (owner == owners_.end()) return out;
  const std::string& module = owner->second;
  if (const auto own = own_headers_.find(module); own != own_headers_.end()) {
    out.assign(own->second.begin(), own->second.end());
  }
  if (!reach_.position(module)) return out;
  // The modules that give headers are few beside those a module may reach.
  for (const auto& [other, given] : given_headers_) {
    if (other != module && reach_.reaches(module, other)) out.insert(out.end(), given.begin(), given.end());
  }
  return out;
}

// A preference, not a strict filter: when the asking module is unknown or reaches no candidate,
// all candidates are returned.
std::vector<std::string> Index::reachable(std::string_view path, std::vector<std::string> candidates) const {
  const auto reaching = reaching_owner(path);
  if (!reaching) return candidates;
  std::vector<std::string> kept;
  for (const auto& candidate : candidates) {
    const auto owner = owners_.find(candidate);
    if (owner != owners_.end() && reach_.reaches(*reaching, owner->second)) kept.push_back(candidate);
  }
  return kept.empty() ? candidates : kept;
}

}  // namespace qv_arch::code::resolve
