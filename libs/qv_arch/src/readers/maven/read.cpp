/*
 * Turns the Maven POMs of a project into modules and the dependency edges between them. read()
 * parses each POM, links parents, and then follows module lists from the standalone POMs to decide
 * which ones belong to a build. Dependencies are matched to those POMs by coordinates, after
 * resolve() has replaced placeholders along the parent chain. The lookup tables, the parent
 * indices and the chains all refer into one vector of POMs, which must not change once they are
 * built.
 */
#include "qv_arch/readers/maven/read.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/jvm_named.hpp"
#include "qv_arch/readers/maven/pom.hpp"
#include "qv_arch/readers/place.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/utf8.hpp"
#include "readers/xml.hpp"

namespace qv_arch::readers::maven {

namespace {

// Chains and placeholder passes stop here, so that a loop of parents or of
// properties ends.
constexpr std::size_t most_parents = 8;
// Each pass replaces one placeholder, and the text is returned by a later pass that finds none
// left. Seven replacements can therefore succeed; an eighth uses up the last pass and gives no
// value.
constexpr std::size_t most_replacements = 8;

using Parents = std::vector<std::optional<std::size_t>>;
using Coordinates = std::pair<std::string, std::string>;

// Needs both a groupId and a non-empty artifactId, otherwise the entry is dropped. Placeholders
// stay as written, because their value depends on the POM that inherits the dependency. The place
// is that of the artifactId element.
std::optional<Dep> read_dep(pugi::xml_node dependency, Lines& lines) {
  const auto artifact = xml::child(dependency, "artifactId");
  if (!artifact) return std::nullopt;
  Dep dep{.place = lines.at(xml::offset(artifact))};
  dep.test = xml::text_of(dependency, "scope") == "test";
  auto group = xml::text_of(dependency, "groupId");
  if (!group) return std::nullopt;
  dep.group_id = std::move(*group);
  const auto artifact_text = xml::text(artifact);
  if (!artifact_text) return std::nullopt;
  dep.artifact_id = std::string(qv_model::utf8::trim(*artifact_text));
  if (dep.artifact_id.empty()) return std::nullopt;
  dep.version = xml::text_of(dependency, "version");
  return dep;
}

// Whether the build plugins make the POM runnable: the Spring Boot plugin, or
// any plugin's main class. Walked without recursion, however deep the file nests.
bool runnable(pugi::xml_node plugins) {
  for (auto node = plugins.first_child(); node;) {
    if (node.type() == pugi::node_element) {
      const auto name = xml::name(node);
      if (name == "mainClass") return true;
      if (name == "artifactId") {
        const auto text = xml::text(node);
        if (text && qv_model::utf8::trim(*text) == "spring-boot-maven-plugin") return true;
      }
    }
    // Goes down first, then to the next sibling, and otherwise climbs until an ancestor has one.
    // Reaching plugins again means that the subtree is done, so its own siblings are not visited.
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != plugins && !node.next_sibling()) node = node.parent();
    if (node == plugins) break;
    node = node.next_sibling();
  }
  return false;
}

// The root folder is empty and gets "maven:."; "libs/core" gets "maven:libs/core".
std::string module_id(std::string_view folder) {
  return "maven:" + (folder.empty() ? std::string(".") : std::string(folder));
}

}  // namespace

bool needs(std::string_view path) {
  if (path::file_name(path) == "pom.xml") return true;
  // These are the files jvm_named::named() reads, so the two conditions must stay in step.
  return path.find("/resources/META-INF/") != std::string_view::npos && !skipped(path);
}

// A module or parent may be named by its folder or by its file: a joined path "core" gives
// "core/pom.xml", "core/build.xml" stays as it is, and an empty one means the root's "pom.xml".
std::optional<std::string> pom_at(std::string_view folder, std::string_view relative) {
  auto joined = path::join(folder, relative);
  if (!joined) return std::nullopt;
  if (joined->ends_with(".xml")) return joined;
  if (joined->empty()) return std::string("pom.xml");
  return *joined + "/pom.xml";
}

