#include "qv_arch/readers/dotnet/read.hpp"

#include <malloc.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "code/judge/lower.hpp"
#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/place.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/pattern.hpp"
#include "qv_model/utf8.hpp"
#include "readers/xml.hpp"

namespace qv_arch::readers::dotnet {

namespace {

using code::judge::lower;
using qv_model::pattern::Pattern;
using qv_model::pattern::Search;

struct Patterns {
  Pattern property;    // $(Name); a dotted name or a property function is not one
  Pattern comparison;  // one quoted comparison, the whole condition
  Pattern above;       // GetPathOfFileAbove('name', 'folder'), anywhere in an import
  Pattern and_word;    // where a condition joins comparisons
};

const Patterns* patterns() {
  static const auto compiled = []() -> std::optional<Patterns> {
    auto property = Pattern::compile(R"re(\$\(([A-Za-z_][\w-]*)\))re");
    auto comparison = Pattern::compile(R"re(^\s*'([^']*)'\s*(==|!=)\s*'([^']*)'\s*$)re");
    auto above = Pattern::compile(R"re(GetPathOfFileAbove\(\s*'([^']+)'\s*(?:,\s*'([^']*)'\s*)?\))re");
    auto and_word = Pattern::compile(R"re((?i)\s+and\s+)re");
    if (!property || !comparison || !above || !and_word) return std::nullopt;
    return Patterns{*property, *comparison, *above, *and_word};
  }();
  return compiled ? &*compiled : nullptr;
}

bool found(const Search& search) { return search.outcome == Search::Outcome::found; }

std::optional<std::string_view> group(std::string_view text, const Search& search, std::size_t index) {
  const auto [begin, end] = search.groups.at(index);
  if (begin == std::string_view::npos) return std::nullopt;
  return text.substr(begin, end - begin);
}

bool ascii_equal(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, fold, fold);
}

std::string trimmed(std::string_view text) { return std::string(qv_model::utf8::trim(text)); }

// The pieces of a list written with ";", trimmed, the empty ones dropped.
std::vector<std::string> pieces(std::string_view list) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= list.size();) {
    auto end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    if (auto piece = trimmed(list.substr(start, end - start)); !piece.empty()) out.push_back(std::move(piece));
    start = end + 1;
  }
  return out;
}

struct Document {
  std::string text;
  std::unique_ptr<pugi::xml_document> xml;
};
using Documents = std::map<std::string, Document, std::less<>>;

std::optional<std::string> nearest(const Documents& documents, std::string_view folder, std::string_view name) {
  for (;;) {
    auto candidate = folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
    if (documents.contains(candidate)) return candidate;
    if (folder.empty()) return std::nullopt;
    folder = path::parent(folder);
  }
}

// A path written in a project file, seen from a folder; a leading "/" is the
// project's top, as the built-in folder properties write it.
std::optional<std::string> resolve(std::string_view folder, std::string_view written) {
  std::string text(written);
  std::ranges::replace(text, '\\', '/');
  if (text.find("$(") != std::string::npos) return std::nullopt;
  if (text.starts_with('/')) {
    const auto rest = text.find_first_not_of('/');
    return path::join("", rest == std::string::npos ? std::string_view() : std::string_view(text).substr(rest));
  }
  return path::join(folder, text);
}

// A reference's setting written as an attribute or as a child element.
std::optional<std::string> build_time(pugi::xml_node element, std::string_view name) {
  if (const auto value = xml::attribute(element, name)) return lower(qv_model::utf8::trim(*value));
  const auto child = xml::child(element, name);
  if (!child) return std::nullopt;
  const auto text = xml::text(child);
  if (!text) return std::nullopt;
  return lower(qv_model::utf8::trim(*text));
}

struct Item {
  graph::Place place;
  std::string include;
  std::string dir;
  bool project = false;  // a project reference, else a package reference
};

struct Compile {
  std::string include;
  std::string dir;
  std::vector<std::string> conditions;  // the item group's, then the element's
};

