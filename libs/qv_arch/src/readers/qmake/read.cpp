/*
 * Turns a project's qmake files into modules and the dependency edges between them. Each ".pro"
 * file that passes the filters is evaluated, and those that build an application or library become
 * candidates, which an index then makes findable by name, folder and file. Edges come from three
 * passes: the module's own variables, the features that use other features, and the "depends"
 * settings of SUBDIRS projects. The index and the candidates hold plain pointers into vectors
 * local to the reading, so each vector must be complete before the next stage starts, and the
 * modules are moved out only at the end.
 */
#include "qv_arch/readers/qmake/read.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "code/judge/lower.hpp"
#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/qmake/eval.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/pattern.hpp"
#include "qv_model/utf8.hpp"
#include "readers/qmake/patterns.hpp"

namespace qv_arch::readers::qmake {

using eval::Evaluated;
using eval::known;
using eval::Place;
using graph::Kind;
using graph::Module;
using qv_model::pattern::Pattern;
using qv_model::pattern::Search;

namespace {

// Only the outcome "found" counts; any other result of the search reads as no match.
bool found_in(const Pattern& pattern, std::string_view text) {
  return pattern.find(text).outcome == Search::Outcome::found;
}

// Whether a ".pro" file's text is a qmake project, not a wizard's template.
bool qmake(std::string_view text) {
  if (text.find("%{") != std::string_view::npos) return false;
  bool statement = false;
  // The bound includes text.size() so that a last line without a line break is still examined;
  // setting pos to size + 1 is what ends the loop.
  for (std::size_t pos = 0; pos <= text.size();) {
    const auto end = text.find('\n', pos);
    auto line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    // The scan goes on after a statement has been found, because an "@if" on any later line still
    // rules the file out.
    if (qv_model::utf8::trim(line).starts_with("@if")) return false;
    // The line is cut at the first "#", so an assignment that is commented out does not make the
    // file a project.
    if (!statement && found_in(patterns().statement, line.substr(0, line.find('#')))) statement = true;
  }
  return statement;
}

std::string_view last_part(std::string_view dir) { return path::file_name(dir); }

// Counts the leading folders two paths have in common, comparing whole parts: "src/libs/a" and
// "src/libs/b" give 2, while "src" and "srcs" give 0.
std::size_t shared(std::string_view a, std::string_view b) {
  std::size_t count = 0;
  for (;;) {
    const auto a_end = a.find('/');
    const auto b_end = b.find('/');
    if (a.substr(0, a_end) != b.substr(0, b_end)) return count;
    ++count;
    if (a_end == std::string_view::npos || b_end == std::string_view::npos) return count;
    a = a.substr(a_end + 1);
    b = b.substr(b_end + 1);
  }
}

std::size_t parts(std::string_view dir) { return static_cast<std::size_t>(std::ranges::count(dir, '/')) + 1; }

// True when the project file bears its folder's name, as "src/core/core.pro" does.
bool main_project(const Module& m) { return path::file_name(m.build_file) == std::string(last_part(m.dir)) + ".pro"; }

// The slash check keeps the match on a folder boundary: "src/core" is within "src", but "src2" is
// not. An empty dir is the project root and contains everything.
bool within(std::string_view folder, std::string_view dir) {
  return dir.empty() || folder == dir || (folder.starts_with(dir) && folder.size() > dir.size() && folder[dir.size()] == '/');
}

std::string without_slashes(const std::string& resolved) {
  const auto first = resolved.find_first_not_of('/');
  return first == std::string::npos ? std::string() : resolved.substr(first);
}

// Gives a path relative to the project root, the form in which files are looked up, or nothing
// when the written path cannot be resolved.
std::optional<std::string> project_path(std::string_view base, std::string_view written) {
  const auto resolved = eval::resolve(base, written);
  if (!resolved) return std::nullopt;
  return without_slashes(*resolved);
}

// Anchors a folder at a leading slash for resolving, "src" becoming "/src"; project_path strips
// that slash again.
std::string base_of(std::string_view dir) { return std::string("/").append(dir); }

// The evaluated pointer refers to an element of the vector in read, which must neither grow nor go
// away while candidates are in use.
struct Candidate {
  Module module;
  const Evaluated* evaluated;
};

// The modules by the names, folders and files that declarations name them by.
class Index {
 public:
  // Keeps the addresses of the modules inside candidates, so that vector must stay unchanged for
  // as long as the index is used.
  Index(const std::vector<Candidate>& candidates, const project::Project& project) : project_(project) {
    for (const auto& c : candidates) {
      const auto& m = c.module;
      // Applications are left out, so a library name can't resolve to one; they can still be
      // reached by folder or build file.
      if (m.kind != Kind::app) by_name[m.name].push_back(&m);
      const std::string n(last_part(m.dir));
      const auto beside = m.dir.empty() ? n : m.dir + "/" + n;
      // A folder name leads to a module only if the folder is its main project or holds a matching
      // include file. For "src/core" that means core.pro, core.pri or core_dependencies.pri.
      if (main_project(m) || project.has(beside + ".pri") || project.has(beside + "_dependencies.pri"))
        by_folder[n].push_back(&m);
      by_file.emplace(m.build_file, &m);
      by_depth.push_back(&m);
    }
    // Deepest folders come first, so a search from the front meets "src/core" before "src". The
    // stable sort keeps equally deep modules in candidate order.
    std::ranges::stable_sort(by_depth, std::greater{}, [](const Module* m) { return parts(m->dir); });
  }

