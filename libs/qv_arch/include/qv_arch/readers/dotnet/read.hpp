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
// The bytes of one property's value, of all the values one project's
// evaluation holds, and of all the reading's evaluations together: a property
// that keeps doubling itself is left out, and its project is unsure.
inline constexpr std::size_t PROPERTY_LIMIT = 1'048'576;
inline constexpr std::size_t EVALUATION_LIMIT = 4'194'304;
inline constexpr std::size_t READING_LIMIT = 67'108'864;
Found read_within(const project::Project& project, std::size_t steps);

// "dotnet:" with the project file's folder ("." at the top), "#" and its file name.
std::string module_id(std::string_view path);
// The file name without its last extension.
std::string_view stem(std::string_view path);

}  // namespace qv_arch::readers::dotnet
