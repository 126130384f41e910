#pragma once
// The nodes of a code graph made from the declarations of every file: which
// module owns a type, its id, how several declarations of one type become one
// node with one change digest, which files keep loose code of their own, and
// how a C or C++ source's loose code goes to what its header declares.

#include <optional>
#include <string>
#include <string_view>

#include "qv_arch/code/resolve/resolver.hpp"
#include "qv_arch/graph/graph.hpp"

namespace qv_arch::code::resolve {

// The macro name without a trailing "_EXPORT", else without "_API".
std::string_view export_stem(std::string_view macro);
// ASCII letters (lowercased) and digits only.
std::string normal_form(std::string_view text);
// The last path component up to its last ".".
std::string_view file_stem(std::string_view path);

// Export-macro stems (in normal form) to the module they export from; none
// when two modules claim one stem. Reads the module map and the facts.
void add_export_modules(Resolver& resolver, const graph::Graph& graph);

// Type nodes, `spans`, `tests` and file nodes of every file of the module map,
// then the pairing of C and C++ sources with their headers.
void add_nodes(Resolver& resolver, const graph::Texts& test_files);

// Members and digests of additions to types of the adding file's own module,
// then every node's members in (kind, name) order, once each.
void add_additions(Resolver& resolver);

}  // namespace qv_arch::code::resolve
