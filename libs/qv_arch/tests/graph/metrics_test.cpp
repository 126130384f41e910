/*
 * Checks the numbers drawn from a dependency graph: each module's level, its coupling and
 * instability, the cycles, and the strongly connected components in dependency order. Small graphs
 * state their expected results in full. The large ones check sizes and end points, and put a long
 * chain and a long ring through the same functions on a thread with a small stack. The graphs are
 * built from plain ids, which also serve as names and folders.
 */
#include "qv_arch/graph/metrics.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace qv_arch::graph {
namespace {

Graph graph_of(std::vector<std::string> ids, std::vector<Edge> edges) {
  std::vector<Module> modules;
  for (auto& id : ids) modules.push_back({.id = id, .name = id, .dir = id, .build_file = id + "/Cargo.toml"});
  return Graph::new_(std::move(modules), std::move(edges));
}

TEST(Metrics, LevelsCouplingAndCyclesOfSmallGraphs) {
  struct Case {
    const char* name;
    std::vector<std::string> modules;
    std::vector<Edge> edges;
    TextMap<std::uint64_t> levels;
    // Each value reads {incoming, outgoing, instability}, where instability is outgoing /
    // (incoming + outgoing). In the chain, b has 1 / (1 + 1) = 0.5; in the cycle with c above it,
    // a has 1 / (2 + 1). A module with no edges gets 0.0 in place of 0 / 0.
    TextMap<Metrics> metrics;  // only the modules worth checking
    std::vector<std::vector<std::string>> cycles;
  };
  // A module that depends on nothing has level 0, and others stand one above the highest level
  // they depend on: "top" leans on levels 3 and 0 and gets 4. Members of a cycle share one level,
  // counted from what the cycle leans on, so a, b and c over d (1) are all 2. A module alone is
  // not listed as a cycle.
  const std::vector<Case> cases{
      {"no edges", {"a", "b"}, {}, {{"a", 0}, {"b", 0}}, {{"a", {0, 0, 0.0}}, {"b", {0, 0, 0.0}}}, {}},
      {"a chain",
       {"a", "b", "c"},
       {{"a", "b"}, {"b", "c"}},
       {{"a", 2}, {"b", 1}, {"c", 0}},
       {{"a", {0, 1, 1.0}}, {"b", {1, 1, 0.5}}, {"c", {1, 0, 0.0}}},
       {}},
      {"a cycle with a module above it",
       {"a", "b", "c"},
       {{"a", "b"}, {"b", "a"}, {"c", "a"}},
       {{"a", 0}, {"b", 0}, {"c", 1}},
       {{"a", {2, 1, 1.0 / 3.0}}},
       {{"a", "b"}}},
      {"cycles ordered by their ids, not by when they were found",
       {"a", "b", "c", "d"},
       {{"b", "c"}, {"c", "b"}, {"c", "a"}, {"a", "d"}, {"d", "a"}},
       {{"a", 0}, {"b", 1}, {"c", 1}, {"d", 0}},
       {},
       {{"a", "d"}, {"b", "c"}}},
      {"above levels 0 and 3",
       {"top", "x0", "x1", "x2", "x3", "y0"},
       {{"top", "x3"}, {"top", "y0"}, {"x3", "x2"}, {"x2", "x1"}, {"x1", "x0"}},
       {{"top", 4}, {"x0", 0}, {"x1", 1}, {"x2", 2}, {"x3", 3}, {"y0", 0}},
       {},
       {}},
      {"a cycle of three leaning on a chain",
       {"a", "b", "c", "d", "e"},
       {{"a", "b"}, {"b", "c"}, {"c", "a"}, {"c", "d"}, {"d", "e"}},
       {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 1}, {"e", 0}},
       {},
       {{"a", "b", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Graph graph = graph_of(c.modules, c.edges);
    EXPECT_EQ(metrics::levels(graph), c.levels);
    EXPECT_EQ(metrics::cycles(graph), c.cycles);
    auto found = metrics::metrics(graph);
    // Each module must have metrics, even in the cases that spell out none or just some of them.
    EXPECT_EQ(found.size(), c.modules.size());
    for (const auto& [id, expected] : c.metrics) EXPECT_EQ(found.at(id), expected) << id;
  }
}

// Each component comes out after every component it depends on.
TEST(Metrics, ComponentsComeAfterWhatTheyDependOn) {
  Graph graph = graph_of({"a", "b", "c", "d", "e"}, {{"a", "b"}, {"b", "a"}, {"b", "e"}, {"c", "a"}, {"d", "c"}});
  auto next = metrics::adjacency(graph);
  auto found = metrics::components(graph);
  // Maps a module's index to the position of its component in `found`, so the two ends of an edge
  // can be compared.
  std::vector<std::size_t> order(graph.modules.size());
  for (std::size_t at = 0; at < found.size(); ++at)
    for (std::size_t member : found[at]) order[member] = at;
  // The four are {a, b}, {c}, {d} and {e}.
  ASSERT_EQ(found.size(), 4u);
  // Less or equal, as a and b depend on each other and share one position.
  for (std::size_t from = 0; from < next.size(); ++from)
    for (std::size_t to : next[from]) EXPECT_LE(order[to], order[from]) << from << " -> " << to;
}

// Runs the work on a thread whose stack holds a few thousand frames at most,
// so that any recursion along a long chain overflows it.
void on_small_stack(void (*work)()) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  pthread_t thread;
  // A failed assertion returns from this function, so the join below never sees a thread that was
  // not started. The lambda turns the plain function pointer, passed through the `void*` argument,
  // back into a call; `work` therefore cannot be a lambda with captures.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* run) -> void* {
                  reinterpret_cast<void (*)()>(run)();
                  return nullptr;
                },
                reinterpret_cast<void*>(work)),
            0);
  // Waits for the work, so its expectations are recorded before the calling test ends.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A chain far deeper than the stack allows frames, closed into one long cycle,
