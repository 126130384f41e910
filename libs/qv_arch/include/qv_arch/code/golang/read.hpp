#pragma once
// The Go reader: the facts of one ".go" file.

#include <string_view>

#include "qv_arch/code/facts.hpp"

namespace qv_arch::code::golang {

// Imports, types with their fields, embedded types and method sets, methods
// as additions to their receiver types, arities, bindings, uses, calls,
// reaches, names met through imports, loose names and function measures. The
// path is not read. Never fails: a text that gives no tree gives empty facts.
Facts read(std::string_view path, std::string_view text);

}  // namespace qv_arch::code::golang
