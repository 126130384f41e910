/*
 * Builds the module graph of a project and settles which module owns which source file. graph
 * merges what the build readers found, falls back to plain folders when they found no module, and
 * then runs passes over the graph that give files to modules and keep facts about dependencies.
 * The passes depend on their order, since later ones read the owners, unbuilt files and folderless
 * modules that earlier ones stored. They share one list of source files from sources_of, and they
 * look up owners by folder through FolderOwners.
 */
#include "qv_arch/graph/assemble.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "qv_arch/code/languages.hpp"
#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/aside_dir.hpp"
#include "qv_arch/readers/folders.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_arch/readers/table.hpp"

namespace qv_arch::graph {

using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// `module_of` asked once per run of files of one folder: a file that no build
// file names, and that is not unbuilt, is owned by its folder alone. Valid
// while the graph is unchanged.
class FolderOwners {
 public:
  explicit FolderOwners(const Graph& graph) : graph_(graph) {}

  const Module* of(std::string_view path) {
    // Files with an answer of their own are looked up one by one and leave the remembered folder
    // as it is.
    if (graph_.owners.contains(path) || graph_.unbuilt.contains(path)) return graph_.module_of(path);
    auto folder = path::parent(path);
    // known_ tells "nothing asked yet" from the top folder, whose name is empty like a fresh
    // folder_.
    if (!known_ || folder != folder_) {
      folder_ = folder;
      owner_ = graph_.module_of(path);
      known_ = true;
    }
    return owner_;
  }

 private:
  const Graph& graph_;
  bool known_ = false;
  // A view of a path given to an earlier call, so the callers' paths must outlive the use of this
  // object.
  std::string_view folder_;
  const Module* owner_ = nullptr;
};

}  // namespace

std::vector<Source> sources_of(const project::Project& project) {
  std::vector<Source> sources;
  // Left-out folders depend on the folders and the language alone, so one
  // answer serves a folder's files of one language.
  std::string_view last_folder;
  std::size_t last_language = 0;
  bool last_skipped = false, asked = false;
  for (const auto& file : project.files) {
    auto index = code::code_index(file);
    if (!index) continue;
    const auto& language = code::CODE_LANGUAGES[*index];
    // Tested per file, ahead of the remembered folder answer, because it depends on the file's
    // name.
    if (std::ranges::any_of(language.excluded_endings, [&](auto ending) { return file.ends_with(ending); })) continue;
    auto folder = path::parent(file);
    // Holds as long as folder and language repeat. A folder that mixes languages asks again at
    // each change, which costs time but does not change the result.
    if (!asked || folder != last_folder || *index != last_language) {
      last_folder = folder;
      last_language = *index;
      last_skipped = readers::skipped(file);
      asked = true;
    }
    if (last_skipped) continue;
    // Without a dot the search gives the largest index, which wraps to 0 here and makes the whole
    // path the extension.
    auto extension = file.substr(file.rfind('.') + 1);
    bool header = std::ranges::find(language.header_extensions, extension) != language.header_extensions.end();
    sources.push_back({.path = file, .label = language.ecosystem, .language = language.name, .header = header});
  }
  return sources;
}

// The pairs keep the order of `sources`, and a file that no module owns gets none.
Pairs sources_with_modules(const Graph& graph, std::span<const Source> sources) {
  Pairs owned;
  FolderOwners owners(graph);
  for (const auto& source : sources)
    if (const Module* owner = owners.of(source.path)) owned.emplace_back(source.path, owner->id);
  return owned;
}

Pairs sources_with_modules(const Graph& graph, const project::Project& project) {
  return sources_with_modules(graph, sources_of(project));
}

Texts modules_with_c_sources(const Graph& graph, std::span<const Source> sources) {
  Texts ids;
  FolderOwners owners(graph);
  for (const auto& source : sources) {
    // Headers do not count: a module that holds nothing but headers is not taken for one with C
    // code. own_loose_code uses this to pass over headers in the folders of other languages.
    if (source.header || source.label != "C and C++") continue;
    if (const Module* owner = owners.of(source.path)) ids.insert(owner->id);
  }
  return ids;
}