// What MSBuild would make of one project file, as far as the files of the
// project itself tell: Directory.Build.props, the file, Directory.Build.targets
// and everything they import, each file walked once.
class Evaluation {
 public:
  // `steps` is the reading's budget of elements left to walk and `bytes` that of
  // property values, each shared by all of its evaluations.
  Evaluation(std::string path, const Documents& documents, std::size_t& steps, std::size_t& bytes)
      : path_(std::move(path)), documents_(documents), steps_(steps), reading_bytes_(bytes) {
    const auto dir = path::parent(path_);
    set("msbuildprojectdirectory", "/" + std::string(dir));
    set("msbuildprojectname", std::string(stem(path_)));
    if (auto props = nearest(documents_, dir, "Directory.Build.props")) walk(*props);
    walk(path_);
    if (auto targets = nearest(documents_, dir, "Directory.Build.targets")) walk(*targets);
  }

  const std::string& path() const { return path_; }
  // Whether the budget ran out before the walk was done.
  bool cut() const { return cut_; }
  const std::vector<Item>& items() const { return items_; }
  const std::vector<Compile>& compiles() const { return compiles_; }

  std::string property(std::string_view name) const {
    const auto found = properties_.find(std::string(name));
    return found == properties_.end() ? std::string() : found->second;
  }

  // Empty where the expansion would be longer than a property may be.
  std::string expand(std::string_view text, std::string_view dir) const {
    return expanded(text, dir).value_or(std::string());
  }

  // None where the expansion would be longer than a property may be.
  std::optional<std::string> expanded(std::string_view text, std::string_view dir) const {
    const auto* compiled = patterns();
    if (compiled == nullptr) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    const auto add = [&](std::string_view piece) {
      if (out.size() + piece.size() > PROPERTY_LIMIT) return false;
      out.append(piece);
      return true;
    };
    for (const auto& match : compiled->property.find_all(text)) {
      if (!found(match)) break;
      if (!add(text.substr(copied, match.begin - copied))) return std::nullopt;
      const auto name = lower(*group(text, match, 0));
      if (name == "msbuildthisfiledirectory") {
        if (!add(dir.empty() ? std::string("/") : "/" + std::string(dir) + "/")) return std::nullopt;
      } else if (const auto held = properties_.find(name); held != properties_.end()) {
        if (!add(held->second)) return std::nullopt;
      }
      copied = match.end;
    }
    if (!add(text.substr(copied))) return std::nullopt;
    return out;
  }

  // One quoted comparison after expansion; none when the text is not one, or
  // when a side still holds a reference that could not be expanded.
  std::optional<bool> compare(std::string_view condition, std::string_view dir) const {
    const auto* compiled = patterns();
    if (compiled == nullptr) return std::nullopt;
    const auto match = compiled->comparison.find_groups(condition);
    if (!found(match)) return std::nullopt;
    const auto left = expanded(*group(condition, match, 0), dir);
    const auto right = expanded(*group(condition, match, 2), dir);
    if (!left || !right) return std::nullopt;
    if (left->find("$(") != std::string::npos || right->find("$(") != std::string::npos) return std::nullopt;
    const bool equal = ascii_equal(*left, *right);
    return *group(condition, match, 1) == "==" ? equal : !equal;
  }

  // The strict rule of properties: no condition, or one comparison that holds.
  bool holds(pugi::xml_node element, std::string_view dir) const {
    const auto condition = xml::attribute(element, "Condition");
    if (!condition) return true;
    return compare(*condition, dir).value_or(false);
  }

  // The rule of compiled files: every comparison joined by "and" must hold;
  // what the rule cannot read does not make the item fail.
  bool lenient(std::string_view condition, std::string_view dir) const {
    const auto* compiled = patterns();
    if (compiled == nullptr) return true;
    std::size_t start = 0;
    const auto piece_fails = [&](std::size_t end) {
      return compare(qv_model::utf8::trim(condition.substr(start, end - start)), dir) == false;
    };
    for (const auto& joint : compiled->and_word.find_all(condition)) {
      if (!found(joint)) break;
      if (piece_fails(joint.begin)) return false;
      start = joint.end;
    }
    if (piece_fails(condition.size())) return false;
    return true;
  }

