#pragma once
// Declared dependencies that nothing in the depending module's code uses, by
// any of six kinds of evidence, each with a declared module through which the
// dependency is reached anyway, where there is one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/judge/records.hpp"
#include "qv_arch/code/judge/undeclared.hpp"

namespace qv_arch::code::judge {

// (from, to) of an unused declared dependency to its via.
using Unused = PairMap<std::optional<std::string>>;

Unused unused_at(const Graph& graph, const CodeGraph& code);

// The modules whose headers the module's C and C++ files reach through chains
// of includes; `imports` is each file's list of the files it includes.
graph::Texts headers_reached(const CodeGraph& code, const Adjacency& imports, std::string_view module);

// Whether an import that named no file of the tree names the dependency.
bool names_unresolved(std::string_view import, std::string_view dependency_name, std::string_view dependency_dir);

// The finding of one entry; names come from the after graph, else the before graph.
Finding unused_dependencies(const ModulePair& pair, const std::optional<std::string>& via, Status status,
                            const Graph& before, const Graph& after);

// The findings of both ends: the after entries new or kept, then the before
// entries the after end lacks, resolved.
std::vector<Finding> unused_findings(const Unused& before, const Unused& after, const Graph& before_graph,
                                     const Graph& after_graph);

// The name of a module id in the after graph, else the before graph, else the id.
std::string module_name(std::string_view id, const Graph& before, const Graph& after);

}  // namespace qv_arch::code::judge