Texts modules_with_c_sources(const Graph& graph, const project::Project& project) {
  return modules_with_c_sources(graph, sources_of(project));
}

Texts build_file_names(std::span<const Module> modules) {
  Texts names;
  // A module whose build file is itself a source file gives no name, or source files of that name
  // elsewhere would mark build roots.
  for (const auto& module : modules)
    if (!code::is_source(module.build_file)) names.emplace(path::file_name(module.build_file));
  return names;
}

}  // namespace qv_arch::graph

namespace qv_arch::readers {

namespace {

using graph::Ecosystem;
using graph::Graph;
using graph::Kind;
using graph::Module;
using graph::Texts;
using project::Project;
using Pairs = std::vector<std::pair<std::string, std::string>>;

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  // The elements are moved out, so `from` must not be read afterwards.
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Lists are joined in the order of the readers, and duplicates stay. A field of Found without a
// line here is lost with the reader's result, so a new field needs one.
void merge(Found& merged, Found found) {
  append(merged.modules, found.modules);
  append(merged.edges, found.edges);
  append(merged.owners, found.owners);
  append(merged.test_edges, found.test_edges);
  append(merged.include_dirs, found.include_dirs);
  append(merged.module_tags, found.module_tags);
  append(merged.build_file_owners, found.build_file_owners);
  append(merged.names, found.names);
  append(merged.entries, found.entries);
  append(merged.optional_edges, found.optional_edges);
  append(merged.built_folders, found.built_folders);
  append(merged.exempt_targets, found.exempt_targets);
  append(merged.unchecked_users, found.unchecked_users);
  append(merged.settled_kinds, found.settled_kinds);
  append(merged.exempt_edges, found.exempt_edges);
  append(merged.named_classes, found.named_classes);
  append(merged.public_include_dirs, found.public_include_dirs);
  append(merged.bare_interfaces, found.bare_interfaces);
  append(merged.definers, found.definers);
  append(merged.api_edges, found.api_edges);
  append(merged.unsure_modules, found.unsure_modules);
  append(merged.data_files, found.data_files);
  append(merged.ambiguous, found.ambiguous);
  append(merged.read_in_part, found.read_in_part);
  // A later reader's place of one key replaces an earlier reader's.
  for (auto& [key, place] : found.places) merged.places.insert_or_assign(key, std::move(place));
}

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A name a build file never filled in: "@NAME@" from a configure step, or "%{...}".
bool placeholder(std::string_view name) {
  if (name.find("%{") != std::string_view::npos) return true;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto at = name.find('@', start);
    parts.push_back(name.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (parts.size() <= 2) return false;
  // Just the parts between two "@" can be a name to fill in. "lib@NAME@" splits into "lib", "NAME"
  // and an empty end, and is a placeholder; "@scope/x@1" is not, as "scope/x" holds a slash, and
  // "a@b" has no middle part.
  return std::any_of(parts.begin() + 1, parts.end() - 1,
                     [](std::string_view part) { return !part.empty() && std::ranges::all_of(part, word_byte); });
}

void drop_placeholders(Found& found) {
  Texts gone;
  for (const auto& module : found.modules)
    if (placeholder(module.name)) gone.insert(module.id);
  if (gone.empty()) return;
  std::erase_if(found.modules, [&](const Module& module) { return gone.contains(module.id); });
  // The edges go with their modules, or they would name ids that the graph does not hold.
  std::erase_if(found.edges,
                [&](const graph::Edge& edge) { return gone.contains(edge.from) || gone.contains(edge.to); });
}

std::string lower(std::string_view text) {
  std::string result(text);
  // Lowers ASCII letters alone; other bytes, such as those of UTF-8 letters, stay as they are.
  for (auto& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// The folder stays in the result: "src/a.cpp" gives "src/a", so a header matches a source of the
// same folder and not one of the same name elsewhere.
std::string_view stem(std::string_view path) {
  auto dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(0, dot);
}

bool inside(std::string_view folder, std::string_view path) {
  // "src" holds "src/a.c", but neither "src2/a.c" nor "src" itself. For an empty folder a relative
  // path gives false, so callers treat the top folder as a case of its own.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Whether a folder of the path is hidden, as .github is: such folders hold a
// project's tooling, not modules of it.
bool in_hidden_folder(std::string_view path) {
  for (auto folder = path::parent(path); !folder.empty(); folder = path::parent(folder))
    if (path::file_name(folder).starts_with('.')) return true;
  return false;
}

void folder_kinds(std::vector<Module>& modules, const std::vector<std::string>& settled) {
  Texts settled_ids(settled.begin(), settled.end());
  for (auto& module : modules) {
    auto aside = aside_dir(module.dir);
    // The folder's kind replaces the one the reader gave, except for modules whose kind a reader
    // reported as settled.
    if (aside && !settled_ids.contains(module.id)) module.kind = *aside;
  }
}

void attach_places(Graph& graph, Found& found) {
  for (const auto& edge : graph.edges) {
    auto key = edge.from + ">" + edge.to;
    // The declared place is moved out and its entry erased. A second edge between the same modules
    // then takes the other branch, where emplace leaves the place already stored.
    if (auto declared = found.places.find(key); declared != found.places.end()) {
      graph.places.emplace(key, std::move(declared->second));
      found.places.erase(declared);
    } else if (const Module* from = graph.module(edge.from)) {
      graph.places.emplace(key, graph::Place{.path = from->build_file});
    }
  }
}

void own_headers_beside_sources(Graph& graph, std::span<const graph::Source> sources) {
  std::map<std::string, std::string, std::less<>> by_stem;
  // When "a.c" and "a.cpp" of one folder have different owners, the one that comes later in the
  // walk decides for the header "a.h".
  for (const auto& [file, id] : graph.owners)
    if (code::is_source(file) && !code::is_header(file)) by_stem.insert_or_assign(std::string(stem(file)), id);
  if (by_stem.empty()) return;
  Pairs pairs;
  for (const auto& source : sources) {
    // A header with an owner keeps it, so what a build file lists goes before what the name
    // suggests.
    if (!source.header || graph.owners.contains(source.path)) continue;
    if (auto beside = by_stem.find(stem(source.path)); beside != by_stem.end())
      pairs.emplace_back(source.path, beside->second);
  }
  graph.own_files(pairs);
}

void mark_build_roots(Graph& graph, const Project& project) {
  auto names = graph::build_file_names(graph.modules);
  // Extensions of build files named after their module: two of one extension
  // make every file of it a build of its own (one project file per folder).
  std::map<std::string, int, std::less<>> named_after_module;
  for (const auto& candidate : graph.modules) {
    const Module* module = &candidate;
    if (code::is_source(module->build_file)) continue;
    auto name = path::file_name(module->build_file);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    auto base = name.substr(0, dot);
    // For example "App/App.proj" for a module in "App": one such file proves nothing, but a second
    // one makes the extension "proj" a sign of a build.
    if (base == module->name || base == path::file_name(module->dir))
      ++named_after_module[std::string(name.substr(dot + 1))];
  }
  Texts roots;
  for (const auto& file : project.files) {
    auto name = path::file_name(file);
    // A file that shares its name with some module's build file marks its folder, even if no
    // reader made a module of that folder.
    bool root = names.contains(name);
    if (!root) {
      if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
        auto count = named_after_module.find(name.substr(dot + 1));
        root = count != named_after_module.end() && count->second > 1;
      }
    }
    if (root) roots.emplace(path::parent(file));
  }
  graph.set_build_roots(std::move(roots));
}

void own_include_folders(Graph& graph, const Project& project, const Found& found) {
  Pairs pairs;
  for (const auto& [id, folder] : found.include_dirs) {
    const Module* claimer = graph.module(id);
    if (folder.empty() || !claimer) continue;
    // An include folder above the module's own folder is too wide to claim, as it may hold much
    // that is not the module's.
    if (inside(folder, claimer->dir)) continue;
    // The same goes for a folder at or above that of another module. Modules made of plain folders
    // do not stand in the way.
    bool taken = std::ranges::any_of(graph.modules, [&](const Module& other) {
      return other.id != id && other.ecosystem != Ecosystem::folders &&
             (other.dir == folder || inside(folder, other.dir));
    });
    if (taken) continue;
    // Just headers that no module owns yet, be it by a list or by folder, go to the claimer.
    for (const auto& file : project.under(folder))
      if (code::is_header(file) && !graph.module_of(file)) pairs.emplace_back(file, id);
  }
  graph.own_files(pairs);
}

// A C or C++ target lists the files it compiles: a source of its language that
// none lists is no target's, whichever target's folder holds it. A target
// whose list could not be read (it lists nothing) keeps its folder's files.
void leave_out_unbuilt(Graph& graph, std::span<const graph::Source> sources) {
  Texts listing;
  for (const auto& [file, id] : graph.owners) listing.insert(id);
  auto labels = languages_by_ecosystem();
  Texts unbuilt;
  graph::FolderOwners owners(graph);
  for (const auto& source : sources) {
    if (source.header || graph.owners.contains(source.path)) continue;
    const Module* owner = owners.of(source.path);
    if (!owner || (owner->ecosystem != Ecosystem::cmake && owner->ecosystem != Ecosystem::qmake)) continue;
    // `listing` holds the modules that own at least one file by name, so a target without a
    // readable list is passed over here. Files of another language are left to own_loose_code.
    if (!listing.contains(owner->id) || labels[owner->ecosystem] != source.label) continue;
    unbuilt.emplace(source.path);
  }
  // A header no target lists goes with the sources beside it: in a folder
  // whose sources no target compiles, and where no target lists a file, it is
  // no target's either.
  Texts listed_folders, unbuilt_folders;
  for (const auto& [file, id] : graph.owners) listed_folders.emplace(path::parent(file));
  for (const auto& file : unbuilt) unbuilt_folders.emplace(path::parent(file));
  Texts headers;
  for (const auto& source : sources) {
    if (!source.header || graph.owners.contains(source.path)) continue;
    const auto folder = path::parent(source.path);
    // Both conditions are needed: with one listed file in the folder, its headers may belong to
    // the target that compiles that file.
    if (!unbuilt_folders.contains(folder) || listed_folders.contains(folder)) continue;
    const Module* owner = owners.of(source.path);
    if (owner && labels[owner->ecosystem] == source.label) headers.emplace(source.path);
  }
  unbuilt.merge(headers);
  // Stored at the very end, because `owners` gives answers that hold for an unchanged graph and
  // reads this set itself.
  graph.unbuilt = std::move(unbuilt);
}

// A group of loose or foreign files: its folder, and the language it was cut by
// when its files sit directly in that folder.
using GroupKey = std::pair<std::string, std::optional<std::string>>;

struct Group {
  std::vector<const graph::Source*> files;
  // True as soon as one file lies in the folder of a module of another language.
  bool foreign = false;
};

// Gathers the source files that no module of their language owns into new modules of the
// plain-folder kind. Each file gets an anchor, the folder its group hangs below, and the first
// folder under the anchor names the group.
void own_loose_code(Graph& graph, std::span<const graph::Source> sources, const Found& found) {
  auto labels = languages_by_ecosystem();
  auto label_of = [&](Ecosystem ecosystem) -> std::string_view {
    auto found = labels.find(ecosystem);
    return found == labels.end() ? std::string_view() : found->second;
  };
  Texts module_folders;
  for (const auto& module : graph.modules) {
    if (module.ecosystem == Ecosystem::folders) continue;
    // The folders above a module go in as well, so that the climb from a loose file stops at the
    // nearest folder that has a module somewhere below it.
    for (std::string_view folder = module.dir; !folder.empty(); folder = path::parent(folder))
      module_folders.emplace(folder);
  }
  auto c_owners = graph::modules_with_c_sources(graph, sources);

  std::map<std::string, std::vector<std::string_view>, std::less<>> built;
  for (const auto& [id, folder] : found.built_folders) built[id].push_back(folder);
  // Code of another language that a module's build compiles into it is the module's own.
  auto built_into = [&](const Module& owner, std::string_view file) {
    auto folders = built.find(owner.id);
    return folders != built.end() &&
           std::ranges::any_of(folders->second, [&](std::string_view folder) { return inside(folder, file); });
  };

  std::map<GroupKey, Group> groups;
  graph::FolderOwners owners(graph);
  for (const auto& source : sources) {
    auto file = source.path;
    if (in_hidden_folder(file)) continue;
    auto label = source.label;
    std::string anchor;
    bool foreign = false;
    if (const Module* owner = owners.of(file)) {
      // Headers count as code of this owner's folder just where the owner compiles C or C++
      // sources.
      if (source.header && !c_owners.contains(owner->id)) continue;
      // The file is in place already: its owner builds this language, or is a plain folder that
      // takes code as it comes.
      if (owner->ecosystem == Ecosystem::folders || label_of(owner->ecosystem) == label) continue;
      if (built_into(*owner, file)) continue;
      foreign = true;
      anchor = owner->dir;
    } else {
      if (graph.apart(file) || graph.unbuilt.contains(file)) continue;
      // With a module in "libs/core", the file "libs/tools/x/a.py" climbs past "libs/tools" to the
      // anchor "libs". If nothing matches, the anchor stays empty, which stands for the top.
      for (std::string_view folder = path::parent(file); !folder.empty(); folder = path::parent(folder)) {
        if (module_folders.contains(folder)) {
          anchor = folder;
          break;
        }
      }
    }
    std::string_view relative = file;
    if (!anchor.empty() && inside(anchor, file)) relative.remove_prefix(anchor.size() + 1);
    GroupKey key;
    // With the anchor "libs", "libs/tools/x/a.py" falls into the group "libs/tools". "libs/run.py"
    // sits directly in the anchor, so it is keyed by "libs" and its language label, apart from
    // files of other labels there.
    if (auto slash = relative.find('/'); slash != std::string_view::npos) {
      auto first = relative.substr(0, slash);
      key.first = anchor.empty() ? std::string(first) : anchor + "/" + std::string(first);
    } else {
      key = GroupKey{anchor, std::string(label)};
    }
    auto& group = groups[key];
    group.files.push_back(&source);
    group.foreign = group.foreign || foreign;
  }

  std::vector<Module> made;
  Pairs pairs;
  Texts listing_only;
  for (const auto& [key, group] : groups) {
    const auto& [folder, key_label] = key;
    // Such a group must not own its folder, which is another module's or is shared with other
    // groups; it owns just the files listed for it.
    bool lists_only = group.foreign || key_label.has_value();
    // The value of a field when all files of the group agree on it, else nothing. A group has at
    // least one file, as it is made when its first file is added.
    auto shared = [&](auto field) -> std::optional<std::string_view> {
      std::string_view first = field(*group.files.front());
      for (const auto* file : group.files)
        if (field(*file) != first) return std::nullopt;
      return first;
    };
    auto one_label = shared([](const graph::Source& file) { return file.label; });
    std::optional<std::string_view> name_label = key_label;
    if (!name_label && lists_only) name_label = one_label;
    std::string base = folder.empty() ? "top" : std::string(path::file_name(folder));
    std::string name = base;
    if (name_label) {
      // The name of the language is used when the files share one, and the wider label when they
      // do not: files directly in "libs" give "libs (...)" with one or the other.
      auto one_language = shared([](const graph::Source& file) { return file.language; });
      name += " (" + std::string(one_language ? *one_language : *name_label) + ")";
    }
    // The label is part of the id because several groups can sit in one folder; without it their
    // ids would clash.
    std::string id = key_label ? "folders:" + folder + "#" + *key_label : "folders:" + (folder.empty() ? "." : folder);
    made.push_back({.id = id,
                    .name = std::move(name),
                    .dir = folder,
                    .build_file = folder,
                    .kind = aside_dir(folder).value_or(Kind::library),
                    .ecosystem = Ecosystem::folders});
    for (const auto* file : group.files) pairs.emplace_back(file->path, id);
    if (lists_only) listing_only.insert(id);
  }
  // The modules go in ahead of the pairs, so that own_files names ids the graph holds.
  graph.add_modules(std::move(made));
  graph.own_files(pairs);
  graph.folderless.merge(listing_only);
}

void own_build_files(Graph& graph, const Found& found) {
  Pairs pairs;
  for (const auto& id : found.build_file_owners)
    if (const Module* module = graph.module(id)) pairs.emplace_back(module->build_file, id);
  graph.own_files(pairs);
  // These modules own their build file and no folder around it, which also keeps them out of the
  // sharing in list_files.
  graph.folderless.insert(found.build_file_owners.begin(), found.build_file_owners.end());
}

void keep_test_edges(Graph& graph, const Found& found) {
  for (const auto& edge : found.test_edges)
    if (edge.from != edge.to && graph.module(edge.from) && graph.module(edge.to))
      graph.also_declared.emplace(edge.from, edge.to);
}

// For a module that owns no source file itself, finds the module that holds its code. The owners
// of its listed files are counted first, and its include folders are asked just when that gave
// nothing.
void map_code_of(Graph& graph, std::span<const graph::Source> sources, const Found& found) {
  if (found.owners.empty() && found.include_dirs.empty()) return;
  auto owned = graph::sources_with_modules(graph, sources);  // in path order
  std::map<std::string_view, std::string_view, std::less<>> owner_of;
  // The keys and values are views into `owned`, which therefore must stay unchanged until the end.
  for (const auto& [file, id] : owned) owner_of.emplace(file, id);
  Texts with_code;
  for (const auto& [file, id] : owned) with_code.insert(id);

  std::map<std::string, std::map<std::string, std::size_t>, std::less<>> counts;
  const auto listed = found.owners.size();
  for (const auto& [file, id] : found.owners) {
    if (with_code.contains(id)) continue;
    const Module* module = graph.module(id);
    auto owner = owner_of.find(file);
    if (!module || owner == owner_of.end()) continue;
    bool in_folder = module->dir.empty() || inside(module->dir, file);
    // A file inside the module's own folder counts as much as the whole list: with 4 listed files,
    // one inside gives 4 and three outside give 3, so the inside wins.
    counts[id][std::string(owner->second)] += in_folder ? listed : 1;
  }
  Texts counted;
  // Noted before the include folders are counted. Testing `counts` directly would let the first
  // folder of a module shut out its second.
  for (const auto& [id, by_owner] : counts) counted.insert(id);
  for (const auto& [id, folder] : found.include_dirs) {
    if (with_code.contains(id) || counted.contains(id) || !graph.module(id)) continue;
    auto prefix = folder + "/";
    // The paths are sorted, so the files of a folder lie in one run, which starts at the first
    // path not below "folder/" and ends at the first without that prefix.
    auto first = folder.empty() ? owner_of.begin() : owner_of.lower_bound(prefix);
    for (auto at = first; at != owner_of.end() && (folder.empty() || at->first.starts_with(prefix)); ++at)
      ++counts[id][std::string(at->second)];
  }
  for (const auto& [id, by_owner] : counts) {
    // Walked in id order, so that on a tie the owner whose id sorts last stays.
    const std::pair<const std::string, std::size_t>* best = nullptr;
    for (const auto& entry : by_owner)
      if (!best || entry.second >= best->second) best = &entry;
    if (best) graph.code_of.emplace(id, best->first);
  }
}

void keep_dependency_facts(Graph& graph, Found& found) {
  for (const auto& [id, folder] : found.include_dirs) graph.include_dirs[id].insert(folder);
  // When a folder is named twice, the later reader's name stays.
  for (auto& [folder, name] : found.names) graph.names.insert_or_assign(folder, std::move(name));
  for (auto& entry : found.entries) graph.entries[{entry.folder, entry.export_name}].push_back(std::move(entry.file));
  for (const auto& edge : found.optional_edges) graph.for_dependents.emplace(edge.from, edge.to);
  graph.never_unused.insert(found.exempt_targets.begin(), found.exempt_targets.end());
  graph.unjudged.insert(found.unchecked_users.begin(), found.unchecked_users.end());
  for (const auto& edge : found.exempt_edges) graph.not_for_code.emplace(edge.from, edge.to);
  for (const auto& [file, name] : found.named_classes)
    if (const Module* owner = graph.module_of(file)) graph.named_in_files[owner->id].insert(name);
  for (const auto& [id, text] : found.module_tags) graph.module_tags[id].insert(text);
  for (auto& ambiguity : found.ambiguous)
    if (graph.module(ambiguity.from)) graph.ambiguous.push_back(std::move(ambiguity));
  for (auto& part : found.read_in_part) {
    // Modules that are no longer in the graph are taken off the note, but the note itself stays,
    // even with an empty list.
    std::erase_if(part.modules, [&](const std::string& id) { return !graph.module(id); });
    graph.read_in_part.push_back(std::move(part));
  }
}

void list_files(Graph& graph, std::span<const graph::Source> sources, const Found& found) {
  // A file can be compiled by several modules, so the ids form a set, unlike the single owner in
  // `owners`.
  for (const auto& [file, id] : found.owners) graph.listed_by[file].insert(id);
  std::map<std::string_view, Texts, std::less<>> by_stem;
  for (const auto& [file, ids] : graph.listed_by)
    if (code::is_source(file) && !code::is_header(file)) by_stem[stem(file)].insert(ids.begin(), ids.end());
  // Modules of one folder and ecosystem, which share every file of the folder.
  std::map<std::pair<std::string_view, Ecosystem>, Texts> sharing;
  for (const auto& module : graph.modules)
    if (!graph.folderless.contains(module.id)) sharing[{module.dir, module.ecosystem}].insert(module.id);

  // A module alone in its folder shares nothing with others.
  std::erase_if(sharing, [](const auto& entry) { return entry.second.size() < 2; });
  // Only a header beside a listed source, or a file of a folder that several
  // modules share, gets a listing here; without either the walk finds nothing.
  if (by_stem.empty() && sharing.empty()) return;

  // Gathered first and stored after the loop, as `owners` counts on an unchanged graph and
  // `by_stem` holds views of the paths in listed_by.
  std::vector<std::pair<std::string, Texts>> added;
  graph::FolderOwners owners(graph);
  for (const auto& [file, label, language, header] : sources) {
    if (graph.listed_by.contains(file)) continue;
    if (header) {
      if (auto beside = by_stem.find(stem(file)); beside != by_stem.end()) {
        // The header takes over the listing of the source beside it: if two modules compile
        // "src/a.cpp", both are noted for "src/a.h".
        added.emplace_back(file, beside->second);
        continue;
      }
    }
    const Module* owner = owners.of(file);
    if (!owner) continue;
    auto together = sharing.find({owner->dir, owner->ecosystem});
    if (together != sharing.end()) added.emplace_back(file, together->second);
  }
  for (auto& [file, ids] : added) graph.listed_by.emplace(std::move(file), std::move(ids));
}

}  // namespace

// When several build systems describe code of one language, keeps the one with the most modules
// and drops from the others what it describes too. Modules that it does not know stay, whatever
// their build system.
std::vector<Module> one_build_per_language(std::vector<Module> modules) {
  std::map<Ecosystem, std::size_t> counts;
  for (const auto& module : modules) ++counts[module.ecosystem];
  std::map<std::string_view, Ecosystem, std::less<>> chosen;
  for (const auto& [ecosystem, count] : counts) {
    auto text = label(ecosystem);
    if (!text) continue;  // "folders"
    auto [at, first] = chosen.emplace(*text, ecosystem);
    // The count must be strictly greater, so on a tie the ecosystem that comes first in the enum's
    // order stays.
    if (!first && count > counts.at(at->second)) at->second = ecosystem;
  }
  auto is_chosen = [&](Ecosystem ecosystem) {
    auto text = label(ecosystem);
    return !text || chosen.at(*text) == ecosystem;
  };
  std::set<std::pair<std::string_view, std::string>> described;
  for (const auto& module : modules) {
    if (module.ecosystem == Ecosystem::folders || !is_chosen(module.ecosystem)) continue;
    auto text = *label(module.ecosystem);
    // A module counts as described by its folder or by its name without regard to case; one of the
    // two is enough to drop the other build's module.
    described.emplace(text, module.dir);
    described.emplace(text, lower(module.name));
  }
  std::erase_if(modules, [&](const Module& module) {
    if (is_chosen(module.ecosystem)) return false;
    auto text = *label(module.ecosystem);
    return described.contains({text, module.dir}) || described.contains({text, lower(module.name)});
  });
  return modules;
}

Graph graph(const Project& project) {
  std::vector<Read> table;
  for (const auto& reader : BUILD_READERS) table.emplace_back(reader.read);
  return graph(project, table);
}

// Runs the passes in the one order they allow. Readers come in order of rank, as a later one
// replaces an earlier one's place for the same edge.
Graph graph(const Project& project, std::span<const Read> readers) {
  Found found;
  for (const auto& read : readers) merge(found, read(project));
  // Replaces everything the readers gathered, not just the empty list of modules, so facts found
  // without a module do not live on.
  if (found.modules.empty()) found = folders::read(project);
  drop_placeholders(found);
  // The modules are moved out of `found`, and the edges after them; the passes below may use its
  // other lists but not these two.
  auto modules = one_build_per_language(std::move(found.modules));
  folder_kinds(modules, found.settled_kinds);

  auto result = Graph::new_(std::move(modules), std::move(found.edges));
  attach_places(result, found);
  // The listed files must have owners before the next pass, which looks for headers beside them.
  result.own_files(found.owners);
  const auto sources = [&] {
    auto all = graph::sources_of(project);
    const Texts data(found.data_files.begin(), found.data_files.end());
    // Files that a reader reported as data are taken out once here, so no later pass sees them as
    // code.
    std::erase_if(all, [&](const graph::Source& source) { return data.contains(source.path); });
    return all;
  }();
  own_headers_beside_sources(result, sources);
  mark_build_roots(result, project);
  own_include_folders(result, project, found);
  // Has to run before own_loose_code, which would otherwise gather the files that no target
  // compiles into folder modules.
  leave_out_unbuilt(result, sources);
  own_loose_code(result, sources, found);
  own_build_files(result, found);
  keep_test_edges(result, found);
  // Comes after own_loose_code, so that code gathered into folder modules can be found as the code
  // of another module.
  map_code_of(result, sources, found);
  keep_dependency_facts(result, found);
  // Comes last among the passes because it reads the folderless modules that own_loose_code and
  // own_build_files noted.
  list_files(result, sources, found);
  return result;
}

}  // namespace qv_arch::readers