 private:
  void walk(const std::string& file) {
    const auto document = documents_.find(file);
    if (document == documents_.end()) return;
    if (!seen_.insert(file).second) return;
    const auto dir = std::string(path::parent(file));
    for (auto child : document->second.xml->document_element().children()) {
      if (child.type() != pugi::node_element) continue;
      if (!spend(1 + static_cast<std::size_t>(std::distance(child.begin(), child.end())))) return;
      const auto name = xml::name(child);
      if (name == "Import") {
        import(child, dir);
      } else if (name == "ImportGroup") {
        for (auto each : child.children())
          if (each.type() == pugi::node_element && xml::name(each) == "Import") import(each, dir);
      } else if (name == "PropertyGroup") {
        if (!holds(child, dir)) continue;
        for (auto property : child.children()) {
          if (property.type() != pugi::node_element || !holds(property, dir)) continue;
          const auto text = xml::text(property);
          set(lower(xml::name(property)), text ? expanded(trimmed(*text), dir) : std::string());
        }
      } else if (name == "ItemGroup") {
        items_in(child, file, document->second.text, dir);
      }
    }
  }

  void items_in(pugi::xml_node group, const std::string& file, std::string_view text, const std::string& dir) {
    for (auto element : group.children()) {
      if (element.type() != pugi::node_element || xml::name(element) != "Compile") continue;
      std::vector<std::string> conditions;
      if (auto condition = xml::attribute(group, "Condition")) conditions.emplace_back(*condition);
      if (auto condition = xml::attribute(element, "Condition")) conditions.emplace_back(*condition);
      for (auto& piece : pieces(xml::attribute(element, "Include").value_or("")))
        compiles_.push_back({std::move(piece), dir, conditions});
    }
    for (auto element : group.children()) {
      if (element.type() != pugi::node_element) continue;
      const auto name = xml::name(element);
      if (name != "ProjectReference" && name != "PackageReference") continue;
      if (build_time(element, "OutputItemType") == "analyzer") continue;
      if (build_time(element, "ReferenceOutputAssembly") == "false") continue;
      auto list = pieces(xml::attribute(element, "Include").value_or(""));
      if (list.empty()) continue;
      auto lines = lines_.try_emplace(file, file, text).first;
      const auto place = lines->second.at(xml::offset(element));
      for (auto& piece : list) items_.push_back({place, std::move(piece), dir, name == "ProjectReference"});
    }
  }

  void import(pugi::xml_node element, const std::string& dir) {
    const auto project = xml::attribute(element, "Project");
    if (!project) return;
    const auto* compiled = patterns();
    if (compiled == nullptr) return;
    const auto above = compiled->above.find_groups(*project);
    if (found(above)) {
      std::string start = dir;
      if (const auto folder = group(*project, above, 1)) {
        auto resolved = resolve(dir, expand(*folder, dir));
        if (!resolved) return;
        start = std::move(*resolved);
      }
      if (auto file = nearest(documents_, start, *group(*project, above, 0))) walk(*file);
      return;
    }
    const auto resolved = resolve(dir, expand(*project, dir));
    if (resolved && documents_.contains(*resolved)) walk(*resolved);
  }

  // A value past a limit is left out, as is the one it would replace.
  void set(std::string name, std::optional<std::string> value) {
    auto entry = properties_.find(name);
    const std::size_t old = entry == properties_.end() ? 0 : entry->second.size();
    const std::size_t size = value ? value->size() : 0;
    reading_bytes_ += old;
    if (!value || bytes_ - old + size > EVALUATION_LIMIT || size > reading_bytes_) {
      if (entry != properties_.end()) {
        bytes_ -= old;
        properties_.erase(entry);
      }
      cut_ = true;
      return;
    }
    reading_bytes_ -= size;
    bytes_ = bytes_ - old + size;
    properties_.insert_or_assign(std::move(name), std::move(*value));
  }

  std::string path_;
  bool spend(std::size_t count) {
    if (count > steps_) {
      steps_ = 0;
      cut_ = true;
      return false;
    }
    steps_ -= count;
    return true;
  }

  const Documents& documents_;
  std::size_t& steps_;
  std::size_t& reading_bytes_;  // left to all the reading's evaluations
  std::size_t bytes_ = 0;       // of this one's values
  bool cut_ = false;
  std::unordered_map<std::string, std::string> properties_;  // by lower-case name
  std::set<std::string, std::less<>> seen_;
  std::vector<Item> items_;
  std::vector<Compile> compiles_;
  std::map<std::string, Lines, std::less<>> lines_;  // per declaring file, so each is counted once
};

