#pragma once
// The Java reader: one ".java" file into its facts, the files of the tree an
// import may mean, and which Java files are test code.

#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/files.hpp"

namespace qv_arch::code::java {

// Types with their supertypes and members, imports, uses, calls, reaches,
// bindings, arities, record values and function measures. Never fails: a text
// the parser gives no tree for gives the empty record. The path is not used.
Facts read(std::string_view path, std::string_view text);

// The tree's ".java" files that the import `specifier` (as `read` writes it) of
// the file at `path` may mean, those nearest the importing file only.
std::vector<std::string> imports(std::string_view path, std::string_view specifier, const Files& files);

// The ".java" files that may hold the dotted class name: its own file, or the
// file of the class it is nested in.
std::vector<std::string> class_files(std::string_view name, const Files& files);

// A ".java" file under a test source set ("src/test/", "src/integrationTest/")
// or named as a test (FooTest, FooTests, FooIT, TestFoo).
bool test(std::string_view path);

}  // namespace qv_arch::code::java
