#pragma once
// One end's inside of one module: its types and files as nodes, the modules its
// code uses or is used by as outside nodes, and an edge per pair of nodes the
// code links, in the same graph form as the module map.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/view.hpp"

namespace qv_arch::code::inside {

// The digest sum of the functions of one owner and short name, and the first
// line among them.
struct FunctionSum {
  std::uint64_t digest = 0;  // wrapping sum
  std::uint64_t line = 0;

  friend bool operator==(const FunctionSum&, const FunctionSum&) = default;
};

using PairMap = std::map<std::pair<std::string, std::string>, resolve::EdgeKind, graph::PairLess>;

struct Part {
  graph::Graph graph;                     // nodes as modules, their edges, and `places` by "from>to"
  graph::TextMap<NodeCode> codes;         // node id to its code details
  graph::TextMap<std::uint64_t> digests;  // type and file node id to its code digest
  PairMap kinds;                          // (from, to) to the strongest kind of the code edges behind it
  std::map<std::pair<std::string, std::string>, FunctionSum, graph::PairLess> functions;  // (owner, short name)
};

// The node of a type or a file of `module`, placed at `placing` (its file, or
// the header that file is paired with).
graph::Module node(const graph::Module& module, std::string_view id, std::string_view name, std::string_view placing,
                   bool test);

// The inside of the module of that id; empty when the list lacks it. `modules`
// is sorted by id, as a graph's modules are.
Part part(std::span<const graph::Module> modules, const resolve::CodeGraph& code, std::string_view module_id);

}  // namespace qv_arch::code::inside
