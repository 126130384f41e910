// The code graph of real trees held to dependency-cruiser and madge: the files
// that take part, the file dependencies, and the circular chains. Every
// difference is counted under a rule that was checked for that case, and each
// tree prints its table; a difference no rule explains fails with its file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/architecture/code.hpp"
#include "qv_client_core/architecture/graphs.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/yardsticks.hpp"

namespace qv_client_core::architecture {
namespace {

namespace fs = std::filesystem;
using qv_testing::git;

struct Tree {
  const char* name;
  const char* package;     // under the corpora's node_modules; its `src` goes to the top of the test's repository
  const char* extensions;  // what madge reads
};

// One of the corpora's tools, run by node in the repository; its standard output.
std::string run_tool(const fs::path& repo, const char* tool, std::vector<std::string> args) {
  return qv_testing::yardsticks::run_tool(qv_testing::build::node, qv_testing::build::corpora, repo, tool, args);
}

using qv_testing::yardsticks::Tally;

// The set of each file in the graph of `edges`, by Tarjan's method with an
// explicit stack: the number of its strongly connected set.
std::map<std::string, std::size_t> strong_sets(const std::set<std::string>& files,
                                               const qv_arch::graph::TextPairs& edges) {
  std::map<std::string, std::vector<std::string>> next;
  for (const auto& [from, to] : edges) next[from].push_back(to);
  std::map<std::string, std::size_t> index, low, set_of;
  std::vector<std::string> stack;
  std::set<std::string> on_stack;
  std::size_t counter = 0, sets = 0;
  for (const auto& start : files) {
    if (index.contains(start)) continue;
    // (file, position of the next successor to visit)
    std::vector<std::pair<std::string, std::size_t>> work{{start, 0}};
    while (!work.empty()) {
      auto& [file, at] = work.back();
      if (at == 0 && !index.contains(file)) {
        index[file] = low[file] = counter++;
        stack.push_back(file);
        on_stack.insert(file);
      }
      const auto& successors = next[file];
      if (at < successors.size()) {
        const std::string to = successors[at++];
        if (!index.contains(to)) {
          work.emplace_back(to, 0);
        } else if (on_stack.contains(to)) {
          low[file] = std::min(low[file], index[to]);
        }
        continue;
      }
      if (low[file] == index[file]) {
        for (;;) {
          const std::string member = stack.back();
          stack.pop_back();
          on_stack.erase(member);
          set_of[member] = sets;
          if (member == file) break;
        }
        ++sets;
      }
      const std::string done = file;
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
    }
  }
  return set_of;
}

class CodeGraphYardsticks : public ::testing::TestWithParam<Tree> {
 protected:
  qv_testing::GitWorld world_;
};

TEST_P(CodeGraphYardsticks, FilesDependenciesAndCircularChainsMatchOrAreCounted) {
  const Tree& tree = GetParam();
  const fs::path source = fs::path(qv_testing::build::corpora) / "node_modules" / tree.package / "src";
  ASSERT_TRUE(fs::is_directory(source)) << source << " is missing: run scripts/setup";
  fs::copy(source, world_.repo / "src", fs::copy_options::recursive);
  git(world_.repo, {"add", "-A"});
  git(world_.repo, {"commit", "-q", "-m", tree.name});
  const std::string at = git(world_.repo, {"rev-parse", "HEAD^{tree}"});
  std::set<std::string> in_tree;
  {
    const std::string listed = git(world_.repo, {"ls-tree", "-r", "--name-only", at});
    for (std::size_t from = 0; from < listed.size();) {
      auto end = std::min(listed.find('\n', from), listed.size());
      in_tree.insert(listed.substr(from, end - from));
      from = end + 1;
    }
  }

  auto repo = qv_git::Repo::open(world_.repo);
  ASSERT_TRUE(repo);
  auto modules = graph_at(*repo, at);
  ASSERT_TRUE(modules) << modules.error().text();
  auto code = code_at(*repo, at, modules->graph);
  ASSERT_TRUE(code) << code.error().text();
  auto facts = facts_at(*repo, at, modules->graph);
  ASSERT_TRUE(facts) << facts.error().text();
  const auto& graph = **code;

  // --ts-pre-compilation-deps keeps the imports that TypeScript drops from its
  // output because only their types are used: the code graph links types too.
  const auto cruised = nlohmann::json::parse(
      run_tool(world_.repo, "depcruise",
               {"--no-config", "--do-not-follow", "node_modules", "--ts-pre-compilation-deps", "--output-type", "json",
                "src"}),
      nullptr, false);
  ASSERT_TRUE(cruised.is_object() && cruised.contains("modules")) << "dependency-cruiser's output";
  // The chains are paths below the folder given.
  const auto chains =
      nlohmann::json::parse(run_tool(world_.repo, "madge", {"--circular", "--json", "--extensions", tree.extensions, "src"}),
                            nullptr, false);
  ASSERT_TRUE(chains.is_array()) << "madge's output";

  Tally tally;
  const auto line_of_import = [&](const std::string& file, const std::string& specifier) -> std::string {
    const auto found = facts->find(file);
    if (found == facts->end()) return {};
    for (const auto& import : found->second->imports) {
      if (import.spec == specifier) return ":" + std::to_string(import.line);
    }
    return {};
  };

  // The files that take part.
  std::set<std::string> listed;
  std::set<std::string> unresolved_names;  // what a dependency names when it resolves to no file
  qv_arch::graph::TextPairs cruised_edges;
  std::map<std::string, std::set<std::string>> exports_of;  // file to the files it re-exports from
  std::map<std::pair<std::string, std::string>, std::pair<std::string, nlohmann::json>> cruised_how;
  for (const auto& module : cruised["modules"]) {
    const std::string file = module["source"];
    listed.insert(file);
    for (const auto& dependency : module["dependencies"]) {
      const std::string to = dependency["resolved"];
      if (dependency["couldNotResolve"].get<bool>()) {
        unresolved_names.insert(to);
        continue;
      }
      if (!in_tree.contains(file) || !in_tree.contains(to) || file == to) continue;
      cruised_edges.emplace(file, to);
      cruised_how[{file, to}] = {dependency["module"].get<std::string>(), dependency["dependencyTypes"]};
      // A re-export: `export ... from`, or an imported name exported again by a list.
      const auto& types = dependency["dependencyTypes"];
      const auto read = facts->find(file);
      const bool again = read != facts->end() && std::ranges::any_of(read->second->imports, [&](const auto& import) {
        return import.exported && import.spec == dependency["module"].get<std::string>();
      });
      if (again || std::ranges::find(types, "export") != types.end()) exports_of[file].insert(to);
    }
  }
  std::size_t both_files = 0;
  for (const auto& file : listed) {
    if (graph.modules.contains(file)) {
      ++both_files;
    } else if (!in_tree.contains(file) && unresolved_names.contains(file)) {
      tally.count("listed: a name that resolves to no file, which dependency-cruiser lists as a module");
    } else {
      tally.unexplained.push_back(file + ": dependency-cruiser lists it, the code graph has no such file");
    }
  }
  for (const auto& [file, module] : graph.modules) {
    if (!listed.contains(file)) tally.unexplained.push_back(file + ": in the code graph, not listed by dependency-cruiser");
  }

  // Dependency-cruiser's dependencies among the code graph's.
  std::size_t both_edges = 0;
  for (const auto& edge : cruised_edges) {
    if (graph.file_edges.contains(edge)) {
      ++both_edges;
      continue;
    }
    const auto& [specifier, types] = cruised_how.at(edge);
    if (std::ranges::find(types, "triple-slash-file-reference") != types.end()) {
      tally.count("missing: a /// <reference path> directive, no import");
      continue;
    }
    tally.unexplained.push_back(edge.first + line_of_import(edge.first, specifier) + ": the dependency on " + edge.second +
                                " (\"" + specifier + "\") is not in the code graph");
  }

  // The code graph's further dependencies.
  std::map<std::string, std::set<std::string>> declared_in;  // file to the names of the types it declares
  for (const auto& type : graph.types) declared_in[type.file].insert(type.name);
  const auto last_part = [](const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
  };
  // Where `from` names a type that `to` declares: its line, or none.
  const auto use_of = [&](const std::string& from, const std::string& to) -> std::optional<std::uint64_t> {
    const auto found = facts->find(from);
    const auto names = declared_in.find(to);
    if (found == facts->end() || names == declared_in.end()) return std::nullopt;
    for (const auto& use : found->second->uses) {
      if (names->second.contains(last_part(use.name))) return use.line;
    }
    return std::nullopt;
  };
  // Whether `to` is reached from a file that `from` imports through re-exports alone.
  const auto through_exports = [&](const std::string& from, const std::string& to) {
    std::set<std::string> seen;
    std::deque<std::string> work;
    for (auto it = cruised_edges.lower_bound({from, ""}); it != cruised_edges.end() && it->first == from; ++it) {
      if (seen.insert(it->second).second) work.push_back(it->second);
    }
    while (!work.empty()) {
      const auto file = work.front();
      work.pop_front();
      if (file == to) return true;
      for (const auto& next : exports_of[file]) {
        if (seen.insert(next).second) work.push_back(next);
      }
    }
    return false;
  };
  for (const auto& edge : graph.file_edges) {
    if (cruised_edges.contains(edge)) continue;
    const auto line = use_of(edge.first, edge.second);
    if (line && through_exports(edge.first, edge.second)) {
      tally.count("further: the declaring file of a type used through a re-export chain");
      continue;
    }
    tally.unexplained.push_back(edge.first + (line ? ":" + std::to_string(*line) : "") +
                                ": the code graph's dependency on " + edge.second +
                                " is not one dependency-cruiser lists, nor reached through re-exports");
  }

  // Madge's circular chains, each inside one strongly connected set.
  std::set<std::string> files;
  for (const auto& [file, _] : graph.modules) files.insert(file);
  const auto set_of = strong_sets(files, graph.file_edges);
  std::size_t inside = 0;
  for (const auto& chain : chains) {
    std::set<std::size_t> sets;
    std::string text;
    for (const auto& link : chain) {
      const std::string file = "src/" + link.get<std::string>();
      if (!text.empty()) text += " > ";
      text += file;
      const auto found = set_of.find(file);
      sets.insert(found == set_of.end() ? static_cast<std::size_t>(-1) : found->second);
    }
    if (sets.size() == 1 && !sets.contains(static_cast<std::size_t>(-1))) {
      ++inside;
    } else {
      tally.unexplained.push_back(text + ": madge's circular chain spans " + std::to_string(sets.size()) +
                                  " strongly connected sets of the code graph");
    }
  }

  std::printf("%s's src: code graph against dependency-cruiser and madge\n", tree.name);
  std::printf("  %-84s %6zu\n", "files listed by both", both_files);
  std::printf("  %-84s %6zu of %zu\n", "dependencies of dependency-cruiser among the code graph's", both_edges,
              cruised_edges.size());
  std::printf("  %-84s %6zu\n", "file dependencies of the code graph", graph.file_edges.size());
  std::printf("  %-84s %6zu of %zu\n", "madge's circular chains inside one strongly connected set", inside,
              chains.size());
  for (const auto& [rule, count] : tally.rows) std::printf("  %-84s %6zu\n", rule.c_str(), count);
  std::printf("  %-84s %6zu\n", "unexplained", tally.unexplained.size());
  for (const auto& difference : tally.unexplained) ADD_FAILURE() << difference;
}

INSTANTIATE_TEST_SUITE_P(Corpora, CodeGraphYardsticks,
                         ::testing::Values(Tree{"three", "three", "js"}, Tree{"rxjs", "rxjs", "ts"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv_client_core::architecture
