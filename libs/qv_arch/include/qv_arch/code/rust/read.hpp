#pragma once
// The Rust reader: the facts of one ".rs" file, the files its import specs may
// name, and which Rust files are test code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/files.hpp"

namespace qv_arch::code::rust {

// Types, additions, imports, uses, reaches, calls, bindings, arities, throughs
// and function measures of one file. A text that gives no tree gives empty
// facts.
Facts read(std::string_view path, std::string_view text);

// The files of the tree that the import `specifier` (dotted, as `read` stores it) of
// the file `path` may name: at most one.
std::vector<std::string> imports(std::string_view path, std::string_view specifier, const Files& files);

// Whether a folder of the path is "tests", "benches" or "examples".
bool test(std::string_view path);

// The folder whose files are the submodules of the file's module.
std::string module_dir(std::string_view path);

// The root file a crate folder ".../name/src" may have besides lib.rs:
// ".../name/src/name.rs", "-" read as "_".
std::optional<std::string> named_root(std::string_view folder);

// A Rust path with "." between its segments, each trimmed: std :: fmt::Debug
// gives std.fmt.Debug.
std::string dotted(std::string_view path);

// The name a dotted use path brings into the file: its last segment, or the one
// before a last "self".
std::string brought(std::string_view path);

}  // namespace qv_arch::code::rust