  static const Module* best(const std::vector<const Module*>& list, const Module& referrer) {
    const Module* chosen = nullptr;
    std::tuple<bool, bool, std::size_t> chosen_key;
    for (const auto* m : list) {
      // Compared left to right: a non-test beats a test, then a main project beats others, then
      // the longer shared path wins. For a referrer in "src/app", "src/core" (1 shared) beats
      // "lib/core" (0) if the first two agree. On a full tie the later module wins.
      const std::tuple key{m->kind != Kind::test, main_project(*m), shared(referrer.dir, m->dir)};
      if (!chosen || key >= chosen_key) {
        chosen = m;
        chosen_key = key;
      }
    }
    return chosen;
  }

  const Module* named(const Module& referrer, std::string_view name) const {
    auto found = by_name.find(std::string(name));
    // Only when the full name is unknown is a trailing "d" dropped, so "cored" finds "core" but a
    // module really called "cored" takes precedence.
    if (found == by_name.end() && name.ends_with('d')) found = by_name.find(std::string(name.substr(0, name.size() - 1)));
    return found == by_name.end() ? nullptr : best(found->second, referrer);
  }

  void link(Found& found, const Module& from, const Module& to, const Place& trace) {
    // A module can match its own library name or folder; such a self-reference makes no edge.
    if (from.id == to.id) return;
    found.edges.push_back({from.id, to.id});
    if (!trace || trace->empty()) return;
    // Walks the trace backwards to the last frame outside the target's folder, so the place shows
    // where the dependency was taken on, not a line in the target's own include file. With frames
    // in app/app.pro and then core/core.pri, a link to "core" reports app/app.pro. If every frame
    // lies inside, the first one is used.
    const auto frame = std::ranges::find_if(trace->rbegin(), trace->rend(), [&](const eval::Frame& f) {
      return !within(path::parent(*f.path), to.dir);
    });
    const auto& chosen = frame == trace->rend() ? trace->front() : *frame;
    auto key = from.id + ">" + to.id;
    // The first place recorded for a pair is kept, though the edge itself is added again for each
    // further declaration.
    if (found.places.contains(key)) return;
    graph::Place place{.path = *chosen.path, .line = chosen.line};
    if (const auto line = line_of(*chosen.path, chosen.line))
      place.text = std::string(qv_model::utf8::first(qv_model::utf8::trim(*line), 160));
    found.places.emplace(std::move(key), std::move(place));
  }

  std::unordered_map<std::string, std::vector<const Module*>> by_name;
  std::unordered_map<std::string, std::vector<const Module*>> by_folder;
  std::unordered_map<std::string, const Module*> by_file;
  std::vector<const Module*> by_depth;

