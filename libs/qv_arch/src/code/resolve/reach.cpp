/*
 * Answers which modules reach which others along the graph's edges. The constructor groups modules
 * that reach each other into components and gives each component one row of bits, so a query is
 * two lookups and a bit test. Positions in the sorted id list stand for modules throughout, and
 * reach() prepares that list and the edges before constructing.
 */
#include "qv_arch/code/resolve/reach.hpp"

#include <algorithm>
#include <limits>

namespace qv_arch::code::resolve {

Reach::Reach(std::vector<std::string> ids, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges)
    : ids_(std::move(ids)) {
  const auto count = static_cast<std::uint32_t>(ids_.size());
  // The edges by their start, as one list with offsets.
  std::vector<std::uint32_t> first(count + 1, 0);
  // Each edge is counted one slot late so that the running sum yields starts: out-degrees 2, 0, 1
  // become offsets 0, 2, 2, 3, and node 1 owns an empty range.
  for (const auto& [from, to] : edges)
    if (from < count && to < count) ++first[from + 1];
  for (std::uint32_t at = 0; at < count; ++at) first[at + 1] += first[at];
  std::vector<std::uint32_t> targets(first[count]);
  {
    // The fill advances a copy, because the offsets themselves are read again by the walk and the
    // bit rows.
    auto next = first;
    for (const auto& [from, to] : edges)
      if (from < count && to < count) targets[next[from]++] = to;
  }

  // Tarjan's components, walked with a stack of its own. A component is
  // complete only after every component it reaches, so each one's bits are
  // the union of those of the components its edges lead to.
  constexpr auto NONE = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> index(count, NONE), low(count, 0);
  std::vector<bool> on_stack(count, false);
  std::vector<std::uint32_t> stack;
  component_.assign(count, NONE);
  struct Step {
    std::uint32_t node;
    std::uint32_t edge;
  };
  std::vector<Step> walk;
  std::uint32_t counter = 0;
  std::vector<std::vector<std::uint32_t>> members;
  for (std::uint32_t start = 0; start < count; ++start) {
    if (index[start] != NONE) continue;
    walk.push_back({start, first[start]});
    index[start] = low[start] = counter++;
    stack.push_back(start);
    on_stack[start] = true;
    while (!walk.empty()) {
      auto& step = walk.back();
      // The node is copied and the edge advanced before any push, since growing the walk can leave
      // the step reference dangling.
      const auto node = step.node;
      if (step.edge < first[node + 1]) {
        const auto to = targets[step.edge++];
        if (index[to] == NONE) {
          index[to] = low[to] = counter++;
          stack.push_back(to);
          on_stack[to] = true;
          walk.push_back({to, first[to]});
        } else if (on_stack[to]) {
          // Only nodes still on the stack count; one already taken off belongs to a finished
          // component and must not lower this value.
          low[node] = std::min(low[node], index[to]);
        }
        continue;
      }
      walk.pop_back();
      if (!walk.empty()) low[walk.back().node] = std::min(low[walk.back().node], low[node]);
      // Equality means nothing below led back above this node, so it and everything over it on the
      // stack form one component.
      if (low[node] != index[node]) continue;
      auto& group = members.emplace_back();
      for (;;) {
        const auto member = stack.back();
        stack.pop_back();
        on_stack[member] = false;
        component_[member] = static_cast<std::uint32_t>(members.size() - 1);
        group.push_back(member);
        if (member == node) break;
      }
    }
  }

  const auto components = members.size();
  words_ = (components + 63) / 64;
  bits_.assign(components * words_, 0);
  cyclic_.assign(components, false);
  for (std::size_t component = 0; component < components; ++component) {
    auto* own = bits_.data() + component * words_;
    // A component reaches itself, which also makes its members reach one another.
    own[component / 64] |= std::uint64_t{1} << (component % 64);
    cyclic_[component] = members[component].size() > 1;
    for (const auto member : members[component]) {
      for (auto edge = first[member]; edge < first[member + 1]; ++edge) {
        const auto other = component_[targets[edge]];
        if (other == component) {
          cyclic_[component] = true;
          continue;
        }
        // Components are numbered as they complete, so this row has a lower number and is already
        // final. For a to b to c, c is 0, b is 1 and a is 2, with rows 001, 011 and 111.
        const auto* theirs = bits_.data() + static_cast<std::size_t>(other) * words_;
        for (std::size_t word = 0; word < words_; ++word) own[word] |= theirs[word];
      }
    }
  }
}

std::optional<std::uint32_t> Reach::position(std::string_view id) const {
  // The binary search relies on the ids being sorted and unique.
  const auto found = std::ranges::lower_bound(ids_, id);
  if (found == ids_.end() || *found != id) return std::nullopt;
  return static_cast<std::uint32_t>(found - ids_.begin());
}

bool Reach::reaches(std::uint32_t from, std::uint32_t to) const {
  if (from >= component_.size() || to >= component_.size()) return false;
  const auto target = component_[to];
  return (bits_[component_[from] * words_ + target / 64] >> (target % 64)) & 1U;
}

bool Reach::reaches(std::string_view from, std::string_view to) const {
  const auto a = position(from);
  const auto b = position(to);
  return a && b && reaches(*a, *b);
}

bool Reach::through(std::string_view from, std::string_view to) const {
  const auto a = position(from);
  const auto b = position(to);
  if (!a || !b) return false;
  // Every module's own bit is set, so for equal ends only the cycle flag tells whether a real path
  // leads back, be it a self-edge or a larger loop.
  return *a == *b ? bool(cyclic_[component_[*a]]) : reaches(*a, *b);
}

graph::Texts Reach::at(std::string_view id) const {
  graph::Texts out;
  const auto from = position(id);
  if (!from) return out;
  for (std::uint32_t to = 0; to < ids_.size(); ++to)
    if (reaches(*from, to)) out.insert(ids_[to]);
  return out;
}

Reach reach(const graph::Graph& graph) {
  std::vector<std::string> ids;
  ids.reserve(graph.modules.size());
  for (const auto& module : graph.modules) ids.push_back(module.id);
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  edges.reserve(graph.edges.size());
  const auto at = [&](std::string_view id) -> std::optional<std::uint32_t> {
    const auto found = std::ranges::lower_bound(ids, id);
    if (found == ids.end() || *found != id) return std::nullopt;
    return static_cast<std::uint32_t>(found - ids.begin());
  };
  for (const auto& edge : graph.edges) {
    const auto from = at(edge.from);
    const auto to = at(edge.to);
    // An edge with an end outside the graph's modules is dropped.
    if (from && to) edges.emplace_back(*from, *to);
  }
  return Reach(std::move(ids), edges);
}

}  // namespace qv_arch::code::resolve