bool project_file(std::string_view path) {
  return path.ends_with(".csproj") || path.ends_with(".fsproj") || path.ends_with(".vbproj");
}

bool test_package(std::string_view name) {
  return name == "nunit" || name == "tunit" || name == "microsoft.net.test.sdk" ||
         name == "microsoft.testing.platform" || name.starts_with("xunit") || name.starts_with("mstest") ||
         name.starts_with("fscheck.xunit");
}

bool application_sdk(pugi::xml_node root) {
  std::vector<std::string> candidates;
  if (auto sdk = xml::attribute(root, "Sdk"))
    for (auto& piece : pieces(*sdk)) candidates.push_back(std::move(piece));
  for (auto child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const auto name = xml::name(child);
    if (name == "Import") {
      if (auto sdk = xml::attribute(child, "Sdk")) candidates.emplace_back(*sdk);
    } else if (name == "Sdk") {
      if (auto named = xml::attribute(child, "Name")) candidates.emplace_back(*named);
    }
  }
  return std::ranges::any_of(candidates, [](std::string_view candidate) {
    const auto sdk = lower(qv_model::utf8::trim(candidate.substr(0, candidate.find('/'))));
    return sdk == "microsoft.net.sdk.web" || sdk == "microsoft.net.sdk.worker" ||
           sdk == "microsoft.net.sdk.blazorwebassembly";
  });
}

graph::Kind kind_of(const Evaluation& evaluation, pugi::xml_node root) {
  const auto is_test = lower(evaluation.property("istestproject"));
  if (is_test == "true") return graph::Kind::test;
  if (ascii_equal(evaluation.property("projecttype"), "test")) return graph::Kind::test;
  if (is_test != "false") {
    for (const auto& item : evaluation.items())
      if (!item.project && test_package(lower(evaluation.expand(item.include, item.dir)))) return graph::Kind::test;
  }
  const auto output = lower(evaluation.property("outputtype"));
  if (output == "exe" || output == "winexe") return graph::Kind::app;
  if (!output.empty()) return graph::Kind::library;
  return application_sdk(root) ? graph::Kind::app : graph::Kind::library;
}

// A wildcard include outside the project's own folder: "*" or "**/*" and a
// plain suffix under a base folder; the files it takes, in path order.
void matching(const project::Project& project, std::string_view pattern, std::string_view project_dir,
              std::vector<std::string>& owned) {
  const auto star = pattern.find('*');
  const auto slash = pattern.rfind('/', star);
  const auto base = slash == std::string_view::npos ? std::string_view() : pattern.substr(0, slash);
  const auto rest = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  if (project_dir.empty() || base == project_dir) return;
  if (base.starts_with(project_dir) && base.size() > project_dir.size() && base[project_dir.size()] == '/') return;
  bool recursive = false;
  std::string_view suffix;
  if (rest.starts_with("**/*")) {
    recursive = true;
    suffix = rest.substr(4);
  } else if (rest.starts_with("*") && !rest.starts_with("**")) {
    suffix = rest.substr(1);
  } else {
    return;
  }
  if (suffix.find_first_of("*/") != std::string_view::npos) return;
  for (const auto& file : project.files) {
    if (!file.ends_with(suffix)) continue;
    if (!base.empty() && !(file.size() > base.size() && file.starts_with(base) && file[base.size()] == '/')) continue;
    if (!recursive && path::parent(file) != base) continue;
    owned.push_back(file);
  }
}

// Each folder that holds a project file, with the last of its project files in
// path order: a project that lists thousands of files is not matched against
// every other project once per file.
using ByFolder = std::map<std::string_view, const std::string*, std::less<>>;

ByFolder by_folder(const std::vector<std::string>& projects) {
  ByFolder folders;
  for (const auto& path : projects) folders.insert_or_assign(path::parent(path), &path);
  return folders;
}

// The project whose folder is the longest to hold the file, the file's own
// path and the top among the folders tried.
const std::string* enclosing(const ByFolder& folders, std::string_view file) {
  for (auto folder = file;; folder = path::parent(folder)) {
    if (const auto found = folders.find(folder); found != folders.end()) return found->second;
    if (folder.empty()) return nullptr;
  }
}

