#include "qv_arch/readers/npm/read.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/strict_json.hpp"

namespace qv_arch::readers::npm {

namespace {

using nlohmann::json;

constexpr std::string_view kManifest = "package.json";
constexpr std::string_view kPnpmWorkspace = "pnpm-workspace.yaml";
constexpr std::size_t kPlaceLength = 160;  // characters of a declaration line kept in its place

constexpr std::array<std::string_view, 3> kRuntimeSections{"dependencies", "peerDependencies",
                                                           "optionalDependencies"};

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// Lines at "\n", a "\r" before it dropped; a final "\n" makes no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The first `count` UTF-8 characters of `text`.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == count) return std::string(text.substr(0, at));
  }
  return std::string(text);
}

bool has_key(const json& object, std::string_view key) { return object.contains(key); }

const json* member(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool has_any(const json& object, std::initializer_list<std::string_view> keys) {
  return std::ranges::any_of(keys, [&](std::string_view key) { return has_key(object, key); });
}

// F lies strictly inside G; every folder lies inside the top.
bool strictly_inside(std::string_view folder, std::string_view outer) {
  if (folder == outer) return false;
  return outer.empty() || (folder.starts_with(outer) && folder.size() > outer.size() && folder[outer.size()] == '/');
}

bool within(std::string_view folder, std::string_view outer) {
  return folder == outer || strictly_inside(folder, outer);
}

struct Manifest {
  std::string path;
  json object;
};

struct Package {
  const Manifest* manifest;
  bool member;
  graph::Module module;
};

// Where each key directly inside a top-level "dependencies", "peerDependencies"
// or "optionalDependencies" object is written: (section, key as written) to its
// line from 1. The first line of a repeated key counts.
using Scan = std::map<std::pair<std::string, std::string>, std::uint64_t, graph::PairLess>;

Scan scan(std::string_view text) {
  Scan lines;
  std::uint64_t line = 0;
  std::vector<std::optional<std::string>> containers;
  std::optional<std::string> pending;
  std::optional<std::pair<std::string, std::uint64_t>> last;  // the string and its line
  for (std::size_t at = 0; at < text.size(); ++at) {
    switch (text[at]) {
      case '\n': ++line; break;
      case '"': {
        std::string read;
        std::size_t end = at + 1;
        while (end < text.size() && text[end] != '"') {
          if (text[end] == '\\' && end + 1 < text.size()) read += text[end++];
          read += text[end++];
        }
        last.emplace(std::move(read), line);
        at = end;  // the closing quote, or past the end
        break;
      }
      case ',': pending.reset(); break;
      case ':':
        if (last) {
          if (containers.size() == 2 && containers[1] &&
              std::ranges::find(kRuntimeSections, *containers[1]) != kRuntimeSections.end()) {
            lines.try_emplace({*containers[1], last->first}, last->second + 1);
          }
          pending = last->first;
        }
        last.reset();
        break;
      case '[':
      case '{':
        containers.push_back(std::move(pending));
        pending.reset();
        break;
      case ']':
      case '}':
        if (!containers.empty()) containers.pop_back();
        break;
      default: break;
    }
  }
  return lines;
}

// Whether the member patterns admit the folder `rel` inside their workspace.
// A pattern that names a folder from outside the workspace's tree (absolute,
// or climbing above the top) admits nothing; exclusions stay as written, as
// they can only leave packages out.
bool admitted(const Workspace& workspace, std::string_view rel) {
  bool included = false;
  for (std::string_view glob : workspace.globs) {
    if (glob.starts_with('!')) {
      if (path::glob(glob.substr(1), rel)) return false;
    } else if (!included && path::join(workspace.dir, glob) && path::glob(glob, rel)) {
      included = true;
    }
  }
  return included;
}

std::optional<bool> membership(const std::vector<Workspace>& kept, const Manifest& manifest) {
  std::string_view folder = path::parent(manifest.path);
  auto workspace = std::ranges::find_if(kept, [&](const Workspace& w) { return within(folder, w.dir); });
  if (workspace == kept.end()) {
    if (has_key(manifest.object, "name")) return false;
    return std::nullopt;
  }
  if (workspace->dir == folder) {
    if (has_any(manifest.object, {"main", "exports", "bin", "module"})) return true;
    return std::nullopt;
  }
  std::string_view rel = folder.substr(workspace->dir.size());
  while (rel.starts_with('/')) rel.remove_prefix(1);
  if (admitted(*workspace, rel)) return true;
  return std::nullopt;
}

std::size_t levels(std::string_view dir) {
  return dir.empty() ? 1 : static_cast<std::size_t>(std::ranges::count(dir, '/')) + 1;
}

std::map<std::string, std::string, std::less<>> name_table(const std::vector<Package>& packages) {
  std::vector<std::size_t> order(packages.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Members first, then shallower folders, then folders in byte order.
  auto key = [&](std::size_t index) {
    const auto& p = packages[index];
    return std::tuple(!p.member, levels(p.module.dir), std::string_view(p.module.dir));
  };
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::map<std::string, std::string, std::less<>> table;
  for (std::size_t index : order) {
    const auto& package = packages[index];
    if (const auto* name = string_member(package.manifest->object, "name")) {
      table.try_emplace(*name, package.module.id);
    }
  }
  return table;
}

bool optional_peer(const json& manifest, const std::string& name) {
  const json* meta = member(manifest, "peerDependenciesMeta");
  if (!meta || !meta->is_object()) return false;
  const json* entry = member(*meta, name);
  if (!entry || !entry->is_object()) return false;
  const json* optional = member(*entry, "optional");
  return optional && optional->is_boolean() && optional->get<bool>();
}

void dependencies(const project::Project& project, const Package& package,
                  const std::map<std::string, std::string, std::less<>>& names, Found& found) {
  const auto& manifest = package.manifest->object;
  const std::string& own = package.module.id;
  const std::string text = project.text(package.manifest->path).value_or(std::string{});
  const Scan lines = scan(text);

  if (const json* dev = member(manifest, "devDependencies"); dev && dev->is_object()) {
    for (const auto& [name, value] : dev->items()) {
      if (auto target = names.find(name); target != names.end()) found.test_edges.push_back({own, target->second});
    }
  }

  std::set<std::string, std::less<>> linked;
  std::optional<std::vector<std::string_view>> text_lines;
  for (std::string_view section : kRuntimeSections) {
    const json* declared = member(manifest, section);
    if (!declared || !declared->is_object()) continue;
    for (const auto& [name, value] : declared->items()) {
      if (section == "peerDependencies" && optional_peer(manifest, name)) continue;
      auto target = names.find(name);
      if (target == names.end() || target->second == own) continue;
      if (!linked.insert(target->second).second) continue;
      found.edges.push_back({own, target->second});
      if (section != "dependencies") found.optional_edges.push_back({own, target->second});
      auto line = lines.find(std::pair<std::string_view, std::string_view>(section, name));
      if (line == lines.end()) continue;
      if (!text_lines) text_lines = lines_of(text);
      std::string_view written = line->second <= text_lines->size() ? (*text_lines)[line->second - 1] : "";
      found.places.insert_or_assign(own + ">" + target->second,
                                    graph::Place{.path = package.manifest->path,
                                                 .line = line->second,
                                                 .text = first_characters(trim(written), kPlaceLength)});
    }
  }
}

void entries(const Package& package, Found& found) {
  const auto& manifest = package.manifest->object;
  std::vector<Leaf> pairs;
  for (std::string_view key : {"source", "module", "main"}) {
    if (const auto* file = string_member(manifest, key)) pairs.emplace_back("", *file);
  }
  if (const json* exports = member(manifest, "exports")) {
    bool subpaths = false;
    if (exports->is_object()) {
      for (const auto& item : exports->items()) subpaths = subpaths || item.key().starts_with('.');
    }
    if (subpaths) {
      for (const auto& [key, value] : exports->items()) {
        if (!key.starts_with('.') || key.find('*') != std::string::npos) continue;
        std::string_view name = key;
        while (name.starts_with('.')) name.remove_prefix(1);
        while (name.starts_with('/')) name.remove_prefix(1);
        leaves(value, name, pairs);
      }
    } else {
      leaves(*exports, pairs);
    }
  }
  for (auto& [name, file] : pairs) {
    found.entries.push_back({.folder = package.module.dir, .export_name = std::move(name), .file = std::move(file)});
  }
}

}  // namespace

bool needs(std::string_view path) {
  auto name = path::file_name(path);
  return name == kManifest || name == kPnpmWorkspace;
}

graph::Module module(std::string_view path, const nlohmann::json& manifest) {
  std::string dir(path::parent(path));
  graph::Module result{
      .id = "npm:" + (dir.empty() ? std::string(".") : dir),
      .dir = dir,
      .build_file = std::string(path),
      .ecosystem = graph::Ecosystem::npm,
  };
  if (const auto* name = manifest.is_object() ? string_member(manifest, "name") : nullptr) {
    result.name = *name;
  } else {
    result.name = dir.empty() ? "." : std::string(path::file_name(dir));
  }

  bool test_part = false;
  bool app_part = false;
  for (std::string_view rest = dir; !rest.empty();) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    test_part = test_part || part == "test" || part == "tests" || part == "e2e";
    app_part = app_part || part == "app" || part == "apps";
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  bool bin_only = manifest.is_object() && has_key(manifest, "bin") && !has_any(manifest, {"main", "exports", "module"});
  if (test_part) {
    result.kind = graph::Kind::test;
  } else if (bin_only || app_part) {
    result.kind = graph::Kind::app;
  } else {
    result.kind = graph::Kind::library;
  }
  return result;
}

void leaves(const nlohmann::json& value, std::string_view name, std::vector<Leaf>& out) {
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      const auto& text = next->get_ref<const std::string&>();
      if (text.size() > 1 && text.starts_with("./")) out.emplace_back(std::string(name), text);
    } else if (next->is_array() || next->is_object()) {
      // Pushed last to first, so that they come off in order, as a recursive walk takes them.
      auto first = pending.size();
      for (const auto& inner : *next) pending.push_back(&inner);
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
  }
}

