/*
 * Finds dependency cycles that exist only once the undeclared uses in code are added to the
 * declared edges, and reports how they changed between two graphs. cycles_through_code computes
 * the cycles twice, without and with those uses, and keeps what only the second run has.
 * cycle_findings compares two such results, taking a cycle's member list as its identity.
 */
#include "qv_arch/code/judge/cycles.hpp"

#include <algorithm>

#include "qv_arch/code/judge/unused.hpp"
#include "qv_arch/graph/metrics.hpp"

namespace qv_arch::code::judge {

namespace {

constexpr std::string_view cycle_fix =
    "the code makes the cycle its build files leave out: break it at one of the uses named, with an interface the "
    "using module owns and the other implements, or by moving what both need into a module below them; declare a "
    "use that stays";

std::string joined(const std::vector<std::string>& ids, const Graph& before, const Graph& after) {
  std::string text;
  for (std::size_t at = 0; at < ids.size(); ++at) {
    if (at) text += ", ";
    text += module_name(ids[at], before, after);
  }
  return text;
}

// The lists must match in full and in order. A cycle that gains a module is therefore a new one,
// and the smaller one counts as resolved.
bool has_members(const std::vector<CodeCycle>& cycles, const std::vector<std::string>& members) {
  return std::ranges::any_of(cycles, [&](const CodeCycle& cycle) { return cycle.members == members; });
}

}  // namespace

// If a declares b and the code of b uses a, the declared graph has no cycle but the closed one has
// {a, b}, reported with the use from b to a.
std::vector<CodeCycle> cycles_through_code(const Graph& graph, const PairMap<UndeclaredUse>& undeclared) {
  std::vector<graph::Module> modules;
  for (const auto& module : graph.modules) {
    // Other kinds of module are left out of both graphs, so a cycle cannot be reported through a
    // test, for example.
    if (module.kind == graph::Kind::app || module.kind == graph::Kind::library) modules.push_back(module);
  }
  // The modules are copied here because the closed graph below takes the same list by move.
  const Graph declared = Graph::new_(modules, graph.edges);
  std::vector<graph::Edge> closed_edges = declared.edges;
  for (const auto& [pair, use] : undeclared) closed_edges.push_back({pair.first, pair.second});
  const Graph closed = Graph::new_(std::move(modules), std::move(closed_edges));

  const auto declared_cycles = graph::metrics::cycles(declared);
  std::vector<CodeCycle> result;
  for (auto& members : graph::metrics::cycles(closed)) {
    // Only an identical declared cycle is skipped. One that undeclared uses make larger is still
    // reported, with all its members.
    if (std::ranges::find(declared_cycles, members) != declared_cycles.end()) continue;
    CodeCycle cycle{.members = std::move(members), .uses = {}};
    for (const auto& [pair, use] : undeclared) {
      // Both ends must lie inside the cycle; a use that merely enters or leaves it does not help
      // close it. The binary search needs the members to be sorted.
      if (std::ranges::binary_search(cycle.members, pair.first) &&
          std::ranges::binary_search(cycle.members, pair.second))
        cycle.uses.push_back({pair.first, pair.second, use.uses});
    }
    result.push_back(std::move(cycle));
  }
  return result;
}

std::vector<Finding> cycle_findings(const std::vector<CodeCycle>& before, const std::vector<CodeCycle>& after,
                                    const Graph& before_graph, const Graph& after_graph) {
  std::vector<Finding> findings;
  // Node list and place stay empty, since a cycle has no single spot; the message names the uses
  // instead.
  auto finding = [&](const CodeCycle& cycle, Status status, std::string message) {
    findings.push_back({.kind = FindingKind::cycle_through_code,
                        .status = status,
                        .modules = cycle.members,
                        .message = std::move(message),
                        .nodes = {},
                        .at = std::nullopt,
                        .fix = std::string(cycle_fix)});
  };
  for (const auto& cycle : after) {
    std::string message = joined(cycle.members, before_graph, after_graph) +
                          " depend on each other through code their build files do not declare: ";
    // Gives text such as "b uses a (1 use); c uses a (3 uses)".
    for (std::size_t at = 0; at < cycle.uses.size(); ++at) {
      const auto& use = cycle.uses[at];
      if (at) message += "; ";
      message += module_name(use.from, before_graph, after_graph) + " uses " +
                 module_name(use.to, before_graph, after_graph) + " (" + std::to_string(use.count) +
                 (use.count == 1 ? " use)" : " uses)");
    }
    finding(cycle, has_members(before, cycle.members) ? Status::kept : Status::new_, std::move(message));
  }
  // Resolved cycles name just their members, because the uses that closed them may be gone.
  for (const auto& cycle : before) {
    if (has_members(after, cycle.members)) continue;
    finding(cycle, Status::resolved,
            joined(cycle.members, before_graph, after_graph) + " no longer depend on each other through their code");
  }
  return findings;
}

}  // namespace qv_arch::code::judge
