#pragma once
// The Python reader: one ".py" file into its facts, and what a Python import
// or file name says about the tree.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/files.hpp"

namespace qv_arch::code::python {

// Never fails: a text the parser gives no tree for gives the empty record.
Facts read(std::string_view path, std::string_view text);

// What a name's spelling says at every level, module or class: a leading "_"
// keeps it internal, a leading "__" private; a dunder name stays public.
Visibility visibility(std::string_view name);

// The tree paths that a name the file at `importer` imports can mean, best first.
std::vector<std::string> imports(std::string_view importer, std::string_view specifier, const Files& files);
// The module file and the package file of a module path ("a/b" gives a/b.py and a/b/__init__.py).
std::pair<std::string, std::string> modules(std::string_view path);
// How many leading folders and names two paths have in common.
std::size_t shared(std::string_view a, std::string_view b);

// Whether the file's name alone marks test code (test_x.py, x_test.py, tests.py, conftest.py).
bool test_named(std::string_view path);
// A test name, or a file in a "test" or "tests" folder.
bool test(std::string_view path);

}  // namespace qv_arch::code::python