std::optional<Pom> read_pom(const project::Project& project, const std::string& path) {
  const auto text = project.text(path);
  if (!text) return std::nullopt;
  const auto document = xml::parse(*text);
  if (!document) return std::nullopt;
  const auto root = document->document_element();
  const auto folder = path::parent(path);
  Pom pom;
  if (const auto parent = xml::child(root, "parent")) {
    // Maven's default when relativePath is absent. An element that is present but empty turns the
    // path lookup off, and find_parents() then goes by coordinates alone.
    std::optional<std::string> relative = "../pom.xml";
    if (const auto element = xml::child(parent, "relativePath")) {
      relative.reset();
      if (const auto written = xml::text(element); written && !qv_model::utf8::trim(*written).empty())
        relative = std::string(qv_model::utf8::trim(*written));
    }
    pom.parent = Parent{
        .group_id = xml::text_of(parent, "groupId").value_or(""),
        .artifact_id = xml::text_of(parent, "artifactId").value_or(""),
        .version = xml::text_of(parent, "version"),
        .path = relative ? pom_at(folder, *relative) : std::nullopt,
    };
  }
  if (auto group = xml::text_of(root, "groupId")) {
    pom.group_id = std::move(*group);
  } else if (pom.parent) {
    // A groupId may be inherited from the parent. With neither there are no coordinates to match,
    // so the POM is given up. A missing version is kept as missing, and resolve() falls back to
    // the parent's.
    pom.group_id = pom.parent->group_id;
  } else {
    return std::nullopt;
  }
  for (auto property : xml::child(root, "properties").children()) {
    if (property.type() != pugi::node_element) continue;
    const auto value = xml::text(property);
    pom.properties.insert_or_assign(std::string(xml::name(property)),
                                    std::string(value ? qv_model::utf8::trim(*value) : std::string_view()));
  }
  pom.path = path;
  auto artifact = xml::text_of(root, "artifactId");
  if (!artifact) return std::nullopt;
  pom.artifact_id = std::move(*artifact);
  pom.version = xml::text_of(root, "version");
  pom.packaging = xml::text_of(root, "packaging").value_or("jar");

  // Every profile counts, whatever turns it on: the build may be run with any.
  std::vector<pugi::xml_node> sources{root};
  for (auto profile : xml::child(root, "profiles").children()) sources.push_back(profile);
  for (auto source : sources) {
    for (auto module : xml::child(source, "modules").children()) {
      if (module.type() != pugi::node_element || xml::name(module) != "module") continue;
      const auto written = xml::text(module);
      if (!written) continue;
      const auto trimmed = qv_model::utf8::trim(*written);
      if (trimmed.empty()) continue;
      if (auto at = pom_at(folder, trimmed)) pom.modules.push_back(std::move(*at));
    }
  }
  Lines lines(path, *text);
  for (auto source : sources) {
    // Only direct dependencies elements are read. Entries under dependencyManagement set versions
    // without adding a dependency, so they are left out.
    for (auto dependency : xml::child(source, "dependencies").children()) {
      if (dependency.type() != pugi::node_element || xml::name(dependency) != "dependency") continue;
      if (xml::text_of(dependency, "scope") == "import") continue;
      if (auto dep = read_dep(dependency, lines)) pom.deps.push_back(std::move(*dep));
    }
  }
  if (const auto build = xml::child(root, "build"))
    if (const auto plugins = xml::child(build, "plugins")) pom.app = runnable(plugins);
  return pom;
}

// A parent path counts only if the POM found there has the declared coordinates, compared as
// written. Otherwise the first POM with those coordinates is taken, and with none the entry stays
// empty, as for a parent from a repository.
Parents find_parents(const std::vector<Pom>& poms) {
  std::unordered_map<std::string_view, std::size_t> by_path;
  std::map<Coordinates, std::size_t> by_coordinates;
  for (std::size_t i = 0; i < poms.size(); ++i) {
    by_path.emplace(poms[i].path, i);
    by_coordinates.emplace(Coordinates{poms[i].group_id, poms[i].artifact_id}, i);
  }
  Parents parents(poms.size());
  for (std::size_t i = 0; i < poms.size(); ++i) {
    const auto& parent = poms[i].parent;
    if (!parent) continue;
    if (parent->path) {
      const auto at = by_path.find(*parent->path);
      if (at != by_path.end() && poms[at->second].group_id == parent->group_id &&
          poms[at->second].artifact_id == parent->artifact_id) {
        parents[i] = at->second;
        continue;
      }
    }
    const auto named = by_coordinates.find(Coordinates{parent->group_id, parent->artifact_id});
    if (named != by_coordinates.end()) parents[i] = named->second;
  }
  return parents;
}

