#pragma once
// The Kotlin reader: one ".kt" or ".kts" file into its facts, and what a Kotlin
// import or path says about the tree.

#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/files.hpp"

namespace qv_arch::code::kotlin {

// Never fails: a Gradle script, or a text no parse gives a tree for, gives the
// empty record.
Facts read(std::string_view path, std::string_view text);

// The tree's files an import may name: the conventional folder path of the
// class first, then the files of its package, for ever shorter prefixes.
std::vector<std::string> imports(std::string_view importer, std::string_view specifier, const Files& files);

// The file name without its last extension ("a/Foo.test.kt" gives "Foo.test").
std::string_view file_stem(std::string_view path);

// A test folder ("test", "tests", "<x>Test", "src/test<x>") or a name ending in Test or Tests.
bool test(std::string_view path);

}  // namespace qv_arch::code::kotlin
