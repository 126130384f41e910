#pragma once
// Cycles that the code closes although the build files leave them out: the
// declared dependencies with one end's undeclared uses added, less the cycles
// the declared dependencies form alone.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "qv_arch/code/judge/records.hpp"
#include "qv_arch/code/judge/undeclared.hpp"

namespace qv_arch::code::judge {

struct CodeUse {
  std::string from;
  std::string to;
  std::uint64_t count = 0;

  friend bool operator==(const CodeUse&, const CodeUse&) = default;
};

struct CodeCycle {
  std::vector<std::string> members;  // sorted ids, as the module cycles list them
  std::vector<CodeUse> uses;         // the undeclared uses between members, in key order

  friend bool operator==(const CodeCycle&, const CodeCycle&) = default;
};

std::vector<CodeCycle> cycles_through_code(const Graph& graph, const PairMap<UndeclaredUse>& undeclared);

// The after cycles new or kept, then the before cycles the after end lacks, resolved.
std::vector<Finding> cycle_findings(const std::vector<CodeCycle>& before, const std::vector<CodeCycle>& after,
                                    const Graph& before_graph, const Graph& after_graph);

}  // namespace qv_arch::code::judge
