/*
 * Turns a commit log into change counts per file and per pair of files, and draws two reports from
 * them. One ranks files by how often they change times how complex their functions are; the other
 * names pairs of modules whose files keep changing in the same commits although neither depends on
 * the other. Both leave out test files and modules that are tests or examples. The pair findings
 * can then be compared with an earlier set to mark each as kept, new or resolved.
 */
#include "qv_arch/graph/history.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "qv_model/utf8.hpp"

namespace qv_arch::graph {

namespace {

// More files than this in one commit is a sweep (a rename of a folder, a
// formatting run), which says nothing about what belongs together.
constexpr std::size_t kCountedFiles = 40;
// Packed code, such as minified files, scores high without being hard to change.
constexpr std::uint64_t kPackedFrom = 100;
// Applies from kPackedFrom points on: 100 points over 24 covered lines are left out, as 96 is less
// than 100, while over 25 lines they stay.
constexpr std::uint64_t kPointsPerLine = 4;
// Joint changes that say the files belong together: at least 4, and in at
// least three fifths of the commits of the file that changed less.
constexpr std::uint32_t kJointAtLeast = 4;

// Null for an unknown id as well as for tests and examples, so a caller that gets a module may
// look up the same id in the graph without a further check.
const Module* shipped(const Graph& graph, std::string_view id) {
  const auto* module = graph.module(id);
  if (module == nullptr || module->kind == Kind::test || module->kind == Kind::example) return nullptr;
  return module;
}

std::optional<std::string_view> owner(const code::resolve::CodeGraph& code, std::string_view path) {
  auto found = code.modules.find(path);
  if (found == code.modules.end()) return std::nullopt;
  return std::string_view(found->second);
}

// How many distinct lines the functions cover, overlapping functions once.
std::uint64_t covered_lines(const std::vector<code::resolve::OwnedFunction>& functions) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(functions.size());
  for (const auto& owned : functions) {
    const auto& function = owned.function;
    // A function whose end lies before its start counts as one line.
    spans.emplace_back(function.start, std::max(function.start, function.end));
  }
  // The single pass below needs the spans in order of their first line. Spans 1-10, 5-12 and 20-20
  // add 10, 2 and 1 lines, 13 in all, and a span inside an earlier one adds nothing.
  std::ranges::sort(spans);
  std::uint64_t lines = 0;
  std::uint64_t next = 0;  // the first line not yet counted
  for (const auto& [first, last] : spans) {
    const std::uint64_t from = std::max(first, next);
    if (last >= from) {
      lines += last - from + 1;
      next = last + 1;
    }
  }
  return lines;
}

// One pair of files behind a finding. Here joint counts the commits that touched both, and smaller
// is the lower of the two files' change counts.
struct Record {
  std::string_view first;   // the file of the pair's first module
  std::string_view second;  // the file of its second module
  std::uint32_t joint = 0;
  std::uint32_t smaller = 0;
};

}  // namespace

History History::from_log(std::string_view log) {
  History history;
  // Paths are looked up by views into the log, which outlives the building.
  std::unordered_map<std::string_view, std::uint32_t> index;
  constexpr std::string_view separator = "\x1e";

  // Anything before the first separator is skipped, and the last record runs to the end of the
  // log.
  std::size_t at = log.find(separator);
  while (at != std::string_view::npos) {
    const std::size_t start = at + separator.size();
    at = log.find(separator, start);
    const std::string_view record =
        log.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);

    // A set, so that a path listed twice in one commit counts as one change.
    std::set<std::string_view> paths;
    for (std::size_t line_start = 0; line_start <= record.size();) {
      std::size_t line_end = record.find('\n', line_start);
      if (line_end == std::string_view::npos) line_end = record.size();
      const auto path = qv_model::utf8::trim(record.substr(line_start, line_end - line_start));
      if (!path.empty()) paths.insert(path);
      line_start = line_end + 1;
    }
    if (paths.empty()) continue;
    // A sweep still counts as a commit, though its files gain no changes or pairs. A record
    // without paths does not count at all.
    ++history.commits;
    if (paths.size() > kCountedFiles) continue;

    std::vector<std::uint32_t> positions;
    positions.reserve(paths.size());
    for (const auto path : paths) {
      // A new path gets the current size of files as its position, which is where it is appended
      // just below. The lists files and changes must grow together, since one position serves
      // both.
      auto [found, added] = index.try_emplace(path, static_cast<std::uint32_t>(history.files.size()));
      if (added) {
        history.files.emplace_back(path);
        history.changes.push_back(0);
      }
      ++history.changes[found->second];
      positions.push_back(found->second);
    }
    for (std::size_t a = 0; a < positions.size(); ++a) {
      for (std::size_t b = a + 1; b < positions.size(); ++b) {
        // Positions follow first appearance in the log while paths are visited in name order, so
        // the two can come in either order. Putting the smaller first gives each pair a single
        // key.
        ++history.pairs[FilePair{std::min(positions[a], positions[b]), std::max(positions[a], positions[b])}];
      }
    }
  }
  return history;
}

