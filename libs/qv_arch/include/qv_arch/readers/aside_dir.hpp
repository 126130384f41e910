#pragma once

#include <optional>
#include <string_view>

#include "qv_arch/graph/graph.hpp"

namespace qv_arch::readers {

// Test or example when the folder lies in a test or an example folder (the
// innermost part that says either decides, case aside); none otherwise.
// Benchmark folders count as examples.
std::optional<graph::Kind> aside_dir(std::string_view folder);

}  // namespace qv_arch::readers
