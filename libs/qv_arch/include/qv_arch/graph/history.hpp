#pragma once
// What a commit's git history says that the build files and the code do not:
// which files change most often (hot spots), and which files of modules that
// do not depend on each other keep changing together.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/view.hpp"

namespace qv_arch::graph {

// Two positions in `History::files`, the smaller first.
struct FilePair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;

  bool operator==(const FilePair&) const = default;
};

struct FilePairHash {
  std::size_t operator()(const FilePair& pair) const noexcept {
    return std::hash<std::uint64_t>()((std::uint64_t{pair.first} << 32) | pair.second);
  }
};

// Built once per commit and then shared read-only by all who judge that commit.
struct History {
  std::vector<std::string> files;      // every path the counted commits changed, first met first (newest commit first)
  std::vector<std::uint32_t> changes;  // per entry of `files`: in how many counted commits it changed
  std::unordered_map<FilePair, std::uint32_t, FilePairHash> pairs;  // in how many counted commits both changed
  std::uint32_t commits = 0;  // commits that changed at least one file, counted or not

  // The log holds one record per commit: U+001E, then the paths it changed, one
  // per line. Only commits of 1 to 40 paths are counted into churn and pairs.
  // Text it cannot use adds nothing.
  static History from_log(std::string_view log);
};

struct Hotspot {
  std::string path;
  std::uint32_t churn = 0;
  std::uint32_t complexity = 0;  // the sum over the file's functions
  std::uint64_t score = 0;       // churn × complexity

  bool operator==(const Hotspot&) const = default;
};

namespace history {

// How many hot spots an end has at most.
inline constexpr std::size_t kHotspots = 20;

// The files of apps and libraries that change often and are complex, best first.
std::vector<Hotspot> hotspots(const History& history, const Graph& graph, const code::resolve::CodeGraph& code);

// One finding, status kept, per pair of modules whose files change together
// although neither depends on the other; pairs in ascending order.
std::vector<Finding> changes_together(const History& history, const Graph& graph, const code::resolve::CodeGraph& code);

// The findings of a change from those of its two ends; `before` is none when the
// earlier end has no history, and then nothing can be told new.
std::vector<Finding> changes_together_across(const std::optional<std::vector<Finding>>& before,
                                             const std::vector<Finding>& after);

// The agents' form: an array of objects whose keys come in byte order.
nlohmann::json write_hotspots(const std::vector<Hotspot>& hotspots);

}  // namespace history
}  // namespace qv_arch::graph

namespace qv_arch {
using graph::History;
using graph::Hotspot;
}  // namespace qv_arch
