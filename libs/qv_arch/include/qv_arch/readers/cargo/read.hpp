#pragma once
// The reader of Cargo manifests: which files it wants and what it finds in them.
// It follows Cargo's own rules for which packages make up a workspace, how a
// path or workspace-inherited dependency names another package's folder, and
// where each dependency is written; dependencies on packages from outside the
// project give nothing.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers::cargo {

// True for files named exactly "Cargo.toml" or "build.rs".
bool needs(std::string_view path);
// Never fails: a project it finds nothing in gives an empty `Found`.
Found read(const project::Project& project);

// The membership rules of one manifest's "workspace" table.
struct Workspace {
  std::vector<std::string> members;  // the string items of "members"
  std::vector<std::string> exclude;  // the string items of "exclude"
  std::string root;                  // the manifest's folder, empty at the top

  // Whether a "members" glob matches the folder, taken below `root`.
  bool lists(std::string_view dir) const;
  // Whether "exclude" keeps the folder out; a member named literally is never kept out.
  bool excludes(std::string_view dir) const;
};

// Where a package belongs: nowhere (it roots its own workspace, or none
// encloses it), to a workspace, or kept out of every one that encloses it.
struct Home {
  enum class Is { none, member, excluded };
  Is is = Is::none;
  std::size_t workspace = 0;  // an index into the workspace list, for a member

  bool operator==(const Home&) const = default;
};

// The home of the package in folder `dir`; `roots_workspace` is whether its own
// manifest has a "workspace" key.
Home home(std::string_view dir, bool roots_workspace, std::span<const Workspace> workspaces);

// The dotted key at the start of `text` (bare parts, or quoted ones without
// escapes) and the text after it.
struct Dotted {
  std::vector<std::string_view> parts;
  std::string_view rest;
};
Dotted dotted(std::string_view text);

}  // namespace qv_arch::readers::cargo
