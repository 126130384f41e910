#pragma once
// Pairs of modules whose code uses the other although the build files do not
// say so directly: undeclared when no declared way leads there, indirect when
// only other declared modules bring the used one in.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/code/judge/records.hpp"
#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/code/resolve/reach.hpp"
#include "qv_arch/graph/graph.hpp"

namespace qv_arch::code::judge {

using graph::Graph;
using resolve::CodeGraph;

// A module id to the ids it leads to, in order.
using Adjacency = graph::TextMap<std::vector<std::string>>;
// The ids `id` leads to; none where it leads nowhere.
const std::vector<std::string>& listed(const Adjacency& adjacency, std::string_view id);
using ModulePair = std::pair<std::string, std::string>;
template <class Value>
using PairMap = std::map<ModulePair, Value, graph::PairLess>;

struct UndeclaredUse {
  std::uint64_t uses = 0;
  graph::Place at;  // the first counted code edge's place

  friend bool operator==(const UndeclaredUse&, const UndeclaredUse&) = default;
};

struct IndirectUse {
  graph::Place at;
  std::uint64_t uses = 0;
  std::string via;  // the declared module through which the used one is reached

  friend bool operator==(const IndirectUse&, const IndirectUse&) = default;
};

// One end's uses, keyed by (from module, to module).
struct UsesAt {
  PairMap<UndeclaredUse> undeclared;
  PairMap<IndirectUse> indirect;
};

struct Undeclared {
  std::string from;
  std::string to;
  std::uint64_t uses = 0;
  Change change = Change::same;  // added, removed or same
  graph::Place at;

  friend bool operator==(const Undeclared&, const Undeclared&) = default;
};

struct Indirect {
  std::string from;
  std::string to;
  std::uint64_t uses = 0;
  Change change = Change::same;
  graph::Place at;
  std::string via;

  friend bool operator==(const Indirect&, const Indirect&) = default;
};

// Which id reaches which along the adjacency's edges, over every id it names:
// its `through` is reaching in one or more steps, a start itself only when a
// way leads back to it.
resolve::Reach reach_of(const Adjacency& adjacency);

// The graph's edges as lists by their from id, in edge order.
Adjacency declared_adjacency(const Graph& graph);

UsesAt undeclared_at(const Graph& graph, const CodeGraph& code);

// The after end's entries with change same or added, then the before end's
// entries the after end lacks, removed.
std::vector<Undeclared> undeclared_list(const PairMap<UndeclaredUse>& before, const PairMap<UndeclaredUse>& after);
std::vector<Indirect> indirect_list(const PairMap<IndirectUse>& before, const PairMap<IndirectUse>& after);

// The text forms: {"from", "to", "uses", "change", "at"} and, for an indirect use, "via" last.
void write(std::string& out, const Undeclared& use);
void write(std::string& out, const Indirect& use);

}  // namespace qv_arch::code::judge
