/*
 * Turns a project's Cargo manifests into modules and the dependency edges between them. `read`
 * works in passes: it parses the manifests, collects the workspaces, gives each package a home
 * among them, selects the packages that count, and then emits modules and finally edges. Later
 * passes hold pointers, views and indexes into the vectors filled by earlier ones, so those
 * vectors must not grow or be reordered once the next pass has begun. The parsed TOML tree says
 * what is declared, while a separate scan of the raw text finds the line on which a dependency
 * stands.
 */
#include "qv_arch/readers/cargo/read.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <toml++/toml.h>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::readers::cargo {

namespace {

constexpr std::string_view normal_kind = "dependencies";
constexpr std::string_view build_kind = "build-dependencies";
constexpr std::string_view dev_kind = "dev-dependencies";
constexpr std::array<std::string_view, 3> all_kinds{normal_kind, build_kind, dev_kind};

constexpr std::size_t place_characters = 160;

// A manifest comes from any branch of any repository. The TOML reader builds
// and walks its tree recursively, so a document nested thousands of levels deep
// (a key of thousands of dotted parts, brackets inside brackets) could exhaust
// a worker's stack. No real manifest comes near these bounds; one that passes
// them is left out like one that does not parse.
constexpr int most_open_brackets = 32;
constexpr int most_key_dots = 32;

// Whether the text stays within the bounds above, counted outside strings and
// comments: unclosed "[" and "{", and dots in one run of key parts.
bool shallow(std::string_view text) {
  // `open` is the present nesting depth, and `dots` counts the dots since the last bracket, "=",
  // "," or newline. Thirty-two of either still pass and the next one fails. Blanks and quoted
  // parts do not reset `dots`, so a key spelled `a . "b" . c` counts two.
  int open = 0;
  int dots = 0;
  std::size_t at = 0;
  auto starts = [&](std::string_view with) { return text.substr(at).starts_with(with); };
  while (at < text.size()) {
    char c = text[at];
    if (c == '#') {
      auto end = text.find('\n', at);
      at = end == std::string_view::npos ? text.size() : end;
    } else if (starts("\"\"\"") || starts("'''")) {
      // Only the same three quotes close the string, so ''' inside a """ string is plain text. A
      // backslash skips the character after it in the double-quoted form only, since literal
      // strings have no escapes.
      std::string_view quotes = text.substr(at, 3);
      at += 3;
      while (at < text.size() && !starts(quotes)) at += quotes[0] == '"' && text[at] == '\\' ? 2 : 1;
      at = std::min(text.size(), at + 3);
      // A closing run may hold one or two more quotes, which belong to the text.
      for (int more = 0; more < 2 && at < text.size() && text[at] == quotes[0]; ++more) ++at;
    } else if (c == '"' || c == '\'') {
      // An unescaped newline ends the string as well, so a quote left open does not hide the
      // brackets on the lines after it. The last step may move `at` past the end of the text,
      // which the outer loop's condition allows for.
      ++at;
      while (at < text.size() && text[at] != c && text[at] != '\n') at += c == '"' && text[at] == '\\' ? 2 : 1;
      ++at;
    } else {
      if (c == '[' || c == '{') {
        if (++open > most_open_brackets) return false;
        dots = 0;
      } else if (c == ']' || c == '}') {
        // Stray closing brackets stop at zero; a negative depth would let later text nest deeper
        // than the bound.
        open = std::max(0, open - 1);
        dots = 0;
      } else if (c == '.') {
        if (++dots > most_key_dots) return false;
      } else if (c == '=' || c == ',' || c == '\n') {
        dots = 0;
      }
      ++at;
    }
  }
  return true;
}

// Drops leading space only and keeps what trails. The result is still a view into `text`, even
// when nothing is left.
std::string_view skip_space(std::string_view text) {
  auto trimmed = qv_model::utf8::trim(text);
  if (trimmed.empty()) return text.substr(text.size());
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

const toml::table* table_at(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  return node ? node->as_table() : nullptr;
}

// Gives nothing when `node` is not a table, so a plain entry such as `x = "1.0"` can be asked for
// its "path" without a check beforehand.
std::optional<std::string_view> text_at(const toml::node& node, std::string_view key) {
  const auto* table = node.as_table();
  const toml::node* value = table ? table->get(key) : nullptr;
  return value ? value->value<std::string_view>() : std::nullopt;
}

bool true_at(const toml::node& node, std::string_view key) {
  const auto* table = node.as_table();
  const toml::node* value = table ? table->get(key) : nullptr;
  return value && value->is_boolean() && value->as_boolean()->get();
}

// The string items of an array entry; other items and other values give nothing.
std::vector<std::string> texts_at(const toml::table* table, std::string_view key) {
  std::vector<std::string> texts;
  const toml::node* node = table ? table->get(key) : nullptr;
  if (const auto* array = node ? node->as_array() : nullptr) {
    for (const auto& item : *array) {
      if (auto text = item.value<std::string_view>()) texts.emplace_back(*text);
    }
  }
  return texts;
}

// The character after the root must be a slash: "a/b" encloses "a/b" and "a/b/c" but not "a/bc".
// An empty root stands for the project's top folder and encloses every folder.
bool encloses(std::string_view root, std::string_view dir) {
  return root.empty() || dir == root || (dir.size() > root.size() && dir.starts_with(root) && dir[root.size()] == '/');
}

// The folder below the workspace's root, as its globs are written.
std::string_view below(std::string_view root, std::string_view dir) {
  auto rel = dir.substr(std::min(root.size(), dir.size()));
  while (rel.starts_with('/')) rel.remove_prefix(1);
  return rel;
}

// Owns both the raw text and the tree parsed from it. The views made by `declaration_lines` point
// into `text`, and `Crate` points at the whole object.
struct Manifest {
  std::string path;
  std::string text;
  toml::table table;
};

// `manifest` is borrowed from `Reading::manifests`, and `dir` is the folder holding that manifest,
// empty at the top.
struct Crate {
  const Manifest* manifest;
  std::string dir;
  Home home;
};

// One path dependency as an entry declares it. `dir` is already joined to the folder it was
// written against, and `target` is empty for the top-level tables. `kind`, `target` and `name`
// together form the key that finds its line again.
struct Dependency {
  std::string dir;
  std::string_view kind;
  std::string target;
  std::string name;
  bool optional = false;
};

// Everything one `read` works with; dropped when it returns.
struct Reading {
  std::vector<Manifest> manifests;
  std::vector<Workspace> workspaces;
  std::vector<const toml::table*> workspace_dependencies;  // beside `workspaces`, null when absent
  std::vector<Crate> crates;

  // Where a dependency entry with "workspace = true" points: through the
  // innermost enclosing workspace that declares the name.
  std::optional<std::string> inherited(std::string_view dir, std::string_view name) const {
    std::optional<std::size_t> chosen;
    for (std::size_t w = 0; w < workspaces.size(); ++w) {
      if (!encloses(workspaces[w].root, dir) || !workspace_dependencies[w] || !workspace_dependencies[w]->get(name))
        continue;
      // Enclosing roots all lie on one path, so the longest is the innermost. With workspaces at
      // "" and "a" that both declare the name, a package in "a/b" takes the one at "a".
      if (!chosen || workspaces[w].root.size() >= workspaces[*chosen].root.size()) chosen = w;
    }
    if (!chosen) return std::nullopt;
    auto written = text_at(*workspace_dependencies[*chosen]->get(name), "path");
    // The chosen workspace is final: if its entry has no path, outer workspaces are not asked. A
    // path that is present is relative to the workspace's root, not to the package that inherits
    // it.
    if (!written) return std::nullopt;
    return path::join(workspaces[*chosen].root, *written);
  }

  std::vector<Dependency> path_dependencies(const Crate& crate, std::span<const std::string_view> kinds) const {
    // The manifest's own table comes first, under an empty target, followed by each table below
    // "target". Callers that keep only the first entry for a folder rely on this order, in which
    // the general tables win over the target-specific ones.
    std::vector<std::pair<std::string, const toml::table*>> visited{{"", &crate.manifest->table}};
    if (const auto* targets = table_at(crate.manifest->table, "target")) {
      for (const auto& [target, value] : *targets) {
        if (const auto* table = value.as_table()) visited.emplace_back(std::string(target.str()), table);
      }
    }
    std::vector<Dependency> found;
    for (const auto& [target, table] : visited) {
      for (auto kind : kinds) {
        const auto* entries = table_at(*table, kind);
        if (!entries) continue;
        for (const auto& [name, value] : *entries) {
          std::optional<std::string> dir;
          // A path in the entry itself wins over inheritance. Entries that yield no folder, such
          // as those with just a version, are dropped, so what remains can only point at folders.
          if (auto written = text_at(value, "path")) {
            dir = path::join(crate.dir, *written);
          } else if (true_at(value, "workspace") && !workspaces.empty()) {
            dir = inherited(crate.dir, name.str());
          }
          if (!dir) continue;
          found.push_back({std::move(*dir), kind, target, std::string(name.str()), true_at(value, "optional")});
        }
      }
    }
    return found;
  }
};

// The line of each dependency as written: "kind\ntarget\nname" to its number.
using Lines = std::unordered_map<std::string, std::size_t>;

// The newlines keep the fields apart, so a dependency without a target cannot be confused with one
// whose target and name run together to the same letters.
std::string line_key(std::string_view kind, std::string_view target, std::string_view name) {
  std::string key(kind);
  key.append("\n").append(target).append("\n").append(name);
  return key;
}

bool edge_kind(std::string_view part) { return part == normal_kind || part == build_kind; }

// Splits the text into lines and records where each dependency of a
// "dependencies" or "build-dependencies" table is declared, first line first.
Lines declaration_lines(std::string_view text, std::vector<std::string_view>& lines) {
  // The bound is inclusive so that a final newline yields one more, empty line: "a\n" gives "a"
  // and "". The index of a line plus one is therefore its number in the file.
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  Lines found;
  // The table whose keys are being read, or nothing while inside a table of no interest. Both
  // views point into `text`, so they outlive the parts vector they were taken from.
  std::optional<std::pair<std::string_view, std::string_view>> section;  // (kind, target)
  for (std::size_t at = 0; at < lines.size(); ++at) {
    auto rest = skip_space(lines[at]);
    if (rest.empty()) continue;
    auto record = [&](std::string_view kind, std::string_view target, std::string_view name) {
      found.try_emplace(line_key(kind, target, name), at + 1);
    };
    if (rest.starts_with('[')) {
      auto parts = dotted(rest.substr(1)).parts;
      // Any header ends the previous section, including "[[bin]]", whose second bracket makes
      // `dotted` return no parts. A header like "[dependencies.x]" names its dependency itself, so
      // it is recorded at once and opens no section; otherwise its "path" and "version" keys would
      // pass for dependencies.
      section.reset();
      if (parts.size() == 1 && edge_kind(parts[0])) {
        section.emplace(parts[0], "");
      } else if (parts.size() == 3 && parts[0] == "target" && edge_kind(parts[2])) {
        section.emplace(parts[2], parts[1]);
      } else if (parts.size() == 2 && edge_kind(parts[0])) {
        record(parts[0], "", parts[1]);
      } else if (parts.size() == 4 && parts[0] == "target" && edge_kind(parts[2])) {
        record(parts[2], parts[1], parts[3]);
      }
      continue;
    }
    // Only the first part is the name, so `x.path = "../x"` is recorded as x. Requiring "=" after
    // the key keeps out the continuation lines of a multi-line value that do not look like an
    // assignment.
    auto key = dotted(rest);
    if (!key.parts.empty() && skip_space(key.rest).starts_with('=') && section)
      record(section->first, section->second, key.parts[0]);
  }
  return found;
}

// The dependency names that features name: "dep:x", "x/feature" and "x?/feature" all name x.
std::unordered_set<std::string> feature_names(const toml::table& table) {
  std::unordered_set<std::string> names;
  const auto* features = table_at(table, "features");
  if (!features) return names;
  for (const auto& [feature, value] : *features) {
    const auto* items = value.as_array();
    if (!items) continue;
    for (const auto& item : *items) {
      auto text = item.value<std::string_view>();
      if (!text) continue;
      auto name = *text;
      while (name.starts_with("dep:")) name.remove_prefix(4);
      // Cutting at the first "/" or "?" turns "x?/std" into "x". A bare item such as "std" goes in
      // whole, even if it names another feature, which does no harm because the set is only asked
      // about dependency names.
      names.emplace(name.substr(0, name.find_first_of("/?")));
    }
  }
  return names;
}

std::string module_id(std::string_view dir) { return "cargo:" + (dir.empty() ? std::string(".") : std::string(dir)); }

std::string under_dir(std::string_view dir, std::string_view file) {
  return dir.empty() ? std::string(file) : std::string(dir) + "/" + std::string(file);
}

bool manifest(std::string_view path) { return path::file_name(path) == "Cargo.toml"; }

// The paths a build script writes as string literals, raw strings included.
std::vector<std::string_view> written_paths(std::string_view script) {
  std::vector<std::string_view> out;
  for (std::size_t at = script.find('"'); at != std::string_view::npos; at = script.find('"', at)) {
    // A backslash skips the next character, so an escaped quote does not end the literal. Literals
    // that hold a backslash or a newline are then dropped rather than decoded, and a quote that
    // never closes ends the scan.
    std::size_t end = at + 1;
    while (end < script.size() && script[end] != '"') end += script[end] == '\\' ? 2 : 1;
    if (end >= script.size()) break;
    auto literal = script.substr(at + 1, end - at - 1);
    if (!literal.empty() && literal.find_first_of("\\\n") == std::string_view::npos) out.push_back(literal);
    at = end + 1;
  }
  return out;
}

// The folders of other-language sources the crate's build script compiles into
// it, which are the crate's own: its `package.build`, else build.rs beside the
// manifest unless `build = false`.
std::set<std::string> built_folders(const project::Project& project, const toml::table& table, std::string_view dir) {
  // This default stands when "build" is absent or true. A script that is not in the project yields
  // no text, and the result is then empty.
  std::optional<std::string> script = under_dir(dir, "build.rs");
  if (const auto* package = table.get("package"); package != nullptr && package->is_table()) {
    if (const auto* build = package->as_table()->get("build")) {
      if (auto written = build->value<std::string_view>()) {
        script = path::join(dir, *written);
      } else if (build->is_boolean() && !*build->value<bool>()) {
        script.reset();
      }
    }
  }
  std::set<std::string> out;
  auto text = script ? project.text(*script) : std::nullopt;
  if (!text) return out;
  for (auto written : written_paths(*text)) {
    auto named = path::join(dir, written);
    if (!named || named->empty() || *named == dir) continue;
    // A file contributes its parent folder and a folder contributes itself: in the crate
    // "crates/z", the literal "src/z.c" gives "crates/z/src" if that file exists. Strings that
    // name nothing in the project fall away here, so any literal in the script may be tried. The
    // crate's own folder is never added.
    if (project.has(*named)) {
      auto folder = std::string(path::parent(*named));
      if (folder != dir) out.insert(std::move(folder));
    } else if (project.has_folder(*named)) {
      out.insert(std::move(*named));
    }
  }
  return out;
}

}  // namespace

// The manifests, and the build scripts whose paths say what a crate compiles besides its Rust.
bool needs(std::string_view path) { return manifest(path) || path::file_name(path) == "build.rs"; }

bool Workspace::lists(std::string_view dir) const {
  auto rel = below(root, dir);
  return std::ranges::any_of(members, [&](const std::string& member) { return path::glob(member, rel); });
}

// A member entry that spells out the folder beats any exclusion. With members "crates/a" and
// exclude "crates", "crates/a" stays in while "crates/b" is out. A member glob does not have this
// effect, since the entries are compared as paths and not matched.
bool Workspace::excludes(std::string_view dir) const {
  auto rel = below(root, dir);
  for (const auto& member : members) {
    if (path::join("", member).value_or("") == rel) return false;
  }
  for (const auto& entry : exclude) {
    // An exclusion covers the folder and all below it, with the slash check keeping "crates" from
    // covering "crates2". One that resolves to the root itself, or to no path, excludes everything
    // not spelled out as a member.
    auto normal = path::join("", entry);
    if (!normal || normal->empty() || rel == *normal || (rel.starts_with(*normal) && rel.size() > normal->size() &&
                                                         rel[normal->size()] == '/'))
      return true;
    if (path::glob(entry, rel)) return true;
  }
  return false;
}

// A package whose manifest also declares a workspace belongs to no other one. For the rest the
// innermost enclosing workspace that does not exclude the folder wins, so one shut out by "tools"
// may still fall to the workspace at the top. The result is excluded only when every enclosing
// workspace shuts it out. The number returned is an index into `workspaces`.
Home home(std::string_view dir, bool roots_workspace, std::span<const Workspace> workspaces) {
  if (roots_workspace) return {};
  std::vector<std::size_t> candidates;
  for (std::size_t w = 0; w < workspaces.size(); ++w) {
    if (encloses(workspaces[w].root, dir)) candidates.push_back(w);
  }
  if (candidates.empty()) return {};
  std::ranges::stable_sort(candidates, std::ranges::greater{},
                           [&](std::size_t w) { return workspaces[w].root.size(); });
  for (auto w : candidates) {
    if (!workspaces[w].excludes(dir)) return {Home::Is::member, w};
  }
  return {Home::Is::excluded, 0};
}

// Reads a dotted key up to the first thing that cannot continue it: `a."b.c" = 1` gives the parts
// "a" and "b.c" and the rest "= 1". The parts are views into `text` without their quotes, and
// escapes in them are left as written. An empty or unclosed quoted part stops the reading.
Dotted dotted(std::string_view text) {
  Dotted found;
  auto rest = skip_space(text);
  while (true) {
    std::string_view part;
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
      auto close = rest.find(rest[0], 1);
      if (close == std::string_view::npos || close == 1) break;
      part = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    } else {
      auto end = std::ranges::find_if_not(rest, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      });
      auto length = static_cast<std::size_t>(end - rest.begin());
      if (length == 0) break;
      part = rest.substr(0, length);
      rest.remove_prefix(length);
    }
    found.parts.push_back(part);
    rest = skip_space(rest);
    if (!rest.starts_with('.')) break;
    rest = skip_space(rest.substr(1));
  }
  found.rest = rest;
  return found;
}

