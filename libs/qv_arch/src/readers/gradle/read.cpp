#include "qv_arch/readers/gradle/read.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/gradle/scan.hpp"
#include "qv_arch/readers/jvm_named.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/utf8.hpp"
#include "readers/gradle/patterns.hpp"

namespace qv_arch::readers::gradle {

namespace {

bool is_settings(std::string_view path) {
  const auto name = path::file_name(path);
  return name == "settings.gradle" || name == "settings.gradle.kts";
}

bool is_build_script(std::string_view path) {
  const auto name = path::file_name(path);
  return name == "build.gradle" || name == "build.gradle.kts";
}

// Whether the folder holds the other one: the top holds every folder.
bool holds(std::string_view folder, std::string_view inner) {
  return folder.empty() || inner == folder ||
         (inner.starts_with(folder) && inner.size() > folder.size() && inner[folder.size()] == '/');
}

std::string module_id(std::string_view folder) {
  return "gradle:" + (folder.empty() ? std::string(".") : std::string(folder));
}

std::string_view without_colons(std::string_view text) {
  while (text.starts_with(':')) text.remove_prefix(1);
  return text;
}

std::string colons_as_slashes(std::string_view text) {
  std::string out(text);
  std::ranges::replace(out, ':', '/');
  return out;
}

std::string_view last_name(std::string_view folder) { return path::file_name(folder); }

struct Entry {
  std::string folder;
  std::string key;  // the Gradle path, ":" for the root
};

// One settings file's build: its projects and the ways a script names them.
class Build {
 public:
  Build(const project::Project& project, const std::string& settings, const std::vector<std::string>& all_settings)
      : root_(path::parent(settings)) {
    const auto* compiled = patterns();
    const auto text = code(project.text(settings).value_or(""));
    if (compiled != nullptr) {
      read_project_dirs(*compiled, text);
      read_includes(*compiled, text);
    }
    add_script_folders(project, all_settings);
    for (const auto& entry : entries_) accessors_.emplace_back(accessor(entry.key), entry.folder);
    for (const auto& entry : entries_)
      if (entry.key != ":") by_name_[std::string(last_name(entry.folder))].push_back(&entry);
    std::set<std::string, std::less<>> known;
    for (const auto& pair : accessors_) known.insert(pair.first);
    for (const auto& [name, list] : by_name_) {
      if (list.size() != 1 || name.empty()) continue;
      auto extra = accessor(name);
      if (!known.contains(extra)) accessors_.emplace_back(std::move(extra), list.front()->folder);
    }
    for (const auto& entry : entries_) folders_.insert(entry.folder);
  }

  // The name table points into the project list.
  Build(const Build&) = delete;
  Build& operator=(const Build&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }

  std::optional<std::string> resolve(std::string_view target) const {
    if (target.starts_with("projects.")) {
      const auto wanted = target.substr(9);
      const std::pair<std::string, std::string>* best = nullptr;
      for (const auto& pair : accessors_) {
        const auto& name = pair.first;
        const bool fits =
            wanted == name || (wanted.starts_with(name) && wanted.size() > name.size() && wanted[name.size()] == '.');
        if (fits && (best == nullptr || name.size() >= best->first.size())) best = &pair;
      }
      if (best == nullptr) return std::nullopt;
      return best->second;
    }
    const auto bare = without_colons(target);
    std::optional<std::string> candidate;
    if (const auto mapped = project_dirs_.find(":" + std::string(bare)); mapped != project_dirs_.end()) {
      candidate = mapped->second;
    } else {
      candidate = path::join(root_, colons_as_slashes(bare));
    }
    if (candidate && folders_.contains(*candidate)) return candidate;
    const auto colon = target.rfind(':');
    const auto name = colon == std::string_view::npos ? target : target.substr(colon + 1);
    const auto named = by_name_.find(name);
    if (named != by_name_.end() && named->second.size() == 1) return named->second.front()->folder;
    return std::nullopt;
  }

