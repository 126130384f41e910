// The Go reader over Go's own source tree, two modules (std at the top, cmd
// below it), held to what `go list` says of the same tree.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/golang/read.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "../written.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/go_list.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_arch::readers::golang {
namespace {

namespace fs = std::filesystem;

using qv_testing::go_list::GoList;
using qv_testing::go_list::run;
using qv_testing::go_list::split;

project::Project go_tree(const fs::path& top) { return project_on_disk(top, needs); }

const fs::path go_binary(qv_testing::build::debian_go);
const fs::path go_root = go_binary.parent_path().parent_path();

std::string go_env(const fs::path& cache) { return qv_testing::go_list::go_env(go_binary, cache); }

bool left_out(const std::string& folder) { return skipped(folder + "/x.go"); }

// What go list says of each package asked for by its path: "ok", or its
// error, such as that no file of it is built on this platform.
std::map<std::string, std::string> go_list_by_path(const std::vector<std::string>& packages,
                                                       const fs::path& cache) {
  std::map<std::string, std::string> answers;
  if (packages.empty()) return answers;
  std::string names;
  for (const auto& package : packages) names += " '" + package + "'";
  const auto out = run(go_env(cache) + "-e -f '{{.ImportPath}}|{{if .Error}}{{.Error}}{{else}}ok{{end}}'" + names);
  for (const auto& line : split(out, '\n')) {
    const auto bar = line.find('|');
    if (bar != std::string::npos) answers[line.substr(0, bar)] = line.substr(bar + 1);
  }
  return answers;
}

TEST(GoReaderYardstick, GoListOverGosOwnTree) {
  const auto src = fs::canonical(go_root / "src");
  qv_testing::TempDir cache;
  const auto list = qv_testing::go_list::list(go_binary, cache.path());
  ASSERT_FALSE(list.imports.empty());
  const auto project = go_tree(src);
  const auto found = read(project);

  // Both module roots lie in this tree and every package sits in the folder
  // its import path names, so packages compare by folder.
  for (const IdPair& root : {IdPair{"", "std"}, IdPair{"cmd", "cmd"}}) {
    EXPECT_NE(std::ranges::find(found.names, root), found.names.end()) << root.second;
  }
  std::set<std::string> ours;
  std::map<std::string, std::string> folder_of_id;
  for (const auto& m : found.modules) {
    ours.insert(m.dir);
    folder_of_id[m.id] = m.dir;
  }
  auto other_module = [&](const std::string& folder) {
    const auto* module = &found.names.front();
    for (const auto& root : found.names) {
      const bool holds = root.first.empty() || folder == root.first || folder.starts_with(root.first + "/");
      if (holds && root.first.size() >= module->first.size()) module = &root;
    }
    return module->second != "std" && module->second != "cmd";
  };
  auto only_tests = [&](const std::string& folder) {
    bool tests = false;
    for (const auto& file : project.under(folder)) {
      if (path::parent(file) == folder && file.ends_with("_test.go")) tests = true;
    }
    return tests && list.built.at(folder).empty();
  };

  std::map<std::string, int> counted;  // rule to how many differences it explains
  std::vector<std::string> unexplained;
  auto count = [&](bool explained, const char* rule, const std::string& difference) {
    if (explained) {
      ++counted[rule];
    } else {
      unexplained.push_back(difference);
    }
  };

  for (const auto& [package, imports] : list.imports) {
    if (ours.contains(package)) continue;
    if (left_out(package)) {
      ++counted[package.find("vendor") != std::string::npos ? "package under vendor, left out"
                                                             : "package in another reader's left-out folder (obj)"];
    } else {
      count(only_tests(package), "folder of test files only", "package only in go list: " + package);
    }
  }
  std::vector<std::string> asked;  // what go list says of a package asked for by its path
  for (const auto& folder : ours) {
    if (list.imports.contains(folder)) continue;
    if (other_module(folder)) {
      ++counted["package of a third module"];
    } else {
      asked.push_back(folder);
    }
  }
  const auto answers = go_list_by_path(asked, cache.path());
  for (const auto& folder : asked) {
    const auto answer = answers.contains(folder) ? answers.at(folder) : std::string();
    // The reader reads only the ignore constraint; go list leaves out a
    // folder whose every file is for another platform or build tag, and
    // builtin, which only documents the language.
    if (answer.find("build constraints exclude all Go files") != std::string::npos) {
      ++counted["package whose every file is for another platform or tag"];
    } else {
      count(folder == "builtin" && answer == "ok", "builtin, left out of std", "package only in the reader: " + folder);
    }
  }

  const auto theirs = list.edges();
  std::set<std::pair<std::string, std::string>> edges;
  for (const auto& edge : found.edges) {
    const auto& [from, to] = *edges.emplace(folder_of_id.at(edge.from), folder_of_id.at(edge.to)).first;
    // Every edge is placed on a line of the importing folder that names the
    // imported path (both modules import by folder path).
    const auto& place = found.places.at(edge.from + ">" + edge.to);
    EXPECT_EQ(path::parent(place.path), from) << place.path;
    EXPECT_NE(place.text.value_or("").find("\"" + to + "\""), std::string::npos) << place.path << ": " << *place.text;
  }

  int matched = 0;
  for (const auto& edge : theirs) {
    if (edges.contains(edge)) {
      ++matched;
    } else {
      const bool vendor = edge.first.find("vendor") != std::string::npos ||
                          edge.second.find("vendor") != std::string::npos;
      count(left_out(edge.first) || left_out(edge.second),
            vendor ? "import of or by a package under vendor" : "import of or by a package in a left-out obj folder",
            "import only in go list: " + edge.first + " > " + edge.second);
    }
  }
  for (const auto& [from, to] : edges) {
    if (theirs.contains({from, to})) continue;
    if (!list.imports.contains(from)) {
      ++counted["import by a package go list leaves out"];
      continue;
    }
    const char* rule = qv_testing::go_list::reader_only_rule(project, list, from, to);
    count(rule != nullptr, rule, "import only in the reader: " + from + " > " + to);
  }

  std::cout << "go list: " << list.imports.size() << " packages, " << theirs.size()
            << " imports between them; the reader: " << ours.size() << " packages, " << edges.size()
            << " edges, " << matched << " the same\n";
  for (const auto& [rule, count] : counted) std::cout << "  " << count << " differ by rule: " << rule << "\n";
  for (std::size_t i = 0; i < unexplained.size() && i < 40; ++i) ADD_FAILURE() << unexplained[i];
  EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " differences no rule explains";
}

}  // namespace
}  // namespace qv_arch::readers::golang
