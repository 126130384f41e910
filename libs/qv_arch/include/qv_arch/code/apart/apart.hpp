#pragma once
// Large groups of new types that use each other and little else of their
// module: each could stand as a module of its own.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/view.hpp"

namespace qv_arch::code::apart {

// A module is looked into from this many new types on, and a group of new
// types judged from this many members on.
inline constexpr std::size_t least_types = 20;
// How many types a group needs for each of its module's other types that it
// uses, or that use it.
inline constexpr std::size_t ratio = 4;

// One "separate-part" finding per group, modules by id, groups by their
// smallest type id. Only the later module graph is read.
std::vector<graph::Finding> parts_apart(const graph::Graph& before, const graph::Graph& after,
                                        const resolve::CodeGraph& before_code, const resolve::CodeGraph& after_code);

// The names joined with ", ", or from `count` 4 on the first three and
// " and N more".
std::string listed(std::span<const std::string> names, std::size_t count);

}  // namespace qv_arch::code::apart