// and a dense graph of long cycles.
TEST(Metrics, LongChainsAndLongCyclesNeedNoRecursion) {
  on_small_stack([] {
    constexpr std::size_t deep = 15'000;
    std::vector<std::string> ids;
    std::vector<Edge> chain;
    // Padding to six digits makes the order of the ids as text the same as their order in the
    // chain.
    for (std::size_t at = 0; at < deep; ++at) ids.push_back(fmt::format("m{:06}", at));
    for (std::size_t at = 0; at + 1 < deep; ++at) chain.push_back({ids[at], ids[at + 1]});
    Graph line = graph_of(ids, chain);
    auto levels = metrics::levels(line);
    // The last of the 15,000 modules has level 0, and each one before it stands one higher, so the
    // first has 14,999.
    EXPECT_EQ(levels.at(ids.front()), deep - 1);
    EXPECT_EQ(levels.at(ids.back()), 0u);
    // This single edge makes each module reach each other one, which turns the whole chain into
    // one cycle.
    chain.push_back({ids.back(), ids.front()});
    Graph ring = graph_of(ids, chain);
    auto cycles = metrics::cycles(ring);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].size(), deep);
  });
}

TEST(Metrics, ManyModulesWithLongCycles) {
  // 2,000 modules and 20,000 edges: ten rings of 200, each module also
  // reaching nine others further down its ring, and each ring leaning on the next.
  std::vector<std::string> dense_ids;
  std::vector<Edge> dense;
  for (std::size_t at = 0; at < 2000; ++at) dense_ids.push_back(fmt::format("d{:04}", at));
  for (std::size_t ring_at = 0; ring_at < 10; ++ring_at)
    for (std::size_t at = 0; at < 200; ++at) {
      std::size_t from = ring_at * 200 + at;
      // Step 1 makes the ring itself and steps 2 to 9 the shortcuts. The remainder wraps within
      // the ring: position 199 with step 1 goes to 0.
      for (std::size_t step = 1; step <= 9; ++step)
        dense.push_back({dense_ids[from], dense_ids[ring_at * 200 + (at + step) % 200]});
      if (ring_at + 1 < 10) dense.push_back({dense_ids[from], dense_ids[(ring_at + 1) * 200 + at]});
    }
  Graph rings = graph_of(dense_ids, dense);
  // 10 rings * 200 modules * 9 steps = 18,000 edges, and nine rings lean on the next with 200
  // each, 1,800 more.
  EXPECT_GE(rings.edges.size(), 19'800u);
  auto dense_cycles = metrics::cycles(rings);
  ASSERT_EQ(dense_cycles.size(), 10u);
  for (const auto& cycle : dense_cycles) EXPECT_EQ(cycle.size(), 200u);
  auto dense_levels = metrics::levels(rings);
  // The last ring leans on nothing and has level 0, and each ring before it adds one, so the first
  // has 9.
  EXPECT_EQ(dense_levels.at("d0000"), 9u);
  EXPECT_EQ(dense_levels.at("d1999"), 0u);
}

}  // namespace
}  // namespace qv_arch::graph
