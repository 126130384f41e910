#pragma once
// The module graph of a tree, read from its build files, submodules included,
// and kept per tree in memory: trees never change, so a kept graph never goes
// stale.

#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::architecture {

struct Read {
  qv_arch::graph::Graph graph;
  std::vector<std::string> submodules;  // the folder of every part after the first, in part order
};

// How many complete readings stay in memory.
inline constexpr std::size_t kKeptGraphs = 32;

// The graph of the tree. A reading whose submodules were not all read is
// answered but not kept, so the next one tries them again.
qv_git::Result<Read> graph_at(const qv_git::Repo& repo, std::string_view tree);

// Whether the graph of the tree is kept, so that reading it reads nothing.
bool graph_kept(std::string_view tree);

}  // namespace qv_client_core::architecture