void leaves(const nlohmann::json& value, std::vector<Leaf>& out) { leaves(value, "", out); }

std::vector<std::string> pnpm_globs(std::string_view text) {
  auto lines = lines_of(text);
  for (auto& line : lines) line = line.substr(0, line.find('#'));
  auto start = std::ranges::find_if(lines, [](std::string_view line) { return line.starts_with("packages:"); });
  if (start == lines.end()) return {"**"};

  std::vector<std::string_view> items;
  std::string_view rest = trim(start->substr(std::string_view("packages:").size()));
  if (rest.starts_with('[')) {
    while (rest.starts_with('[') || rest.starts_with(']')) rest.remove_prefix(1);
    while (rest.ends_with('[') || rest.ends_with(']')) rest.remove_suffix(1);
    while (true) {
      auto comma = rest.find(',');
      items.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else {
    for (auto line = std::next(start); line != lines.end(); ++line) {
      auto trimmed = trim(*line);
      bool continues = trimmed.empty() || line->starts_with(' ') || line->starts_with('\t') || line->starts_with('-');
      if (!continues) break;
      if (trimmed.starts_with('-')) items.push_back(trimmed.substr(1));
    }
  }

  std::vector<std::string> globs;
  for (auto item : items) {
    item = trim(item);
    while (item.starts_with('"') || item.starts_with('\'')) item.remove_prefix(1);
    while (item.ends_with('"') || item.ends_with('\'')) item.remove_suffix(1);
    if (!item.empty()) globs.emplace_back(item);
  }
  return globs;
}

std::vector<Workspace> workspaces(const std::vector<Workspace>& declared) {
  std::vector<Workspace> kept;
  for (const auto& workspace : declared) {
    bool nested = std::ranges::any_of(declared, [&](const Workspace& outer) {
      return strictly_inside(workspace.dir, outer.dir);
    });
    if (nested) continue;
    if (std::ranges::any_of(kept, [&](const Workspace& k) { return k.dir == workspace.dir; })) continue;
    kept.push_back(workspace);
  }
  return kept;
}

Found read(const project::Project& project) {
  std::vector<Manifest> manifests;
  std::vector<Workspace> declared;
  for (const auto& path : project.files) {
    auto name = path::file_name(path);
    if ((name != kManifest && name != kPnpmWorkspace) || skipped(path)) continue;
    auto text = project.text(path);
    if (name == kPnpmWorkspace) {
      declared.push_back({std::string(path::parent(path)), pnpm_globs(text.value_or(std::string{}))});
      continue;
    }
    if (!text) continue;
    // The depth-bounded reader; a key given twice keeps its last value, as npm's own reading does.
    auto parsed = qv_model::strict_json::parse_message(*text);
    if (!parsed || !parsed->is_object()) continue;
    manifests.push_back({path, std::move(*parsed)});
  }

  for (const auto& manifest : manifests) {
    const json* declaration = member(manifest.object, "workspaces");
    if (!declaration) continue;
    if (declaration->is_object()) {
      if (const json* packages = member(*declaration, "packages")) declaration = packages;
    }
    Workspace workspace{std::string(path::parent(manifest.path)), {}};
    if (declaration->is_array()) {
      for (const auto& glob : *declaration) {
        if (glob.is_string()) workspace.globs.push_back(glob.get<std::string>());
      }
    }
    declared.push_back(std::move(workspace));
  }
  const auto kept = workspaces(declared);

  std::vector<Package> packages;
  for (const auto& manifest : manifests) {
    if (auto member = membership(kept, manifest)) {
      packages.push_back({&manifest, *member, module(manifest.path, manifest.object)});
    }
  }

  Found found;
  const auto names = name_table(packages);
  for (const auto& package : packages) {
    dependencies(project, package, names, found);
    entries(package, found);
  }
  found.modules.reserve(packages.size());
  for (auto& package : packages) found.modules.push_back(std::move(package.module));
  return found;
}

}  // namespace qv_arch::readers::npm
