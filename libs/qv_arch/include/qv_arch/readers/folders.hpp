#pragma once
// The module map of a project that no build-file reader understands: every
// top-level folder that holds source code becomes a module of its own.

#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers::folders {

// Only `modules` is filled; only the file paths are read.
Found read(const project::Project& project);

}  // namespace qv_arch::readers::folders
