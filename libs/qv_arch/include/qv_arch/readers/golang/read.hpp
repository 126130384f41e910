#pragma once
// The reader of Go modules: go.mod roots, go.work use lists, local `replace`
// targets, one module per folder of Go sources and an edge per import of one
// such package by another. It scans texts by lines and patterns; it does not
// parse Go.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers::golang {

// One readable go.mod with a module line, keyed by its folder.
struct Root {
  std::string module;                                         // the module path
  std::vector<std::pair<std::string, std::string>> replaces;  // (module path, local folder)
};

// One folder holding Go sources the reader takes.
struct Package {
  std::string import_path;
  std::string name;
  std::string root;        // the folder of its module's go.mod
  std::string build_file;  // that go.mod
  graph::TextMap<graph::Place> imports;  // import path to its first place in the package
  bool main = false;
};

// Whether the reader wants the file's text: go.mod, go.work, and Go sources
// that are not tests and not under a testdata folder.
bool needs(std::string_view path);
// Never fails: a project it finds nothing in gives an empty `Found`.
Found read(const project::Project& project);

// The arguments of a directive, one-line or in a block, quotes removed.
std::vector<std::string> directives(std::string_view text, std::string_view word);
std::string import_path(std::string_view module, std::string_view root, std::string_view dir);
// A package in a subfolder is named by its folder inside the module; the
// module's top folder by the module path's last element, or the one before a
// major-version suffix.
std::string name(std::string_view module, std::string_view root, std::string_view dir);
// The line that holds the byte offset, trimmed and cut to 160 characters.
graph::Place place(std::string_view path, std::string_view text, std::size_t offset);

// The first module path of a go.mod text, and the first package name of a Go
// text. White space before the word never runs past its own line, so a long
// run of blank lines costs one look per line.
std::optional<std::string> module_path(std::string_view text);
std::optional<std::string> package_name(std::string_view text);

// An import as the source writes it, with the byte offset of its path.
struct Import {
  std::string path;
  std::size_t offset = 0;
};
// Every import declaration of a Go text, single or in a parenthesised block, in text order.
std::vector<Import> imports(std::string_view text);
// Whether the first build constraint before the package clause is exactly "ignore".
bool ignored(std::string_view text);

}  // namespace qv_arch::readers::golang
