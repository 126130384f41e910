#pragma once
// A tree for the resolution driver's tests: modules by folder, and each file's
// facts either read by the real reader from a small text or made by hand.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/resolve/resolve.hpp"

namespace qv_arch::code::resolve::testing {

inline graph::Module module_in(std::string id, std::string dir, graph::Ecosystem ecosystem,
                               graph::Kind kind = graph::Kind::library, std::string name = "") {
  graph::Module made;
  made.id = std::move(id);
  made.name = name.empty() ? made.id : std::move(name);
  made.dir = std::move(dir);
  made.kind = kind;
  made.ecosystem = ecosystem;
  return made;
}

struct SourceTree {
  std::vector<graph::Module> modules;
  std::vector<graph::Edge> edges;
  FactsMap facts;

  SourceTree& read(const std::string& path, std::string_view text) {
    facts[path] = std::make_shared<const Facts>(code::read(path, text));
    return *this;
  }
  SourceTree& made(const std::string& path, Facts made) {
    facts[path] = std::make_shared<const Facts>(std::move(made));
    return *this;
  }
  graph::Graph graph() const { return graph::Graph::new_(modules, edges); }
  CodeGraph resolved(std::size_t threads = 4, const Watcher& watcher = {}) const {
    return resolve_watched(graph(), facts, Hints{}, watcher, threads);
  }
};

}  // namespace qv_arch::code::resolve::testing
