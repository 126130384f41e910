#pragma once
// A code graph made by hand in a test, put in the state the resolver leaves
// one in, so that the lookups the judgements and reports make work on it.

#include <algorithm>
#include <tuple>

#include "qv_arch/code/resolve/code_graph.hpp"

namespace qv_testing {

// Sorts the nodes and edges, indexes the edges by target and gives every
// node's file its module.
inline qv_arch::code::resolve::CodeGraph sealed(qv_arch::code::resolve::CodeGraph code) {
  using namespace qv_arch::code::resolve;
  std::ranges::sort(code.types, {}, &TypeNode::id);
  std::ranges::sort(code.files, {}, &FileNode::id);
  std::ranges::stable_sort(
      code.edges, [](const CodeEdge& a, const CodeEdge& b) { return std::tie(a.from, a.to) < std::tie(b.from, b.to); });
  code.by_target = target_index(code.edges);
  for (const auto& node : code.types) code.modules.emplace(node.file, node.module);
  for (const auto& node : code.files) code.modules.emplace(node.path, node.module);
  return code;
}

}  // namespace qv_testing
