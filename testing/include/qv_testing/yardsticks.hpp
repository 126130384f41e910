#pragma once
// What the tests that hold the architecture to outside tools share: running a
// tool of the corpora under node, and the tally of the differences each rule
// explains beside those no rule does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qv_git/process.hpp"

namespace qv_testing::yardsticks {

// One of the corpora's tools (`node_modules/.bin/<tool>`), run by `node` in
// `cwd`; its standard output, whatever its exit status (madge exits with 1
// when it finds a circular chain).
inline std::string run_tool(const std::filesystem::path& node, const std::filesystem::path& corpora,
                            const std::filesystem::path& cwd, const char* tool, const std::vector<std::string>& args) {
  qv_git::process::Command command{.program = node.string()};
  command.args = {(corpora / "node_modules/.bin" / tool).string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.cwd = cwd.string();
  auto ran = qv_git::process::run(command);
  if (!ran) {
    ADD_FAILURE() << tool << " did not start";
    return {};
  }
  return std::string(ran->out.begin(), ran->out.end());
}

// Counts per rule, in the order the rules were first met, and the
// differences no rule explains.
struct Tally {
  std::vector<std::pair<std::string, std::size_t>> rows;
  std::vector<std::string> unexplained;

  void count(const std::string& rule, std::size_t by = 1) {
    auto found = std::ranges::find(rows, rule, &std::pair<std::string, std::size_t>::first);
    if (found == rows.end()) {
      rows.emplace_back(rule, by);
    } else {
      found->second += by;
    }
  }

  // Prints the rows under `title`, after the `matched` rows of what agreed,
  // and fails once for each difference no rule explains.
  void report(const std::string& title, const std::vector<std::pair<std::string, std::size_t>>& matched) const {
    std::printf("%s\n", title.c_str());
    for (const auto& [what, count] : matched) std::printf("  %-84s %6zu\n", what.c_str(), count);
    for (const auto& [rule, count] : rows) std::printf("  %-84s %6zu\n", rule.c_str(), count);
    std::printf("  %-84s %6zu\n", "unexplained", unexplained.size());
    for (const auto& difference : unexplained) ADD_FAILURE() << difference;
  }
};

}  // namespace qv_testing::yardsticks
