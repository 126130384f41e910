/*
 * Scans a text with one compiled pattern and gathers a group from each match, dropping repeats.
 */
#include "code/package_paths.hpp"

#include <unordered_set>

#include "qv_model/pattern.hpp"

namespace qv_arch::code::package_paths {

namespace {

const qv_model::pattern::Pattern* path_pattern() {
  // Compiled at the first call and kept; if compiling fails, the pointer is null and `paths` gives
  // an empty list.
  static const auto compiled =
      qv_model::pattern::Pattern::compile(R"(["'`](@[\w.-]+/[\w.-]+(?:/[\w./@-]*)?|[\w.-]+/[\w./@-]*)["'`])");
  return compiled ? &*compiled : nullptr;
}

}  // namespace

std::vector<std::string> paths(std::string_view text) {
  std::vector<std::string> out;
  const auto* pattern = path_pattern();
  if (pattern == nullptr) return out;
  // Holds views into `text`, which outlives it; `out` owns copies.
  std::unordered_set<std::string_view> seen;
  for (std::size_t from = 0; from <= text.size();) {
    auto search = pattern->find_groups(text, from);
    // A search that reaches its limits ends the list: fewer paths, never a hang.
    if (search.outcome != qv_model::pattern::Search::Outcome::found) break;
    const auto [begin, end] = search.groups.at(0);
    const auto path = text.substr(begin, end - begin);
    if (seen.insert(path).second) out.emplace_back(path);
    // Stepping one on after an empty match keeps the loop moving.
    from = search.end > search.begin ? search.end : search.begin + 1;
  }
  return out;
}

}  // namespace qv_arch::code::package_paths
