#pragma once
// The reader of npm and pnpm workspaces: which files it wants and what it finds in them.
// One module per package.json taken as a package, edges between packages of the
// same checkout by their "name", and the entry files each package publishes.
// Versions are never looked at, so packages from a registry give no edges.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers::npm {

// One declared workspace.
struct Workspace {
  std::string dir;                 // the folder of the file that declared it
  std::vector<std::string> globs;  // member patterns as written; a leading "!" excludes

  bool operator==(const Workspace&) const = default;
};

// (export name, entry file as written)
using Leaf = std::pair<std::string, std::string>;

// Whether the reader wants the file's text.
bool needs(std::string_view path);
// Never fails: a project it finds nothing in gives an empty `Found`.
Found read(const project::Project& project);

// The module of one package.json taken as a package.
graph::Module module(std::string_view path, const nlohmann::json& manifest);

// Appends (name, s) for every string s inside `value` longer than one byte that
// begins with "./": arrays in order, objects by value in key order. Walks with
// a stack of its own, so a value nested however deep cannot exhaust the thread's.
void leaves(const nlohmann::json& value, std::string_view name, std::vector<Leaf>& out);
void leaves(const nlohmann::json& value, std::vector<Leaf>& out);

// The member patterns of a pnpm-workspace.yaml, read by lines: "**" when it
// has no "packages:" line.
std::vector<std::string> pnpm_globs(std::string_view text);

// The workspaces that count: none inside another declared workspace's folder,
// and the first of one folder.
std::vector<Workspace> workspaces(const std::vector<Workspace>& declared);

}  // namespace qv_arch::readers::npm
