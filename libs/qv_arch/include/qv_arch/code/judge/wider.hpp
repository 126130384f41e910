#pragma once
// Types new in a change that are public although nothing outside their
// library uses them, for the languages that can keep a type to its module.

#include <vector>

#include "qv_arch/code/judge/records.hpp"
#include "qv_arch/code/judge/undeclared.hpp"

namespace qv_arch::code::judge {

// The before code graph only tells which types are new.
std::vector<Finding> wider_than_used(const CodeGraph& before, const CodeGraph& after, const Graph& after_graph);

}  // namespace qv_arch::code::judge
