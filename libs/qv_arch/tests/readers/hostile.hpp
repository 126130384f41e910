#pragma once
// What every build reader must withstand: files that are not what their names
// say, paths that lead out of the tree, and readings of several commits at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "readers/written.hpp"

namespace qv_arch::readers {

using Reader = Found (*)(const project::Project&);

// Each bad text at `bad_path`, beside a good project that must still give the
// module `good_id`. The time of each case is printed.
inline void expect_withstands(Reader read, const std::string& bad_path,
                              const std::vector<std::pair<std::string, std::string>>& cases, const Files& good,
                              const std::string& good_id) {
  for (const auto& [name, text] : cases) {
    auto files = good;
    files.emplace_back(bad_path, text);
    const auto start = std::chrono::steady_clock::now();
    const auto found = read(project_of(files));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << name << ": " << ms.count() << " ms\n";
    const auto got = ids(found);
    EXPECT_TRUE(std::ranges::find(got, good_id) != got.end()) << name;
  }
}

struct Guarded {
  Found found;
  std::set<std::string> asked;  // every path whose text the reader wanted
};

// The tree's files, and behind them a reader of texts that answers for any
// path at all with `outside`: a reader that resolves a path out of the tree
// would find it.
inline Guarded read_guarded(Reader read, const std::map<std::string, std::string>& tree, const std::string& outside) {
  Guarded guarded;
  std::mutex guard;
  project::Project project;
  for (const auto& [path, text] : tree) project.files.insert(path);
  project.read = [&](std::string_view path) -> std::optional<std::string> {
    std::lock_guard lock(guard);
    guarded.asked.emplace(path);
    const auto found = tree.find(std::string(path));
    return found == tree.end() ? outside : found->second;
  };
  guarded.found = read(project);
  for (const auto& path : guarded.asked) EXPECT_TRUE(tree.contains(path)) << path;
  return guarded;
}

// Every commit read on its own, then all of them at once on many threads:
// each answer must be the one read alone.
inline void expect_concurrent_answers(Reader read, const std::vector<project::Project>& commits) {
  std::vector<Found> alone;
  for (const auto& commit : commits) alone.push_back(read(commit));
  std::vector<std::future<Found>> together;
  for (int round = 0; round < 4; ++round)
    for (const auto& commit : commits)
      together.push_back(std::async(std::launch::async, [&commit, read] { return read(commit); }));
  for (std::size_t i = 0; i < together.size(); ++i) {
    const auto found = together[i].get();
    const auto& wanted = alone[i % commits.size()];
    EXPECT_EQ(found.modules, wanted.modules);
    EXPECT_EQ(found.edges, wanted.edges);
    EXPECT_EQ(found.test_edges, wanted.test_edges);
    EXPECT_EQ(found.owners, wanted.owners);
    EXPECT_EQ(found.places, wanted.places);
  }
}

}  // namespace qv_arch::readers
