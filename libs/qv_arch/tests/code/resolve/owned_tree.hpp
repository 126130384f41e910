#pragma once
// A small tree of owned files for the resolver's tests: the modules, the
// owner of each file and the facts, with the file index built over them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/code/resolve/index.hpp"

namespace qv_arch::code::resolve::testing {

inline graph::Module module(std::string id, std::string name, std::string dir) {
  graph::Module made;
  made.id = std::move(id);
  made.name = std::move(name);
  made.dir = std::move(dir);
  return made;
}

// A tree whose files each belong to the module given with them; the index
// borrows all of it, so the tree stays where it was made.
struct Tree {
  graph::Graph graph;
  Owners owners;
  FactsMap facts;
  std::optional<Index> index;

  Tree(std::vector<graph::Module> modules, std::vector<graph::Edge> edges,
       std::vector<std::pair<std::string, std::string>> files)
      : graph(graph::Graph::new_(std::move(modules), std::move(edges))) {
    for (auto& [path, owner] : files) owners.emplace(std::move(path), std::move(owner));
  }
  Tree(const Tree&) = delete;

  const Index& built(std::vector<std::string> include_dirs = {}) {
    index.emplace(facts, graph, owners, reach(graph), std::move(include_dirs));
    return *index;
  }
};

}  // namespace qv_arch::code::resolve::testing
