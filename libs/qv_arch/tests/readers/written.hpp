#pragma once
// A project handed to a reader as the service hands it: written texts, and
// paths listed without one; and what a reader found, in a form tests compare.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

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