// Lists the POM itself first, then its parents, nearest first. The start counts towards
// most_parents, so at most seven parents follow. An index already listed ends the walk, which
// stops a POM that is its own ancestor.
std::vector<const Pom*> chain(const std::vector<Pom>& poms, const Parents& parents, std::size_t start) {
  std::vector<std::size_t> indices{start};
  for (auto current = start; indices.size() < most_parents;) {
    const auto next = parents.at(current);
    if (!next || std::ranges::find(indices, *next) != indices.end()) break;
    indices.push_back(*next);
    current = *next;
  }
  std::vector<const Pom*> listed;
  for (auto index : indices) listed.push_back(&poms[index]);
  return listed;
}

// Replaces placeholders one at a time, so a value may itself contain one: "${project.version}" may
// become "${rev}" and then "1.2". An unknown name or an unclosed "${" gives no value rather than a
// partly resolved text.
std::optional<std::string> resolve(std::string_view text, const std::vector<const Pom*>& chain) {
  std::string working(text);
  for (std::size_t pass = 0; pass < most_replacements; ++pass) {
    const auto open = working.find("${");
    if (open == std::string::npos) return working;
    const auto close = working.find('}', open + 2);
    if (close == std::string::npos || chain.empty()) return std::nullopt;
    const auto name = std::string_view(working).substr(open + 2, close - open - 2);
    auto key = name;
    if (key.starts_with("project.")) {
      key.remove_prefix(8);
    } else if (key.starts_with("pom.")) {
      key.remove_prefix(4);
    }
    // Built-in names are answered by the front of the chain, the inheriting POM, even when a
    // parent wrote the text.
    const auto& own = *chain.front();
    std::optional<std::string> value;
    if (key == "version") {
      value = own.version ? own.version : own.parent ? own.parent->version : std::nullopt;
    } else if (key == "groupId") {
      value = own.group_id;
    } else if (key == "artifactId") {
      value = own.artifact_id;
    } else if (key == "parent.version") {
      if (own.parent) value = own.parent->version;
    } else if (key == "parent.groupId") {
      if (own.parent) value = own.parent->group_id;
    } else {
      for (const auto* pom : chain) {
        // Properties are looked up under the full name, with any "project." prefix. The first POM
        // in the chain that has one wins, so a child overrides its parent.
        const auto found = pom->properties.find(std::string(name));
        if (found != pom->properties.end()) {
          value = found->second;
          break;
        }
      }
    }
    if (!value) return std::nullopt;
    // This invalidates name and key, which view into working, so it has to come after their last
    // use.
    working.replace(open, close - open + 1, *value);
  }
  return std::nullopt;
}

// Decides whether a POM that no other lists may start a build of its own. One below a "src" folder
// is taken as sample or test data, and one below another build root is a leftover of that build.
bool standalone(std::string_view path, const std::vector<std::string>& build_roots) {
  const auto folder = path::parent(path);
  for (std::size_t start = 0; start <= folder.size();) {
    auto end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    if (folder.substr(start, end - start) == "src") return false;
    start = end + 1;
  }
  for (const auto& root : build_roots) {
    if (root == folder) continue;
    if (root.empty()) return false;
    // The slash test compares whole folder names: "app/web" lies under "app", "app2" does not.
    if (folder.starts_with(root) && folder.size() > root.size() && folder[root.size()] == '/') return false;
  }
  return true;
}

