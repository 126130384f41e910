#pragma once
// The reader of MSBuild projects (C#, F#, Visual Basic): which files it wants
// and what it finds in them. Properties, conditions and imports are evaluated
// from the project's own files; MSBuild itself never runs.

#include <cstddef>
#include <string>
#include <string_view>

#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers::dotnet {

// Whether the reader wants the file's text: project files and the .props and
// .targets files they import.
bool needs(std::string_view path);
// Never fails: a project it finds nothing in gives an empty `Found`.
Found read(const project::Project& project);

// The elements one reading walks at most, over all its project files and what
// they import: a project of many files that import many others cannot hold the
// reading for long. The projects whose walk it cut are listed as unsure.
inline constexpr std::size_t WALK_BUDGET = 4'000'000;
Found read_within(const project::Project& project, std::size_t steps);

// "dotnet:" with the project file's folder ("." at the top), "#" and its file name.
std::string module_id(std::string_view path);
// The file name without its last extension.
std::string_view stem(std::string_view path);

}  // namespace qv_arch::readers::dotnet