// The files a project compiles by name or pattern, each with the project
// whose folder holds it when that is another, then with the compiling one.
void owners(const project::Project& project, const Evaluation& evaluation, const ByFolder& folders, Found& found) {
  const auto project_dir = path::parent(evaluation.path());
  const auto from = module_id(evaluation.path());
  std::vector<std::string> owned;
  for (const auto& compile : evaluation.compiles()) {
    if (!std::ranges::all_of(compile.conditions,
                             [&](const std::string& c) { return evaluation.lenient(c, compile.dir); }))
      continue;
    const auto at = resolve(compile.dir, evaluation.expand(compile.include, compile.dir));
    if (!at) continue;
    if (at->find('*') == std::string::npos) {
      if (project.has(*at)) owned.push_back(*at);
      continue;
    }
    matching(project, *at, project_dir, owned);
  }
  for (const auto& file : owned) {
    if (const auto* holder = enclosing(folders, file); holder != nullptr) {
      auto id = module_id(*holder);
      if (id != from) found.owners.emplace_back(file, std::move(id));
    }
    found.owners.emplace_back(file, from);
  }
}

}  // namespace

bool needs(std::string_view path) {
  return project_file(path) || path.ends_with(".props") || path.ends_with(".targets");
}

std::string module_id(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto folder = slash == std::string_view::npos || slash == 0 ? std::string_view(".") : path.substr(0, slash);
  return "dotnet:" + std::string(folder) + "#" + std::string(path::file_name(path));
}

std::string_view stem(std::string_view path) {
  const auto name = path::file_name(path);
  return name.substr(0, name.rfind('.'));
}

Found read(const project::Project& project) {
  auto found = read_within(project, WALK_BUDGET);
  // A reading cut short may have held and freed much, which would otherwise
  // stay with this thread's heap.
  if (!found.unsure_modules.empty()) ::malloc_trim(0);
  return found;
}

Found read_within(const project::Project& project, std::size_t steps) {
  Documents documents;
  std::vector<std::string> projects;
  for (const auto& path : project.files) {
    if (!needs(path) || skipped(path)) continue;
    auto text = project.text(path);
    if (!text) continue;
    auto xml = xml::parse(*text);
    if (!xml) continue;
    documents.emplace(path, Document{std::move(*text), std::move(xml)});
    if (project_file(path)) projects.push_back(path);
  }
  std::vector<Evaluation> evaluations;
  evaluations.reserve(projects.size());
  std::size_t bytes = READING_LIMIT;
  for (const auto& path : projects) evaluations.emplace_back(path, documents, steps, bytes);

  // A name two projects bear links to neither.
  std::map<std::string, std::optional<std::string>, std::less<>> names;
  for (const auto& evaluation : evaluations) {
    std::set<std::string> own;
    for (auto name : {std::string(stem(evaluation.path())), evaluation.property("assemblyname"),
                      evaluation.property("packageid")}) {
      auto lowered = lower(name);
      if (!lowered.empty()) own.insert(std::move(lowered));
    }
    for (const auto& name : own) {
      auto [entry, added] = names.try_emplace(name, module_id(evaluation.path()));
      if (!added) entry->second.reset();
    }
  }

  const auto folders = by_folder(projects);
  Found found;
  for (const auto& evaluation : evaluations) {
    const auto& path = evaluation.path();
    const auto from = module_id(path);
    found.modules.push_back({
        .id = from,
        .name = std::string(stem(path)),
        .dir = std::string(path::parent(path)),
        .build_file = path,
        .kind = kind_of(evaluation, documents.at(path).xml->document_element()),
        .ecosystem = graph::Ecosystem::dotnet,
    });
    if (evaluation.cut()) found.unsure_modules.push_back(from);
    owners(project, evaluation, folders, found);
    for (const auto& item : evaluation.items()) {
      const auto name = evaluation.expand(item.include, item.dir);
      std::optional<std::string> to;
      if (item.project) {
        const auto target = resolve(path::parent(path), name);
        if (target && project_file(*target) && documents.contains(*target)) to = module_id(*target);
      } else if (const auto named = names.find(lower(name)); named != names.end()) {
        to = named->second;
      }
      if (!to || *to == from) continue;
      if (!found.places.try_emplace(from + ">" + *to, item.place).second) continue;
      found.edges.push_back({from, std::move(*to)});
    }
  }
  return found;
}

}  // namespace qv_arch::readers::dotnet
