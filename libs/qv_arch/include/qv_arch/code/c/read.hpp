#pragma once
// The C and C++ reader: the facts of one file, read with the C or the C++
// grammar after its macro noise is blanked at equal length.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/measure.hpp"
#include "qv_arch/code/syntax.hpp"

struct TSLanguage;

namespace qv_arch::code::c {

// The read slots of the C and the C++ rows.
Facts read_c(std::string_view path, std::string_view text);
Facts read_cpp(std::string_view path, std::string_view text);

// Export maps, export macros, path strings, types, additions, includes, uses,
// calls, bindings, arities, loose names and function measures. Never fails: a
// text the grammar cannot take gives what the scans before parsing found.
Facts read(std::string_view path, std::string_view text, const TSLanguage* language);

// The tree `read` walks and the text it was parsed from: the text with its
// macro noise blanked, parsed, and mended by up to four repair passes when
// the tree has errors. None when a parse gives no tree or the mended text is
// not UTF-8.
std::optional<std::pair<syntax::Tree, std::string>> walked(std::string_view text, const TSLanguage* language);

// The name the measures give a C or C++ function: the declarator's name, an
// operator spelt as written with blanks only between words (operator<<,
// operator new, operator long double); a lambda is anonymous, and a friend
// defined in its class is no member of it.
functions::Named function_name(TSNode function, TSNode parent, std::string_view text);

// A namespace name that marks what it holds as not for others ("detail",
// "impl", "foo_internal").
bool internal(std::string_view name);

// Whether the text begins by declaring a named class, struct, union, enum or
// namespace.
bool declares_type(std::string_view text);

// The text with every comment blanked except its line ends, the same length;
// none when it holds no comment or the result would not be UTF-8.
std::optional<std::string> without_comments(std::string_view text);

// The text with the macros the grammars cannot take blanked (or namespace
// macros rewritten) at equal length; none when nothing changes or the result
// would not be UTF-8.
std::optional<std::string> blank_macros(std::string_view text);

}  // namespace qv_arch::code::c