 private:
  void read_project_dirs(const Patterns& compiled, std::string_view text) {
    for (const auto& match : compiled.project_dir.find_all(text)) {
      if (!found(match)) break;
      auto folder = group(text, match, 1);
      while (folder.starts_with("$rootDir/")) folder.remove_prefix(9);
      while (folder.starts_with("${rootDir}/")) folder.remove_prefix(11);
      auto joined = path::join(root_, folder);
      if (!joined) continue;
      project_dirs_.insert_or_assign(":" + std::string(without_colons(group(text, match, 0))), std::move(*joined));
    }
  }

  void read_includes(const Patterns& compiled, std::string_view text) {
    const auto statements = compiled.include.find_all(text);
    for (std::size_t index = 0; index < statements.size(); ++index) {
      const auto& match = statements[index];
      if (!found(match)) break;
      const bool flat = match.groups.at(0).first != std::string_view::npos;
      // A statement ends where the next include begins, so that lines that all
      // end in "," are not each read again by every include above them.
      const auto next = index + 1 < statements.size() && found(statements[index + 1]) ? statements[index + 1].begin
                                                                                       : text.size();
      const auto rest = text.substr(match.end, next - match.end);
      std::string_view arguments;
      const auto first = rest.find_first_not_of(" \t\r\n\f\v");
      if (first != std::string_view::npos && rest[first] == '(') {
        arguments = block(rest.substr(first), '(', ')');
      } else {
        std::size_t end = 0;
        for (;;) {
          auto newline = rest.find('\n', end);
          const auto line_end = newline == std::string_view::npos ? rest.size() : newline;
          const auto line = qv_model::utf8::trim_end(rest.substr(end, line_end - end));
          end = line_end;
          if (line.empty() || !line.ends_with(',') || newline == std::string_view::npos) break;
          end = newline + 1;
        }
        arguments = rest.substr(0, end);
      }
      for (const auto& quoted : compiled.quoted.find_all(arguments)) {
        if (!found(quoted)) break;
        const auto bare = without_colons(group(arguments, quoted, 0));
        auto key = std::string(":").append(bare);
        std::optional<std::string> folder;
        if (const auto mapped = project_dirs_.find(key); mapped != project_dirs_.end()) {
          folder = mapped->second;
        } else {
          folder = path::join(root_, (flat ? "../" : "") + colons_as_slashes(bare));
        }
        if (folder) entries_.push_back({std::move(*folder), std::move(key)});
      }
    }
  }

  void add_script_folders(const project::Project& project, const std::vector<std::string>& all_settings) {
    std::set<std::string, std::less<>> listed;
    for (const auto& entry : entries_) listed.insert(entry.folder);
    std::set<std::string, std::less<>> folders;
    for (const auto& path : project.files) {
      if (!is_build_script(path)) continue;
      const auto folder = path::parent(path);
      if (!holds(root_, folder)) continue;
      std::optional<std::string_view> innermost;
      for (const auto& settings : all_settings) {
        const auto other = path::parent(settings);
        if (holds(other, folder) && (!innermost || other.size() > innermost->size())) innermost = other;
      }
      if (innermost != root_) continue;
      bool build_src = false;
      for (std::size_t start = 0; start <= folder.size();) {
        auto end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        if (folder.substr(start, end - start) == "buildSrc") build_src = true;
        start = end + 1;
      }
      if (build_src) continue;
      if (folder == root_ && !entries_.empty()) continue;
      if (listed.contains(folder)) continue;
      folders.emplace(folder);
    }
    for (const auto& folder : folders) {
      std::string_view relative;
      if (folder != root_) {
        relative = folder;
        if (!root_.empty() && folder.starts_with(root_ + "/")) relative.remove_prefix(root_.size() + 1);
      }
      entries_.push_back({folder, ":" + slashes_as_colons(relative)});
    }
  }

  static std::string slashes_as_colons(std::string_view relative) {
    std::string out(relative);
    std::ranges::replace(out, '/', ':');
    return out;
  }

