/*
 * Holds modules and edges in sorted, duplicate-free lists and answers which module a path belongs
 * to. The modules are put in id order for the binary search behind the lookup by id, and by_dir_
 * stores positions in that list, so it is rebuilt after the list has changed. For a path, an
 * explicit file claim is tried first, and then the module folders from the deepest upwards, with
 * build roots limiting how far up the search may reach.
 */
#include "qv_arch/graph/graph.hpp"

#include <algorithm>
#include <array>

#include "qv_arch/graph/path.hpp"

namespace qv_arch::graph {

namespace {

// Indexed by the numeric value of the enum, so the order here must follow the order of Kind.
constexpr std::array<std::string_view, 4> kind_names{"app", "library", "test", "example"};
constexpr std::array<std::string_view, 10> ecosystem_names{"cargo", "npm",   "cmake",  "qmake",  "go",
                                                           "python", "maven", "gradle", "dotnet", "folders"};

bool by_id(const Module& a, const Module& b) { return a.id < b.id; }

// The path with everything from its last "." on cut, then every trailing ".d",
// so that a declaration file, its script and the bare name compare equal.
std::string_view reduced(std::string_view path) {
  // With "web/index.d.ts" this leaves "web/index.d", and the loop then leaves "web/index".
  if (auto dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(0, dot);
  while (path.ends_with(".d")) path.remove_suffix(2);
  return path;
}

}  // namespace

std::string_view name(Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }
std::string_view name(Ecosystem ecosystem) { return ecosystem_names[static_cast<std::size_t>(ecosystem)]; }

nlohmann::ordered_json to_json(const Place& place) {
  nlohmann::ordered_json json;
  json["path"] = place.path;
  if (place.line) json["line"] = *place.line;
  if (place.text) json["text"] = *place.text;
  return json;
}

bool holds(std::string_view folder, std::string_view path) {
  // The slash test keeps "src" from holding "srcs/a.cpp", and the size test before it keeps the
  // index in range. A folder does not hold itself, and an empty folder holds nothing.
  return !folder.empty() && path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

Graph Graph::new_(std::vector<Module> modules, std::vector<Edge> edges) {
  Graph graph;
  // The stable sort leaves modules of equal id in the order they were given, which decides which
  // one survives as the first.
  std::ranges::stable_sort(modules, by_id);
  auto repeats = std::ranges::unique(modules, {}, &Module::id);  // keeps the first of each id
  modules.erase(repeats.begin(), repeats.end());
  graph.modules = std::move(modules);
  // The lookups search graph.modules, so the modules must be in place before the edges are
  // filtered. Edges from a module to itself or to an unknown id are dropped.
  std::erase_if(edges, [&](const Edge& edge) {
    return edge.from == edge.to || !graph.module(edge.from) || !graph.module(edge.to);
  });
  std::ranges::sort(edges);
  auto twice = std::ranges::unique(edges);
  edges.erase(twice.begin(), twice.end());
  graph.edges = std::move(edges);
  graph.index_folders();
  return graph;
}

// Returns null for an unknown id. The pointer leads into the modules vector, so adding modules can
// leave it dangling.
const Module* Graph::module(std::string_view id) const {
  auto found = std::ranges::lower_bound(modules, id, std::less<>{}, &Module::id);
  return found != modules.end() && found->id == id ? &*found : nullptr;
}

void Graph::add_modules(std::vector<Module> added) {
  // Judged against the modules as they were and against the ones taken so far,
  // so that a repeated new id cannot put two modules of one id in the graph.
  Texts taken;
  for (auto& candidate : added) {
    if (module(candidate.id) || !taken.insert(candidate.id).second) continue;
    modules.push_back(std::move(candidate));
  }
  // Sorting moves modules to new positions, so the folder index has to be rebuilt after it and not
  // before.
  std::ranges::stable_sort(modules, by_id);
  index_folders();
}

void Graph::own_files(const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [file, id] : pairs) {
    const Module* owner = module(id);
    if (!owner) continue;
    auto claims = [&](const Module& m) { return m.dir.empty() || holds(m.dir, file); };
    // A file that already has an owner changes hands only if that owner's folder does not hold it
    // and the new one's does. If "a/x.c" went first to a module in "b", a later pair naming a
    // module in "a" takes it over.
    if (auto earlier = owners.find(file); earlier != owners.end()) {
      const Module* kept = module(earlier->second);
      if (kept && claims(*kept)) continue;
      if (!claims(*owner)) continue;
    }
    owned_folders.emplace(std::string(path::parent(file)), id);
    owners.insert_or_assign(file, id);
  }
}

void Graph::set_build_roots(Texts folders) { build_roots = std::move(folders); }

void Graph::index_folders() {
  by_dir_.clear();
  // Positions are added in ascending order, so modules that share a folder are listed by id.
  for (std::size_t at = 0; at < modules.size(); ++at) by_dir_[modules[at].dir].push_back(at);
}

const Module* Graph::module_of(std::string_view path) const {
  if (auto explicit_owner = owners.find(path); explicit_owner != owners.end())
    if (const Module* owner = module(explicit_owner->second)) return owner;
  if (unbuilt.contains(path)) return nullptr;
  // The folders that can hold the path are its ancestors; the deepest one with
  // a candidate wins, as it would in one pass over every module. A module is
  // cut off by a build root strictly between the path's folder and its own.
  auto folder = path::parent(path);
  auto at = folder;
  bool cut_off = false;
  while (true) {
    if (auto here = by_dir_.find(at); here != by_dir_.end()) {
      const Module* best = nullptr;
      for (auto index : here->second) {
        const Module& candidate = modules[index];
        if (folderless.contains(candidate.id)) continue;
        bool owns_beside = owned_folders.contains(std::pair<std::string_view, std::string_view>(folder, candidate.id));
        if (!owns_beside && cut_off) continue;
        // A module that owns a file directly in the path's folder wins at once, even past a build
        // root. Otherwise the first eligible id in this folder is taken.
        if (owns_beside) return &candidate;
        if (!best) best = &candidate;
      }
      if (best) return best;
    }
    if (at.empty()) return nullptr;
    // Set only after the modules of this folder were tried, so a build root hides the modules
    // above it but not its own. With a root at "a/b", a module in "a" gets "a/b/x.c" only if it
    // owns another file in "a/b".
    if (build_roots.contains(at)) cut_off = true;
    at = path::parent(at);
  }
}

bool Graph::apart(std::string_view path) const {
  auto folder = path::parent(path);
  if (path.find('/') == std::string_view::npos || folder.empty()) return false;
  // Only the nearest build root above the path decides, as each way through the rest of the body
  // returns.
  for (auto root = folder; !root.empty(); root = path::parent(root)) {
    if (!build_roots.contains(root)) continue;
    // The trailing slash starts the ordered scans at the root's contents, past siblings such as
    // "lib-x" beside "lib". The root's own folder therefore needs its separate lookup.
    auto below = std::string(root) + '/';
    auto declares = [&](const std::vector<std::size_t>& at) {
      return std::ranges::any_of(at, [&](auto index) { return modules[index].ecosystem != Ecosystem::folders; });
    };
    if (auto same = by_dir_.find(root); same != by_dir_.end() && declares(same->second)) return false;
    for (auto inside = by_dir_.lower_bound(below); inside != by_dir_.end() && inside->first.starts_with(below); ++inside)
      if (declares(inside->second)) return false;
    if (auto owned = owners.lower_bound(below); owned != owners.end() && owned->first.starts_with(below)) return false;
    return true;
  }
  return false;
}

bool Graph::offers(std::string_view path) const {
  auto wanted = reduced(path);
  for (const auto& [key, files] : entries) {
    const auto& folder = key.first;
    for (std::string_view entry : files) {
      while (entry.starts_with("./")) entry.remove_prefix(2);
      std::string full = folder.empty() ? std::string(entry) : folder + '/' + std::string(entry);
      if (reduced(full) == wanted) return true;
    }
  }
  return false;
}

}  // namespace qv_arch::graph
