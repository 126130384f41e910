#pragma once
// The package paths a source text names in quotes: a scoped package path
// (@scope/name with an optional rest) or a quoted path with at least one "/".

#include <string>
#include <string_view>
#include <vector>

namespace qv_arch::code::package_paths {

// Each distinct path once, in the order of its first appearance.
std::vector<std::string> paths(std::string_view text);

}  // namespace qv_arch::code::package_paths
