/*
 * Finds nodes, edges and modules of the code graph by bisection and makes the text ids of its
 * types and files. The lookups rely on order: types and files by id, edges by from, and by_target
 * by the to of the edges it points at, which is the order target_index yields. Out of order, they
 * could miss entries without any error.
 */
#include "qv_arch/code/resolve/code_graph.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace qv_arch::code::resolve {

namespace {

// Indexed by the value of EdgeKind, so the order must follow the enumerators.
constexpr std::array<std::string_view, 3> edge_kind_names{"uses", "implements", "inherits"};

// Both node lists are sorted by id, so one bisection finds a node or its absence.
template <class Node>
const Node* find_by_id(const std::vector<Node>& nodes, std::string_view id) {
  auto at = std::ranges::lower_bound(nodes, id, std::less<>{}, &Node::id);
  return at != nodes.end() && at->id == id ? &*at : nullptr;
}

}  // namespace

std::string_view name(EdgeKind kind) { return edge_kind_names[static_cast<std::size_t>(kind)]; }

// The scope key app and the name Outer.Inner give type:app#Outer.Inner; the 5 and the 1 reserve
// room for "type:" and "#".
std::string type_id(std::string_view scope_key, std::string_view qualified) {
  std::string id;
  id.reserve(5 + scope_key.size() + 1 + qualified.size());
  id.append("type:").append(scope_key).append("#").append(qualified);
  return id;
}

std::string file_id(std::string_view path) { return std::string("file:").append(path); }

const TypeNode* CodeGraph::node(std::string_view id) const { return find_by_id(types, id); }

const FileNode* CodeGraph::file(std::string_view id) const { return find_by_id(files, id); }

std::optional<std::string_view> CodeGraph::module_of(std::string_view id) const {
  if (const TypeNode* type = node(id)) return type->module;
  if (const FileNode* found = file(id)) return found->module;
  return std::nullopt;
}

std::span<const CodeEdge> CodeGraph::edges_from(std::string_view id) const {
  // The exact id only: a nested type's id extends its outer type's id, so a
  // prefix match would hand out the nested type's edges as well.
  auto run = std::ranges::equal_range(edges, id, std::less<>{}, [](const CodeEdge& edge) -> std::string_view {
    return edge.from;
  });
  return {run.begin(), run.end()};
}

std::size_t CodeGraph::target_start(std::string_view id) const {
  auto at = std::ranges::partition_point(
      by_target, [&](std::uint32_t position) { return std::string_view(edges[position].to) < id; });
  return static_cast<std::size_t>(at - by_target.begin());
}

// The end is sought only from first on, because partition_point needs the matching positions in
// front. The result points at this graph and must not outlive it.
CodeGraph::EdgesTo CodeGraph::edges_to(std::string_view id) const {
  std::size_t first = target_start(id);
  auto last = std::ranges::partition_point(by_target.begin() + static_cast<std::ptrdiff_t>(first), by_target.end(),
                                           [&](std::uint32_t position) { return edges[position].to == id; });
  return {this, first, static_cast<std::size_t>(last - by_target.begin())};
}

// The edges stay where they are and only their positions are sorted: targets b, a, b give 1, 0, 2
// when the sources of both b edges are equal.
std::vector<std::uint32_t> target_index(std::span<const CodeEdge> edges) {
  std::vector<std::uint32_t> positions(edges.size());
  std::iota(positions.begin(), positions.end(), std::uint32_t{0});
  std::ranges::stable_sort(positions, [&](std::uint32_t a, std::uint32_t b) {
    const CodeEdge& x = edges[a];
    const CodeEdge& y = edges[b];
    if (int order = x.to.compare(y.to); order != 0) return order < 0;
    return x.from < y.from;
  });
  return positions;
}

}  // namespace qv_arch::code::resolve
