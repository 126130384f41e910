#pragma once
// The JavaScript and TypeScript reader: the facts of one file, the files an
// import of it may name, whether a path is test code, and the small questions
// the reader asks of single syntax nodes.

#include <tree_sitter/api.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/files.hpp"

namespace qv_arch::code::javascript {

// The type parameter names in scope.
using Generics = std::set<std::string, std::less<>>;

// The grammar by the last extension: never fails, whatever the text.
Facts read(std::string_view path, std::string_view text);

// The one file (or none) in the tree that an import written in `from` names.
std::vector<std::string> imports(std::string_view from, std::string_view specifier, const Files& files);
// The paths tried for one path, in order: itself, its endings, its compiled
// endings' sources, its index files.
std::vector<std::string> candidates(std::string_view path);
bool test(std::string_view path);

// Whether a name's part before its first "." is a type parameter in scope or
// a name the language itself gives.
bool is_built_in(std::string_view name, const Generics& generics);
// `generics` with the type parameters the node itself introduces.
Generics with_generics(TSNode node, const Generics& generics, std::string_view text);
// The plain-identifier parameters, each with the name a `typeof` annotation queries.
std::vector<std::pair<std::string, std::optional<std::string>>> parameters_of(TSNode node, std::string_view text);
std::uint64_t arity(TSNode node);
// Whether the node is of the grammar's kind `kind`.
bool is(TSNode node, std::string_view kind);
// Marked by a "/** ... @internal" comment right before it (or its export).
bool internal(TSNode node, std::string_view text);
// A require() or import() call, also under member access or await.
bool is_import(TSNode node, std::string_view text);
bool is_test_block(TSNode node, std::string_view text);
std::optional<std::string> literal(TSNode node, std::string_view text);
std::string_view stem(std::string_view path);
// The parts of a dotted name, root first; `this` at the root only when admitted.
std::optional<std::vector<std::string>> chain_on(TSNode node, std::string_view text, bool with_this);
// Looks like a type name: a capital first letter, and one letter long or with a small one.
bool named(std::string_view text);

}  // namespace qv_arch::code::javascript