Found read(const project::Project& project) {
  std::vector<Pom> poms;
  for (const auto& path : project.files) {
    if (path::file_name(path) != "pom.xml" || skipped(path)) continue;
    if (auto pom = read_pom(project, path)) poms.push_back(std::move(*pom));
  }
  const auto parents = find_parents(poms);
  std::unordered_map<std::string_view, std::size_t> by_path;
  for (std::size_t i = 0; i < poms.size(); ++i) by_path.emplace(poms[i].path, i);

  std::vector<bool> listed(poms.size());
  for (const auto& pom : poms)
    for (const auto& module : pom.modules)
      if (const auto at = by_path.find(module); at != by_path.end()) listed[at->second] = true;
  // A build root lists modules and is listed by none. With a root "pom.xml" listing only "a", an
  // unlisted "tools/pom.xml" lies below that root and stays unused.
  std::vector<std::string> build_roots;
  for (std::size_t i = 0; i < poms.size(); ++i)
    if (!listed[i] && !poms[i].modules.empty()) build_roots.emplace_back(path::parent(poms[i].path));

  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < poms.size(); ++i)
    if (!listed[i] && standalone(poms[i].path, build_roots)) stack.push_back(i);
  std::vector<bool> used(poms.size());
  while (!stack.empty()) {
    const auto index = stack.back();
    stack.pop_back();
    // A POM may be reached through several lists or through a cycle; it is expanded once.
    if (used[index]) continue;
    used[index] = true;
    for (const auto& module : poms[index].modules)
      if (const auto at = by_path.find(module); at != by_path.end()) stack.push_back(at->second);
  }

  // Among used POMs of equal coordinates the last in path order is the one depended on.
  std::map<Coordinates, std::size_t> by_coordinates;
  std::vector<bool> is_parent(poms.size());
  for (std::size_t i = 0; i < poms.size(); ++i) {
    if (!used[i]) continue;
    by_coordinates.insert_or_assign(Coordinates{poms[i].group_id, poms[i].artifact_id}, i);
    if (parents[i]) is_parent[*parents[i]] = true;
  }

  Found found;
  for (std::size_t i = 0; i < poms.size(); ++i) {
    if (!used[i]) continue;
    const auto& pom = poms[i];
    const auto own_chain = chain(poms, parents, i);
    struct Target {
      const Dep* dep;
      std::size_t pom;
    };
    std::vector<Target> targets;
    // A parent's dependencies are every child's, resolved in the child's own chain.
    for (const auto* declaring : own_chain) {
      for (const auto& dep : declaring->deps) {
        const auto group = resolve(dep.group_id, own_chain);
        if (!group) continue;
        const auto named = by_coordinates.find(Coordinates{*group, dep.artifact_id});
        if (named == by_coordinates.end() || named->second == i) continue;
        if (dep.version) {
          // A dependency on another version than the module has refers to a published artifact,
          // not to the module: 1.0 wanted against 1.1 offered makes no edge. If either version
          // cannot be resolved, the edge is kept.
          const auto wanted = resolve(*dep.version, own_chain);
          const auto offered = resolve("${project.version}", chain(poms, parents, named->second));
          if (wanted && offered && *wanted != *offered) continue;
        }
        targets.push_back({&dep, named->second});
      }
    }
    // A POM of packaging "pom" builds no code, so it is left out if it has no targets or serves as
    // a parent. One with targets that is nobody's parent, such as a report over several modules,
    // stays.
    if (pom.packaging == "pom" && (targets.empty() || is_parent[i])) continue;
    const auto id = module_id(path::parent(pom.path));
    for (const auto& target : targets) {
      auto to = module_id(path::parent(poms[target.pom].path));
      if (target.dep->test) {
        found.test_edges.push_back({id, std::move(to)});
        continue;
      }
      // The first place for an edge is kept, and as the chain starts with the POM itself, its own
      // declaration comes before a parent's. This line must precede the next, which moves to away.
      found.places.try_emplace(id + ">" + to, target.dep->place);
      found.edges.push_back({id, std::move(to)});
    }
    auto kind = graph::Kind::library;
    if (pom.packaging == "war" || pom.packaging == "ear" || (pom.packaging == "jar" && pom.app))
      kind = graph::Kind::app;
    found.modules.push_back({
        .id = id,
        .name = pom.artifact_id,
        .dir = std::string(path::parent(pom.path)),
        .build_file = pom.path,
        .kind = kind,
        .ecosystem = graph::Ecosystem::maven,
    });
  }
  // The META-INF files are read only if there are modules their class names could matter to.
  if (!found.modules.empty()) found.named_classes = jvm_named::named(project);
  return found;
}

}  // namespace qv_arch::readers::maven
