#pragma once
// The reader of MSBuild projects (C#, F#, Visual Basic): which files it wants
// and what it finds in them. Properties, conditions and imports are evaluated
// from the project's own files; MSBuild itself never runs.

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

// "dotnet:" with the project file's folder ("." at the top), "#" and its file name.
std::string module_id(std::string_view path);
// The file name without its last extension.
std::string_view stem(std::string_view path);

}  // namespace qv_arch::readers::dotnet
