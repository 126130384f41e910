#pragma once
// Which files of the tree a Go import names, and the name it binds.

#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/files.hpp"

namespace qv_arch::code::golang {

// The package files (".go", not test code) of the one folder of the tree that
// the import `specifier` of the file at `path` names; empty for the standard
// library, for a package the tree does not hold and for a path with "." or
// ".." elements. Only `files` is asked, never the disk.
std::vector<std::string> imports(std::string_view path, std::string_view specifier, const Files& files);

// The local name an import path binds when the import gives none: its last
// element (the one before a major-version element such as "v2"), cut at its
// first ".", without a "-go" ending and up to its last "-". May be empty.
std::string package_name(std::string_view path);

}  // namespace qv_arch::code::golang
