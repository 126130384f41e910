#pragma once
// Which module reaches which through declared dependencies, held as the
// graph's strongly connected components and one bit for each component each
// component reaches: the modules of a ring of dependencies are one component,
// so a workspace whose members all reach each other costs as much as its
// members, never as much as their pairs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/graph/graph.hpp"

namespace qv_arch::code::resolve {

class Reach {
 public:
  Reach() = default;
  // Over the ids, sorted and each once, and the edges between their positions;
  // the walk keeps its own stack, so a long chain costs no call depth.
  Reach(std::vector<std::string> ids, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges);

  // How many modules it knows.
  std::size_t size() const { return component_.size(); }
  // The position of a module in the sorted ids; none for one it does not know.
  std::optional<std::uint32_t> position(std::string_view id) const;
  // Whether the first reaches the second, by positions: a module reaches itself.
  bool reaches(std::uint32_t from, std::uint32_t to) const;
  bool reaches(std::string_view from, std::string_view to) const;
  // Whether the first reaches the second through at least one dependency: a
  // module reaches itself so only along a cycle.
  bool through(std::string_view from, std::string_view to) const;
  // The modules it reaches, itself among them; empty for one it does not know.
  graph::Texts at(std::string_view id) const;

 private:
  std::vector<std::string> ids_;
  std::vector<std::uint32_t> component_;  // by position
  std::vector<bool> cyclic_;              // by component: more than one module, or a module depending on itself
  std::size_t words_ = 0;                 // of the bits of one component
  std::vector<std::uint64_t> bits_;       // by component, the components it reaches
};

// Every module of the graph and its declared dependencies.
Reach reach(const graph::Graph& graph);

}  // namespace qv_arch::code::resolve
