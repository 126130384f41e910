#pragma once
// A project handed to a reader as the service hands it: written texts, and
// paths listed without one; and what a reader found, in a form tests compare.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"
#include "qv_arch/readers/skipped.hpp"

namespace qv_arch::graph {
inline void PrintTo(const Edge& edge, std::ostream* out) { *out << edge.from << " > " << edge.to; }
}  // namespace qv_arch::graph

namespace qv_arch::readers {

using Files = std::vector<std::pair<std::string, std::string>>;  // (path, text)

inline project::Project project_of(const Files& files, const std::vector<std::string>& without_text = {}) {
  project::Project project;
  for (const auto& [path, text] : files) {
    project.files.insert(path);
    project.texts.emplace(path, text);
  }
  project.files.insert(without_text.begin(), without_text.end());
  return project;
}

// A tree on disk as the service would hand it over: every path, and the texts
// of the files the reader wants.
template <class Wants>
project::Project project_on_disk(const std::filesystem::path& top, Wants wants) {
  project::Project project;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    if (entry.is_directory()) continue;
    // As the tree spells it: a linked file keeps its place in the tree.
    const auto path = entry.path().lexically_relative(top).generic_string();
    project.files.insert(path);
    if (!entry.is_regular_file() || skipped(path) || !wants(path)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    project.texts.emplace(path, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return project;
}

// The tree of a Debian source package that testing/arch/cmake_corpora.sh
// unpacked into `corpora` ("package-version"); empty when it is not fetched.
inline std::filesystem::path fetched(const std::filesystem::path& corpora, const std::string& package) {
  if (std::filesystem::is_directory(corpora))
    for (const auto& entry : std::filesystem::directory_iterator(corpora))
      if (entry.is_directory() && entry.path().filename().string().starts_with(package + "-")) return entry.path();
  return {};
}

inline std::vector<std::string> ids(const Found& found) {
  std::vector<std::string> ids;
  for (const auto& m : found.modules) ids.push_back(m.id);
  return ids;
}

// Each edge as "from>to", in order.
inline std::vector<std::string> edge_texts(const std::vector<graph::Edge>& edges) {
  std::vector<std::string> texts;
  for (const auto& e : edges) texts.push_back(e.from + ">" + e.to);
  return texts;
}

}  // namespace qv_arch::readers