 private:
  // The line (from 1) of a build file, its text read once per reading.
  std::optional<std::string_view> line_of(const std::string& path, std::uint64_t number) {
    // Lines count from 1, so 0 names no line.
    if (number == 0) return std::nullopt;
    auto held = texts_.find(path);
    // A failed read is stored too, as an empty optional, so the project isn't asked again. The
    // returned view points into this map, whose elements keep their address when it grows.
    if (held == texts_.end()) held = texts_.emplace(path, project_.text(path)).first;
    if (!held->second) return std::nullopt;
    std::string_view text = *held->second;
    for (std::uint64_t at = 1; at < number; ++at) {
      const auto end = text.find('\n');
      if (end == std::string_view::npos) return std::nullopt;
      text = text.substr(end + 1);
    }
    auto line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

  const project::Project& project_;
  std::unordered_map<std::string, std::optional<std::string>> texts_;
};

std::optional<Module> module_of(const std::string& path, const Evaluated& e) {
  const auto& templates = e.values("TEMPLATE");
  // A project without TEMPLATE builds an application, as in qmake; otherwise the last value
  // decides. Other templates, such as "subdirs", yield no module.
  std::string kind_template = templates.empty() ? "app" : templates.back();
  if (kind_template == "vcapp") kind_template = "app";
  if (kind_template == "vclib") kind_template = "lib";
  if (kind_template != "app" && kind_template != "lib") return std::nullopt;
  const bool sources = std::ranges::any_of(std::initializer_list<std::string_view>{"SOURCES", "HEADERS", "FORMS", "RESOURCES", "OBJECTIVE_SOURCES"},
                                           [&](std::string_view v) { return !e.values(v).empty(); });
  const bool no_build = std::ranges::any_of(std::initializer_list<std::string_view>{"QMAKE_LINK", "QMAKE_EXTRA_TARGETS", "QMAKE_EXTRA_COMPILERS"},
                                            [&](std::string_view v) { return !e.values(v).empty(); });
  // A project that lists no sources but sets its own link step, targets or compilers is not a
  // module. One with neither sources nor such settings still is.
  if (!sources && no_build) return std::nullopt;
  std::string name;
  if (!e.targets.empty()) name = std::string(path::file_name(known(e.targets.back())));
  const auto file = path::file_name(path);
  if (name.empty()) {
    auto stem = file;
    while (stem.ends_with(".pro")) stem.remove_suffix(4);
    name = std::string(stem);
  }
  const std::string dir(path::parent(path));
  // The file name is part of the id because one folder can hold several projects:
  // "src/core/core.pro" gives "qmake:src/core#core.pro", and a project at the root has "." for its
  // folder.
  Module m{.id = "qmake:" + (dir.empty() ? std::string(".") : dir) + "#" + std::string(file),
           .name = name,
           .dir = dir,
           .build_file = path,
           .kind = kind_template == "app" ? Kind::app : Kind::library,
           .ecosystem = graph::Ecosystem::qmake};
  const auto lower = code::judge::lower(name);
  bool test = (lower.size() >= 4 && (lower.starts_with("tst_") || lower.ends_with("test"))) ||
              (lower.size() >= 5 && lower.ends_with("tests"));
  // Each folder name must match as a whole, ignoring case, so "Tests/core" marks a test but
  // "testing/core" does not.
  for (auto rest = std::string_view(dir); !test && !rest.empty();) {
    const auto end = rest.find('/');
    const auto part = code::judge::lower(rest.substr(0, end));
    test = part == "test" || part == "tests" || part == "unittest" || part == "autotest";
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  // The variables are consulted only if neither name nor folder settled it. "testlib" counts for
  // applications alone, so a helper library built on Qt Test stays a library.
  if (!test && !e.certain_vars.empty()) {
    auto certain = [&](const char* var, std::string_view word) {
      const auto found = e.certain_vars.find(var);
      return found != e.certain_vars.end() && std::ranges::find(found->second, word) != found->second.end();
    };
    test = certain("CONFIG", "testcase") || (kind_template == "app" && certain("QT", "testlib"));
  }
  if (test) m.kind = Kind::test;
  return m;
}

using Dependencies = std::vector<std::pair<const Module*, Place>>;

// The libraries, features and folders that one module's variables name.
Dependencies dependencies_of(const Candidate& c, const Index& index, eval::Reading& reading) {
  const auto& m = c.module;
  const auto& e = *c.evaluated;
  Dependencies found;
  auto add = [&](const Module* target, const Place& place) {
    if (target) found.emplace_back(target, place);
  };
  // Reduces a library file to its bare name: "../core/libcore.a" becomes "libcore.a", then
  // "core.a", then "core".
  for (const auto& [word, place] : e.words("PRE_TARGETDEPS")) {
    auto name = path::file_name(word);
    if (name.size() >= 3 && name.starts_with("lib")) name = name.substr(3);
    add(index.named(m, known(name.substr(0, name.find('.')))), place);
  }
  std::vector<std::string> variables{"LIBS"};
  for (const auto& name : e.names())
    if (name == "CONFIG" || (name != "LIBS" && eval::listed(name) && !e.derived.contains(name))) variables.push_back(name);
  for (const auto& variable : variables) {
    for (const auto& [word, place] : e.words(variable)) {
      // A linker flag such as "-lcore" names a library and nothing else, so it skips the feature
      // and folder lookups below.
      if (word.size() >= 2 && word.starts_with("-l")) {
        add(index.named(m, known(std::string_view(word).substr(2))), place);
        continue;
      }
      bool added = false;
      if (const auto feature = reading.feature(word))
        for (const auto& library : feature->libraries)
          if (const auto* target = index.named(m, library)) {
            add(target, place);
            added = true;
          }
      // Once a feature's library has matched, the word is not tried as anything else. CONFIG words
      // stop here as well, since an ordinary option could share its name with a folder or module.
      // The pattern drops words holding a path or a reference.
      if (added || variable == "CONFIG" || !found_in(patterns().bare, word)) continue;
      // A folder match takes precedence; the module name is tried only if no folder has that name.
      if (const auto folder = index.by_folder.find(word); folder != index.by_folder.end()) {
        add(Index::best(folder->second, m), place);
      } else {
        add(index.named(m, word), place);
      }
    }
  }
  // Only tests get edges from include paths. A test at the root is left out, as every path would
  // lie within its own folder.
  if (m.kind == Kind::test && !m.dir.empty()) {
    for (const auto& [word, place] : e.words("INCLUDEPATH")) {
      if (word.find("$$") != std::string::npos) continue;
      const auto p = project_path(base_of(m.dir), word);
      if (!p || within(*p, m.dir)) continue;
      // The deepest module around the path is taken: from "tests/core", "../../src/core/include"
      // resolves to "src/core/include" and finds a module in "src/core" before one in "src".
      const auto above = std::ranges::find_if(index.by_depth, [&](const Module* other) { return within(*p, other->dir); });
      if (above != index.by_depth.end()) add(*above, place);
    }
  }
  return found;
}

// The setting "file" or "subdir" of a SUBDIRS entry.
std::optional<std::string> setting(const Evaluated& e, std::string_view entry, std::string_view suffix) {
  // For entry "core" and suffix "subdir" this reads the variable "core.subdir"; only its first
  // value is used.
  const auto& values = e.values(std::string(entry) + "." + std::string(suffix));
  if (values.empty()) return std::nullopt;
  return values.front();
}

// Resolves an entry in fixed order: its "file" setting, then its "subdir" setting, then the
// entry's own text. The result is null when no file is settled on or when that file did not become
// a module.
const Module* subproject(const std::string& path, const Evaluated& e, std::string_view entry, const Index& index,
                         const project::Project& project) {
  const auto base = base_of(path::parent(path));
  std::optional<std::string> file;
  if (const auto named_file = setting(e, entry, "file")) {
    file = project_path(base, *named_file);
  } else {
    const auto v = setting(e, entry, "subdir").value_or(std::string(entry));
    const auto p = project_path(base, v);
    if (!p) return nullptr;
    if (v.size() > 3 && v.ends_with(".pro")) {
      file = p;
    } else {
      const std::string n(last_part(*p));
      const auto own = p->empty() ? n + ".pro" : *p + "/" + n + ".pro";
      if (project.has(own)) {
        file = own;
      } else {
        std::vector<std::string> pros;
        for (const auto& candidate : project.files)
          if (path::parent(candidate) == *p && candidate.ends_with(".pro")) pros.push_back(candidate);
        // Without a project named after the folder, a sole ".pro" directly in it is accepted; with
        // several, the choice would be a guess, so the entry stays unresolved.
        if (pros.size() == 1) file = pros.front();
      }
    }
  }
  if (!file) return nullptr;
  const auto found = index.by_file.find(*file);
  return found == index.by_file.end() ? nullptr : found->second;
}

}  // namespace

// Wider than the set that becomes modules: read starts from ".pro" files alone, and the other
// endings belong to include and feature files.
bool needs(std::string_view path) {
  return path.ends_with(".pro") || path.ends_with(".pri") || path.ends_with(".prf") || path.ends_with(".prf.in");
}

Found read(const project::Project& project) {
  Found found;
  eval::Reading reading(project);
  std::vector<std::pair<std::string, Evaluated>> evaluated;
  for (const auto& path : project.files) {
    if (path.size() < 4 || !path.ends_with(".pro") || skipped(path)) continue;
    const auto text = project.text(path);
    if (!text || !qmake(*text)) continue;
    // Projects with the "subdirs" template are kept here too, although they yield no module,
    // because the last pass reads their SUBDIRS.
    evaluated.emplace_back(path, reading.evaluate(path));
  }
  std::vector<Candidate> candidates;
  for (const auto& [path, e] : evaluated)
    if (auto m = module_of(path, e)) candidates.push_back({std::move(*m), &e});
  Index index(candidates, project);
  for (const auto& c : candidates) {
    // A module whose evaluation was cut is reported as unsure, but its dependencies and files are
    // still collected.
    if (c.evaluated->cut) found.unsure_modules.push_back(c.module.id);
    for (const auto& [target, place] : dependencies_of(c, index, reading)) index.link(found, c.module, *target, place);
    // Only files present in the project get an owner, and a file listed by two modules is recorded
    // for both.
    for (const char* variable : {"SOURCES", "HEADERS", "FORMS", "OBJECTIVE_SOURCES"})
      for (const auto& value : c.evaluated->values(variable))
        if (const auto p = project_path(base_of(c.module.dir), value); p && project.has(*p))
          found.owners.emplace_back(*p, c.module.id);
    // Qt Linguist's translations are XML, though ".ts" reads as TypeScript.
    for (const auto& value : c.evaluated->values("TRANSLATIONS"))
      if (const auto p = project_path(base_of(c.module.dir), value); p && project.has(*p))
        found.data_files.push_back(*p);
  }
  // Passes dependencies on through features: if one offers library "a" and uses another that
  // offers "b", module "a" gets an edge to "b".
  for (const auto& feature : reading.read_features()) {
    if (index.by_name.empty()) break;
    std::vector<std::pair<std::string, Place>> used;
    for (const auto& [word, place] : feature.uses)
      if (const auto other = reading.feature(word))
        for (const auto& library : other->libraries) used.emplace_back(library, place);
    for (const auto& library : feature.libraries) {
      const auto modules = index.by_name.find(library);
      if (modules == index.by_name.end()) continue;
      // Every module with the library's name gets the edges, while named picks one target for each
      // of them, by closeness to that module.
      for (const auto* m : modules->second)
        for (const auto& [u, place] : used)
          if (const auto* t = index.named(*m, u)) index.link(found, *m, *t, place);
    }
  }
  for (const auto& [path, e] : evaluated) {
    const auto& templates = e.values("TEMPLATE");
    if (templates.empty() || templates.back() != "subdirs") continue;
    // Entries only order the build; an edge needs a "depends" setting, so "app.depends = core"
    // links app to core.
    for (const auto& entry : e.values("SUBDIRS")) {
      const auto* from = subproject(path, e, entry, index, project);
      if (!from) continue;
      for (const auto& [word, place] : e.words(entry + ".depends"))
        if (const auto* to = subproject(path, e, word, index, project)) index.link(found, *from, *to, place);
    }
  }
  // Must come last: moving the modules out empties the objects that the index still points to.
  for (auto& c : candidates) found.modules.push_back(std::move(c.module));
  return found;
}

}  // namespace qv_arch::readers::qmake
