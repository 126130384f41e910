#pragma once
// The C# reader: the facts of one ".cs" file, the files a using directive
// names, and which C# paths are test code.

#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/files.hpp"

namespace qv_arch::code::csharp {

// Types with their members, usings, arities, uses, bindings, reaches, calls and
// function measures of one file. Never fails: a text that gives no tree gives
// the empty record.
Facts read(std::string_view path, std::string_view text);

// The files of the tree that the using `specifier` (a dotted namespace or
// type name) names: those declaring the namespace, else the file named after
// the type among those declaring its parent namespace.
std::vector<std::string> imports(std::string_view path, std::string_view specifier, const Files& files);

// A file name ending in "Tests.cs", "Test.cs" or "Specs.cs", or a folder
// ending in "Tests", ".Test" or ".Specs".
bool test(std::string_view path);

}  // namespace qv_arch::code::csharp
