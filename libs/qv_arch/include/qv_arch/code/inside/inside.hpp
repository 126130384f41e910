#pragma once
// What a change does inside one module: its types and files added, removed or
// changed with their members, the uses between them and to other modules, and
// the code judgement's findings that name them, as a view of the same form as
// the module view.

#include <span>
#include <string_view>

#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/view.hpp"

namespace qv_arch::code::inside {

// Never fails; a module that neither end knows gives an empty view.
graph::View inside(const graph::Graph& before, const graph::Graph& after, const resolve::CodeGraph& before_code,
                   const resolve::CodeGraph& after_code, std::string_view module_id,
                   std::span<const graph::Finding> findings);

}  // namespace qv_arch::code::inside
