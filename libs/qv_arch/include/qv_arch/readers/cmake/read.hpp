#pragma once
// The reader of CMake projects: which files it wants and what it finds in them.
// It interprets the build files itself and never runs CMake.

#include <optional>
#include <string>
#include <string_view>

#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/cmake/syntax.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers::cmake {

// Whether the reader wants the file's text: a CMakeLists.txt or a .cmake file.
bool needs(std::string_view path);
// Never fails: a project it finds nothing in gives an empty `Found`.
Found read(const project::Project& project);

// The namespace a function body publishes its targets under with
// add_library(Ns::${name} ALIAS ${name}).
std::optional<std::string> namespace_of(const Command& command);

}  // namespace qv_arch::readers::cmake