Found read(const project::Project& project) {
  Reading reading;
  for (const auto& path : project.files) {
    if (!manifest(path) || skipped(path)) continue;
    auto text = project.text(path);
    // The depth check must come before the parse, because it exists to keep deep documents away
    // from the recursive parser.
    if (!text || !shallow(*text)) continue;
    try {
      reading.manifests.push_back({path, *text, toml::parse(*text)});
    } catch (const toml::parse_error&) {
      // Not TOML: the manifest and everything it would have declared are left out.
    }
  }
  // All workspaces have to be known before any package is given a home, hence a loop of its own.
  // Both vectors get one entry per turn so that an index fits both, even where "workspace" is not
  // a table.
  for (const auto& manifest : reading.manifests) {
    if (!manifest.table.contains("workspace")) continue;
    const auto* table = table_at(manifest.table, "workspace");
    reading.workspaces.push_back({texts_at(table, "members"), texts_at(table, "exclude"),
                                  std::string(path::parent(manifest.path))});
    reading.workspace_dependencies.push_back(table ? table_at(*table, "dependencies") : nullptr);
  }
  for (const auto& manifest : reading.manifests) {
    if (!manifest.table.contains("package")) continue;
    std::string dir(path::parent(manifest.path));
    auto crate_home = home(dir, manifest.table.contains("workspace"), reading.workspaces);
    reading.crates.push_back({&manifest, std::move(dir), crate_home});
  }

  const auto& crates = reading.crates;
  // The starting selection: packages with no workspace, and members that their workspace's globs
  // list. Excluded packages and unlisted members start out unselected.
  std::vector<bool> selected(crates.size());
  // The keys are views of the `dir` strings inside `crates`, which no longer changes.
  std::unordered_map<std::string_view, std::size_t> crate_at;
  for (std::size_t c = 0; c < crates.size(); ++c) {
    const auto& home = crates[c].home;
    selected[c] = home.is == Home::Is::none ||
                  (home.is == Home::Is::member && reading.workspaces[home.workspace].lists(crates[c].dir));
    crate_at.emplace(crates[c].dir, c);
  }
  // Each package's path dependencies of every kind, in the order of its tables.
  std::vector<std::vector<Dependency>> dependencies;
  dependencies.reserve(crates.size());
  for (const auto& crate : crates) dependencies.push_back(reading.path_dependencies(crate, all_kinds));
  // Packages outside the members globs still belong to the workspace when a
  // member reaches them by path, directly or through other such packages.
  // Each selected package is looked at once, so a long chain costs no more
  // than the dependencies along it.
  std::vector<std::size_t> waiting;
  // Pushed in reverse, so that taking from the back visits the packages in their original order.
  for (std::size_t c = crates.size(); c-- > 0;) {
    if (selected[c]) waiting.push_back(c);
  }
  while (!waiting.empty()) {
    auto c = waiting.back();
    waiting.pop_back();
    // A package that roots a workspace has no member home, so its workspace is found by comparing
    // folders. A package with neither pulls in nothing.
    std::optional<std::size_t> workspace;
    if (crates[c].home.is == Home::Is::member) {
      workspace = crates[c].home.workspace;
    } else {
      auto roots = std::ranges::find(reading.workspaces, crates[c].dir, &Workspace::root);
      if (roots != reading.workspaces.end()) workspace = static_cast<std::size_t>(roots - reading.workspaces.begin());
    }
    if (!workspace) continue;
    for (const auto& dependency : dependencies[c]) {
      auto found = crate_at.find(dependency.dir);
      if (found == crate_at.end() || selected[found->second]) continue;
      // Only packages at home in this same workspace can be pulled in, so a path into an excluded
      // folder or another workspace selects nothing. Marking the package before it is queued keeps
      // cycles from looping.
      if (crates[found->second].home == Home{Home::Is::member, *workspace}) {
        selected[found->second] = true;
        waiting.push_back(found->second);
      }
    }
  }

  Found found;
  // Kept in step with `found.modules`, which can be shorter than `crates` because unselected and
  // nameless packages make no module.
  std::vector<std::size_t> with_module;  // the crate of each module
  std::unordered_map<std::string_view, std::string> module_at;
  for (std::size_t c = 0; c < crates.size(); ++c) {
    if (!selected[c]) continue;
    const auto& crate = crates[c];
    const auto& table = crate.manifest->table;
    const auto* package = table.get("package");
    auto name = package ? text_at(*package, "name") : std::nullopt;
    if (!name) continue;
    bool app = table.contains("bin") || project.has(under_dir(crate.dir, "src/main.rs"));
    found.modules.push_back({
        .id = module_id(crate.dir),
        .name = std::string(*name),
        .dir = crate.dir,
        .build_file = crate.manifest->path,
        .kind = app ? graph::Kind::app : graph::Kind::library,
        .ecosystem = graph::Ecosystem::cargo,
    });
    with_module.push_back(c);
    module_at.emplace(crate.dir, found.modules.back().id);
    for (auto& folder : built_folders(project, table, crate.dir))
      found.built_folders.emplace_back(found.modules.back().id, std::move(folder));
  }

  // Edges need a loop of their own, since a package may depend on one whose module is added later.
  // A dependency whose folder has no module yields no edge.
  for (std::size_t m = 0; m < with_module.size(); ++m) {
    const auto& crate = crates[with_module[m]];
    const auto& id = found.modules[m].id;
    std::vector<std::string_view> lines;
    auto declared = declaration_lines(crate.manifest->text, lines);
    for (const auto& dependency : dependencies[with_module[m]]) {
      auto target = module_at.find(dependency.dir);
      if (dependency.kind == dev_kind && target != module_at.end()) found.test_edges.push_back({id, target->second});
    }
    auto features = feature_names(crate.manifest->table);
    // Allows one edge per pair of packages, however many tables repeat the dependency. The first
    // entry met supplies the edge's optional mark and its place; ordinary tables come before build
    // ones under the same target.
    std::set<std::string_view> reached;
    for (const auto& dependency : dependencies[with_module[m]]) {
      if (dependency.kind == dev_kind) continue;
      auto target = module_at.find(dependency.dir);
      if (target == module_at.end() || !reached.insert(target->second).second) continue;
      found.edges.push_back({id, target->second});
      if (dependency.optional || features.contains(dependency.name)) found.optional_edges.push_back({id, target->second});
      auto line = declared.find(line_key(dependency.kind, dependency.target, dependency.name));
      // The line scan does not see every spelling the parser accepts, for example `dependencies =
      // { x = { path = "x" } }` on one line. The edge is still reported then, only without a
      // place.
      if (line == declared.end()) continue;
      auto text = qv_model::utf8::first(qv_model::utf8::trim(lines[line->second - 1]), place_characters);
      found.places.insert_or_assign(id + ">" + target->second,
                                    graph::Place{crate.manifest->path, line->second, std::string(text)});
    }
  }

  // A package depended on for its library is a library, even with a binary beside it.
  std::unordered_set<std::string_view> depended_on;
  // Filled from `found.edges` alone, so being used just by another package's tests does not turn
  // an app into a library.
  for (const auto& edge : found.edges) depended_on.insert(edge.to);
  for (std::size_t m = 0; m < with_module.size(); ++m) {
    auto& module = found.modules[m];
    const auto& crate = crates[with_module[m]];
    if (module.kind == graph::Kind::app && depended_on.contains(module.id) &&
        (crate.manifest->table.contains("lib") || project.has(under_dir(crate.dir, "src/lib.rs"))))
      module.kind = graph::Kind::library;
  }
  return found;
}

}  // namespace qv_arch::readers::cargo
