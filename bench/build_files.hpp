#pragma once
// Trees of build files on disk as the architecture service hands a project to
// a build-file reader: every path listed, and the texts of the files the
// reader wants. Reading them is part of a round's work, as it is for the
// other programs each reader is timed beside.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/skipped.hpp"

namespace qv_bench {

// Each tree's files go under its prefix ("" for the project's root).
struct Tree {
  std::filesystem::path folder;
  std::string prefix;
};

template <class Wants>
qv_arch::project::Project read_trees(const std::vector<Tree>& trees, Wants wants) {
  namespace fs = std::filesystem;
  qv_arch::project::Project project;
  for (const auto& [folder, prefix] : trees) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const auto relative = entry.path().lexically_relative(folder).generic_string();
      const auto path = prefix.empty() ? relative : prefix + "/" + relative;
      project.files.insert(path);
      if (qv_arch::readers::skipped(path) || !wants(path)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      project.texts.emplace(path, std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  return project;
}

}  // namespace qv_bench
