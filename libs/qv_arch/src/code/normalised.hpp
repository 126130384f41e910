#pragma once
// A slash-separated path with its empty and "." segments dropped and each ".."
// taking away the segment before it.

#include <optional>
#include <string>
#include <string_view>

namespace qv_arch::code {

enum class Above { dropped, refused };

// A ".." with nothing left before it is passed over (`dropped`) or makes the
// whole path none (`refused`), for specifiers that must stay inside the tree.
std::optional<std::string> normalised(std::string_view path, Above above);

}  // namespace qv_arch::code
