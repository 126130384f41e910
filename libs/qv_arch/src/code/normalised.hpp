#pragma once
// A slash-separated path with its empty and "." segments dropped and each ".."
// taking away the segment before it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv_arch::code {

enum class Above { dropped, refused };

// A ".." with nothing left before it is passed over (`dropped`) or makes the
// whole path none (`refused`), for specifiers that must stay inside the tree.
std::optional<std::string> normalised(std::string_view path, Above above);

// The path up to its last "/"; the empty text for a file at the top.
std::string_view folder_of(std::string_view path);

// How many leading "/"-separated parts two paths have in common, from the first
// part up to the first that differs: how near a candidate lies to a file.
std::size_t leading_in_common(std::string_view a, std::string_view b);

}  // namespace qv_arch::code
