#pragma once
// Pieces of the text JSON the judgements' records are written in, field by
// field in their own order, with the module view's writers.

#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/graph/view.hpp"

namespace qv_arch::code::judge {

inline void write_string(std::string& out, std::string_view text) { graph::view::write_string(out, text); }
inline void write_place(std::string& out, const graph::Place& place) { graph::view::write(out, place); }

}  // namespace qv_arch::code::judge
