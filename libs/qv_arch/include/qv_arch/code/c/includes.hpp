#pragma once
// What a C or C++ include names in the tree, which header a source file
// pairs with, and which file names mark test code. Paths only: the tree is
// asked through its `Files` view and no file is ever read.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/files.hpp"

namespace qv_arch::code::c {

// In the order a source file's header is looked for.
inline constexpr std::array<std::string_view, 9> HEADER_EXTENSIONS{"h",   "hh",  "hpp", "hxx", "h++",
                                                                   "ipp", "inl", "tpp", "txx"};

// The tree's files that the include `specifier` (as the reader stores it,
// without quotes or angle brackets) of the file `path` names: the file beside
// it, else the first in an include folder, else the first in a header folder,
// else the files ending in it that share the most leading folders with it.
// Empty when it names nothing in the tree.
std::vector<std::string> imports(std::string_view path, std::string_view specifier, const Files& files);

// The header beside a source file with its stem, by `HEADER_EXTENSIONS`; none for a header.
std::optional<std::string> header_of(std::string_view path, const Files& files);

// Whether the file name (never its folders) marks test code: test_x, x_test,
// x_tests, x_unittest, tst_x, XTest, XTests, Test.
bool test(std::string_view path);

// The path with "." and empty parts dropped and each ".." taking the part
// before it; none when a ".." climbs above the top.
std::optional<std::string> normalize(std::string_view path);

}  // namespace qv_arch::code::c
