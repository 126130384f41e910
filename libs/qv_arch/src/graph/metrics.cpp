/*
 * Computes coupling figures, dependency cycles and levels of a module graph. Ids become positions
 * in graph.modules, adjacency() lists neighbours by position, and one search for strongly
 * connected components feeds both cycles() and levels(). Looking up a position needs graph.modules
 * sorted by id, and both ends of an edge must be modules of the graph.
 */
#include "qv_arch/graph/metrics.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace qv_arch::graph::metrics {

namespace {

// For an id that is not in the graph this gives the place where it would be inserted, not an
// error, so callers must pass ids that are present.
std::size_t position(const Graph& graph, std::string_view id) {
  auto found =
      std::ranges::lower_bound(graph.modules, id, {}, [](const Module& m) -> std::string_view { return m.id; });
  return static_cast<std::size_t>(found - graph.modules.begin());
}

}  // namespace

// Tarjan's search with an explicit stack of frames: each frame remembers its
// module and the next neighbour to look at.
class Tarjan {
 public:
  // The other members take their size from adjacency_, which works because it is declared, and so
  // initialised, first. An empty index_ entry means "not visited yet".
  explicit Tarjan(std::vector<std::vector<std::size_t>> adjacency)
      : adjacency_(std::move(adjacency)),
        index_(adjacency_.size()),
        low_(adjacency_.size(), 0),
        on_stack_(adjacency_.size(), false) {}

  std::vector<std::vector<std::size_t>> run() {
    for (std::size_t root = 0; root < adjacency_.size(); ++root)
      if (!index_[root]) search(root);
    // Hands the result over and leaves the visited marks set, so one object serves one run.
    return std::move(components_);
  }

 private:
  struct Frame {
    std::size_t module;
    std::size_t next = 0;
  };

  void enter(std::size_t v, std::vector<Frame>& frames) {
    index_[v] = counter_;
    low_[v] = counter_;
    ++counter_;
    stack_.push_back(v);
    on_stack_[v] = true;
    frames.push_back({v});
  }

  void search(std::size_t root) {
    std::vector<Frame> frames;
    enter(root, frames);
    while (!frames.empty()) {
      Frame& top = frames.back();
      std::size_t h = top.module;
      if (top.next < adjacency_[h].size()) {
        // The step to the next neighbour is taken before enter(), since pushing a frame may move
        // the frames in memory.
        std::size_t w = adjacency_[h][top.next++];
        if (!index_[w])
          enter(w, frames);  // `top` may dangle from here on
        else if (on_stack_[w])
          low_[h] = std::min(low_[h], *index_[w]);
        continue;
      }
      frames.pop_back();
      if (!frames.empty()) {
        std::size_t p = frames.back().module;
        // What the finished module could reach, its parent in the search can reach too.
        low_[p] = std::min(low_[p], low_[h]);
      }
      // Nothing earlier on stack_ is reachable from h, so h and what lies above it form one
      // component. For 0 to 1, 1 to 0 and 1 to 2, module 2 closes first as {2}; 1 has low 0 and
      // index 1 and stays; 0 then closes {1, 0}.
      if (low_[h] == *index_[h]) {
        std::vector<std::size_t> component;
        std::size_t popped;
        do {
          popped = stack_.back();
          stack_.pop_back();
          on_stack_[popped] = false;
          component.push_back(popped);
        } while (popped != h);
        components_.push_back(std::move(component));
      }
    }
  }

  std::vector<std::vector<std::size_t>> adjacency_;
  std::vector<std::optional<std::size_t>> index_;
  std::vector<std::size_t> low_;
  std::vector<std::size_t> stack_;
  std::vector<bool> on_stack_;
  std::vector<std::vector<std::size_t>> components_;
  std::size_t counter_ = 0;
};

TextMap<Metrics> metrics(const Graph& graph) {
  TextMap<Metrics> out;
  // Modules arrive in id order, so the hint at the end is right. Giving each module an entry here
  // is what lets the edge loop use find() without a check.
  for (const Module& module : graph.modules) out.emplace_hint(out.end(), module.id, Metrics{});
  for (const Edge& edge : graph.edges) {
    ++out.find(edge.from)->second.ce;
    ++out.find(edge.to)->second.ca;
  }
  // Ce 1 and ca 3 give 1 / 4 = 0.25. A module without edges keeps the default, which avoids
  // dividing by zero.
  for (auto& [id, m] : out)
    if (m.ca + m.ce > 0) m.instability = static_cast<double>(m.ce) / static_cast<double>(m.ca + m.ce);
  return out;
}

std::vector<std::vector<std::size_t>> adjacency(const Graph& graph) {
  std::vector<std::vector<std::size_t>> out(graph.modules.size());
  for (const Edge& edge : graph.edges) out[position(graph, edge.from)].push_back(position(graph, edge.to));
  return out;
}

std::vector<std::vector<std::size_t>> components(const Graph& graph) { return Tarjan(adjacency(graph)).run(); }

std::vector<std::vector<std::string>> cycles(const Graph& graph) {
  std::vector<std::vector<std::string>> out;
  for (const auto& component : components(graph)) {
    // A component of one module is no cycle, not even if the module depends on itself.
    if (component.size() < 2) continue;
    std::vector<std::string> ids;
    ids.reserve(component.size());
    for (std::size_t at : component) ids.push_back(graph.modules[at].id);
    // Ids are sorted within a cycle and the cycles among themselves, so that cycles of two graphs
    // can be compared and searched by bisection.
    std::ranges::sort(ids);
    out.push_back(std::move(ids));
  }
  std::ranges::sort(out);
  return out;
}

TextMap<std::uint64_t> levels(const Graph& graph) {
  auto next = adjacency(graph);
  // Tarjan gets a copy, as the neighbours are needed again below.
  auto found = Tarjan(next).run();
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> component_of(graph.modules.size(), none);
  for (std::size_t c = 0; c < found.size(); ++c)
    for (std::size_t member : found[c]) component_of[member] = c;
  // Components come out after every component they depend on, so one pass in
  // that order sees each neighbour's level settled.
  std::vector<std::uint64_t> level(found.size(), 0);
  // For a to b to c, c gets 0, b 1 and a 2. Members of one cycle share a level, because edges
  // inside a component are skipped.
  for (std::size_t c = 0; c < found.size(); ++c) {
    std::optional<std::uint64_t> highest;
    for (std::size_t member : found[c])
      for (std::size_t w : next[member])
        if (component_of[w] != c) highest = std::max(highest.value_or(0), level[component_of[w]]);
    level[c] = highest ? *highest + 1 : 0;
  }
  TextMap<std::uint64_t> out;
  for (std::size_t at = 0; at < graph.modules.size(); ++at)
    out.emplace_hint(out.end(), graph.modules[at].id, level[component_of[at]]);
  return out;
}

}  // namespace qv_arch::graph::metrics
