#pragma once
// One POM file as the Maven reader takes it, its parent among the project's
// POMs, and the ${...} placeholders resolved along the chain of parents.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"

namespace qv_arch::readers::maven {

struct Parent {
  std::string group_id;  // empty when the element names none
  std::string artifact_id;
  std::optional<std::string> version;
  std::optional<std::string> path;  // the POM its relative path names, when it names one
};

struct Dep {
  graph::Place place;  // the line of its <artifactId>
  std::string group_id;
  std::string artifact_id;
  std::optional<std::string> version;
  bool test = false;
};

// Texts as written: placeholders are resolved only against a chain.
struct Pom {
  std::string path;
  std::string group_id;  // its own, else its parent element's
  std::string artifact_id;
  std::string packaging;
  std::optional<std::string> version;
  std::optional<Parent> parent;
  std::unordered_map<std::string, std::string> properties;
  std::vector<std::string> modules;  // POM paths, the project's first, then each profile's
  std::vector<Dep> deps;             // in the same order
  bool app = false;                  // its build plugins make it runnable
};

// The POM file a relative path names from a folder: the path itself when it
// ends in ".xml", else its pom.xml; none when it leaves the project.
std::optional<std::string> pom_at(std::string_view folder, std::string_view relative);
// None for a file without text, not well-formed, with a document type, or
// without the coordinates a POM needs.
std::optional<Pom> read_pom(const project::Project& project, const std::string& path);

// Each POM's parent by index: the one its relative path names when the
// coordinates agree, else the first with the parent element's coordinates.
std::vector<std::optional<std::size_t>> find_parents(const std::vector<Pom>& poms);
// The POM, then its parents, at most 8 and none twice.
std::vector<const Pom*> chain(const std::vector<Pom>& poms, const std::vector<std::optional<std::size_t>>& parents,
                              std::size_t start);
// The text with every placeholder replaced from the chain's first POM and the
// properties along it; none when one cannot be, or after 8 replacements.
std::optional<std::string> resolve(std::string_view text, const std::vector<const Pom*>& chain);

// Whether a POM that no POM lists starts a build of its own.
bool standalone(std::string_view path, const std::vector<std::string>& build_roots);

}  // namespace qv_arch::readers::maven