  std::string root_;
  std::map<std::string, std::string, std::less<>> project_dirs_;  // by Gradle path
  std::vector<Entry> entries_;
  std::vector<std::pair<std::string, std::string>> accessors_;  // (accessor, folder)
  std::map<std::string, std::vector<const Entry*>, std::less<>> by_name_;
  std::set<std::string, std::less<>> folders_;
};

// Whether another settings file lies at or above this one's folder.
bool nested(const std::string& settings, const std::vector<std::string>& all_settings) {
  const auto root = path::parent(settings);
  return std::ranges::any_of(all_settings, [&](const std::string& other) {
    if (other == settings) return false;
    const auto folder = path::parent(other);
    return folder.empty() || folder == root || (root.starts_with(folder) && root.size() > folder.size() &&
                                                root[folder.size()] == '/');
  });
}

bool unsure(const Patterns& compiled, std::string_view script, bool in_nested_build) {
  if (matches(compiled.computed, script)) return true;
  if (!in_nested_build) return false;
  for (const auto& match : compiled.catalog.find_all(script)) {
    if (!found(match)) break;
    if (group(script, match, 0) != "projects") return true;
  }
  return false;
}

}  // namespace

bool needs(std::string_view path) {
  if (is_settings(path) || is_build_script(path)) return true;
  if (path.find("/src/main/") != std::string_view::npos && (path.ends_with(".gradle.kts") || path.ends_with(".gradle")))
    return true;
  return path.find("/resources/META-INF/") != std::string_view::npos && !skipped(path);
}

Found read(const project::Project& project) {
  Found found;
  const auto* compiled = patterns();
  if (compiled == nullptr) return found;
  const auto table = conventions(project);
  std::vector<std::string> all_settings;
  for (const auto& path : project.files)
    if (is_settings(path)) all_settings.push_back(path);

  for (const auto& settings : all_settings) {
    const Build build(project, settings, all_settings);
    const bool in_nested_build = nested(settings, all_settings);
    for (const auto& entry : build.entries()) {
      const auto& folder = entry.folder;
      const auto prefix = folder.empty() ? std::string() : folder + "/";
      std::optional<std::string> script_path;
      if (project.has(prefix + "build.gradle")) {
        script_path = prefix + "build.gradle";
      } else if (project.has(prefix + "build.gradle.kts")) {
        script_path = prefix + "build.gradle.kts";
      }
      const auto script = script_path ? project.text(*script_path).value_or("") : std::string();
      const auto from = module_id(folder);
      if (unsure(*compiled, script, in_nested_build)) found.unsure_modules.push_back(from);

      struct Reference {
        Dependency dependency;
        std::string_view path;
        std::string_view text;
      };
      std::vector<Reference> references;
      for (auto& dependency : dependencies(script))
        references.push_back({std::move(dependency), script_path ? std::string_view(*script_path) : "", script});
      std::set<std::string> taken;
      for (auto& each : applied(script, table, taken))
        references.push_back({std::move(each.dependency), each.script->path, each.script->text});

      for (const auto& reference : references) {
        const auto target = build.resolve(reference.dependency.target);
        if (!target || *target == folder) continue;
        auto to = module_id(*target);
        if (reference.dependency.test) {
          found.test_edges.push_back({from, std::move(to)});
          continue;
        }
        if (reference.dependency.optional) found.optional_edges.push_back({from, to});
        if (reference.dependency.api) found.api_edges.push_back({from, to});
        const auto key = from + ">" + to;
        if (!found.places.contains(key))
          found.places.emplace(key, place(reference.path, reference.text, reference.dependency.line));
        found.edges.push_back({from, std::move(to)});
      }

      std::string name(without_colons(entry.key));
      if (const auto colon = name.rfind(':'); colon != std::string::npos) name = name.substr(colon + 1);
      if (name.empty()) name = std::string(last_name(folder));
      if (name.empty()) name = "(root)";
      found.modules.push_back({
          .id = from,
          .name = std::move(name),
          .dir = folder,
          .build_file = script_path.value_or(settings),
          .kind = applies_app(code(script)) ? graph::Kind::app : graph::Kind::library,
          .ecosystem = graph::Ecosystem::gradle,
      });
    }
  }
  if (!found.modules.empty()) found.named_classes = jvm_named::named(project);
  return found;
}

}  // namespace qv_arch::readers::gradle
