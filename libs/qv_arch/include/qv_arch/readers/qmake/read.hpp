#pragma once
// The reader of qmake projects: which files it wants and what it finds in them.

#include <string_view>

#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers::qmake {

// Whether the reader wants the file's text.
bool needs(std::string_view path);
// Never fails: a project it finds nothing in gives an empty `Found`.
Found read(const project::Project& project);

}  // namespace qv_arch::readers::qmake
