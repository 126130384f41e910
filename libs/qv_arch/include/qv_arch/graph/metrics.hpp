#pragma once
// What a module graph says about its structure: each module's coupling and
// instability, the modules' levels, and the cycles of declared dependencies.
// Pure functions of the graph's modules and edges; no index is read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qv_arch/graph/graph.hpp"

namespace qv_arch::graph {

struct Metrics {
  std::uint64_t ca = 0;      // edges that end at the module
  std::uint64_t ce = 0;      // edges that start at the module
  double instability = 0.0;  // ce / (ca + ce), 0 when both are 0

  bool operator==(const Metrics&) const = default;
};

namespace metrics {

// Every module of the graph, edges or not.
TextMap<Metrics> metrics(const Graph& graph);
// For each module by its position, the positions it depends on, in edge order.
std::vector<std::vector<std::size_t>> adjacency(const Graph& graph);
// The strongly connected components as module positions, each component after
// every component it depends on. Found without recursion, so that long chains
// do not exhaust the stack.
std::vector<std::vector<std::size_t>> components(const Graph& graph);
// The components of more than one module, as sorted ids, the list sorted.
std::vector<std::vector<std::string>> cycles(const Graph& graph);
// 0 for a module that depends on nothing outside its own component, else one
// above the highest component it depends on; a cycle's modules share one level.
TextMap<std::uint64_t> levels(const Graph& graph);

}  // namespace metrics
}  // namespace qv_arch::graph

namespace qv_arch {
using graph::Metrics;
}  // namespace qv_arch
