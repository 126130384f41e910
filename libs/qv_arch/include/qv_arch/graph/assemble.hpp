#pragma once
// The module graph of one checkout, assembled from what every build-file
// reader finds: the modules that survive, their dependencies and where each is
// declared, which module owns every source file, where separate builds begin,
// and modules of their own for code that no build file covers.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::graph {

// A file the code readers read, with what its language says of it.
struct Source {
  std::string_view path;
  std::string_view label;     // the build readers' language label
  std::string_view language;  // the language's own name
  bool header;
};
// The project's source files, in path order; they borrow the project's paths.
std::vector<Source> sources_of(const project::Project& project);

// The project's source files that have a module, with its id, in path order.
std::vector<std::pair<std::string, std::string>> sources_with_modules(const Graph& graph,
                                                                      const project::Project& project);
std::vector<std::pair<std::string, std::string>> sources_with_modules(const Graph& graph,
                                                                      std::span<const Source> sources);
// The ids of the modules that own a C or C++ source that is not a header.
Texts modules_with_c_sources(const Graph& graph, const project::Project& project);
Texts modules_with_c_sources(const Graph& graph, std::span<const Source> sources);
// The file names of the modules' build files that are not source files themselves.
Texts build_file_names(std::span<const Module> modules);

}  // namespace qv_arch::graph

namespace qv_arch::readers {

using Read = std::function<Found(const project::Project&)>;

// Runs every reader of `BUILD_READERS` in table order and assembles their findings.
// Never fails: a project without build files gets modules from its folder layout.
graph::Graph graph(const project::Project& project);
// The same with the given readers in place of the table, run in the given order.
graph::Graph graph(const project::Project& project, std::span<const Read> readers);

// Of several ecosystems serving one language, keeps the one with the most
// modules (the earlier on a tie), and drops the others' modules that describe
// a folder or a name it already has. "folders" modules always stay.
std::vector<graph::Module> one_build_per_language(std::vector<graph::Module> modules);

}  // namespace qv_arch::readers