namespace history {

std::vector<Hotspot> hotspots(const History& history, const Graph& graph, const code::resolve::CodeGraph& code) {
  std::vector<Hotspot> found;
  for (std::size_t position = 0; position < history.files.size(); ++position) {
    const std::string& path = history.files[position];
    auto module = owner(code, path);
    if (!module || shipped(graph, *module) == nullptr) continue;
    if (code.tests.contains(path)) continue;
    auto functions = code.functions.find(path);
    if (functions == code.functions.end() || functions->second.empty()) continue;

    std::uint64_t complexity = 0;
    for (const auto& owned : functions->second) complexity += owned.function.complexity;
    // Tested on the full sum, before it is capped to fit the 32-bit field.
    if (complexity >= kPackedFrom && kPointsPerLine * covered_lines(functions->second) < complexity) continue;
    complexity = std::min<std::uint64_t>(complexity, std::numeric_limits<std::uint32_t>::max());
    // One factor is widened first, so the product is computed in 64 bits.
    const std::uint64_t score = std::uint64_t{history.changes[position]} * complexity;
    if (score == 0) continue;
    found.push_back(Hotspot{.path = path,
                            .churn = history.changes[position],
                            .complexity = static_cast<std::uint32_t>(complexity),
                            .score = score});
  }
  // Equal scores are ordered by path, so the cut to kHotspots below keeps the highest scores and
  // gives the same list for the same input.
  std::ranges::sort(found, [](const Hotspot& a, const Hotspot& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.path < b.path;
  });
  if (found.size() > kHotspots) found.resize(kHotspots);
  return found;
}

std::vector<Finding> changes_together(const History& history, const Graph& graph,
                                      const code::resolve::CodeGraph& code) {
  // Module pairs that depend on each other one way, by build file or by code.
  std::set<std::pair<std::string_view, std::string_view>> depending;
  for (const auto& edge : graph.edges) depending.emplace(edge.from, edge.to);
  for (const auto& [from, to] : graph.also_declared) depending.emplace(from, to);
  for (const auto& edge : code.edges) {
    auto from = code.module_of(edge.from);
    auto to = code.module_of(edge.to);
    if (from && to) depending.emplace(*from, *to);
  }
  for (const auto& [from, to] : code.file_edges) {
    auto from_module = owner(code, from);
    auto to_module = owner(code, to);
    if (from_module && to_module) depending.emplace(*from_module, *to_module);
  }

  std::map<std::pair<std::string_view, std::string_view>, std::vector<Record>> records;
  for (const auto& [pair, joint] : history.pairs) {
    const std::uint32_t smaller = std::min(history.changes[pair.first], history.changes[pair.second]);
    // Whole numbers avoid rounding at the limit. With 10 changes in the quieter file, 6 joint ones
    // pass, as 30 is not below 30, and 5 do not. Three out of three still fail the minimum of 4.
    if (joint < kJointAtLeast || 5 * std::uint64_t{joint} < 3 * std::uint64_t{smaller}) continue;
    const std::string& file_a = history.files[pair.first];
    const std::string& file_b = history.files[pair.second];
    auto module_a = owner(code, file_a);
    auto module_b = owner(code, file_b);
    if (!module_a || !module_b || shipped(graph, *module_a) == nullptr || shipped(graph, *module_b) == nullptr)
      continue;
    if (code.tests.contains(file_a) || code.tests.contains(file_b)) continue;
    if (*module_a == *module_b) continue;
    // Both directions are looked up, since a dependency either way already explains the joint
    // changes.
    if (depending.contains({*module_a, *module_b}) || depending.contains({*module_b, *module_a})) continue;
    // The smaller module id comes first in the key, and the files are swapped along with it. This
    // gathers all file pairs of two modules in one list and keeps each file beside its own module
    // in the message.
    if (*module_a < *module_b) {
      records[{*module_a, *module_b}].push_back(Record{file_a, file_b, joint, smaller});
    } else {
      records[{*module_b, *module_a}].push_back(Record{file_b, file_a, joint, smaller});
    }
  }

  std::vector<Finding> findings;
  for (auto& [modules, list] : records) {
    // Sorts by joint changes, highest first, and then by file names. The swapped a and b in the
    // first place of the tuples turn only that part around.
    std::ranges::sort(list, [](const Record& a, const Record& b) {
      return std::tuple(b.joint, a.first, a.second) < std::tuple(a.joint, b.first, b.second);
    });
    // A list exists only once a record was pushed into it, so there is a front. The module lookups
    // below cannot give null either, because both ids passed shipped.
    const Record& top = list.front();
    const std::string& first_name = graph.module(modules.first)->name;
    const std::string& second_name = graph.module(modules.second)->name;
    std::string message =
        fmt::format("{} and {} changed together in {} of {} commits, though {} and {} do not depend on each other",
                    top.first, top.second, top.joint, top.smaller, first_name, second_name);
    if (list.size() == 2) {
      message += ", and another pair of their files does too";
    } else if (list.size() > 2) {
      // The top pair is already named in the message, so three records read as 2 other pairs.
      message += fmt::format(", and {} other pairs of their files do too", list.size() - 1);
    }
    Finding finding;
    finding.kind = FindingKind::changes_together;
    // A starting value only; changes_together_across sets the status anew when there is an earlier
    // set to compare with.
    finding.status = Status::kept;
    finding.modules = {std::string(modules.first), std::string(modules.second)};
    finding.message = std::move(message);
    finding.fix = fmt::format(
        "keep what changes together in one module, or say in the build files the dependency between {} and {} that "
        "the changes follow",
        first_name, second_name);
    finding.at = Place{.path = std::string(top.first)};
    findings.push_back(std::move(finding));
  }
  return findings;
}

// Without an earlier set nothing can be called new, so every finding is kept. Otherwise the
// current findings come first, followed by the resolved ones, which carry their earlier message
// and place.
std::vector<Finding> changes_together_across(const std::optional<std::vector<Finding>>& before,
                                             const std::vector<Finding>& after) {
  std::vector<Finding> joined = after;
  if (!before) {
    for (auto& finding : joined) finding.status = Status::kept;
    return joined;
  }
  auto holds = [](const std::vector<Finding>& list, const std::vector<std::string>& modules) {
    // Findings match by their module ids alone, in the same order, so a pair stays kept even when
    // its top files or counts have changed. This relies on changes_together listing the smaller id
    // first.
    return std::ranges::any_of(list, [&](const Finding& finding) { return finding.modules == modules; });
  };
  for (auto& finding : joined) finding.status = holds(*before, finding.modules) ? Status::kept : Status::new_;
  for (const auto& finding : *before) {
    if (holds(after, finding.modules)) continue;
    joined.push_back(finding);
    joined.back().status = Status::resolved;
  }
  return joined;
}

nlohmann::json write_hotspots(const std::vector<Hotspot>& hotspots) {
  // Made an array from the start, so that no hotspots are written as an empty list and not as
  // null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& hotspot : hotspots) {
    list.push_back({{"path", hotspot.path},
                    {"churn", hotspot.churn},
                    {"complexity", hotspot.complexity},
                    {"score", hotspot.score}});
  }
  return list;
}

}  // namespace history
}  // namespace qv_arch::graph
