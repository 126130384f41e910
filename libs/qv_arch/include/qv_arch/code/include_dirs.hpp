#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv_arch::code {

// The include folders that a compilation database's text names, as paths
// relative to `root` (the checkout's absolute folder; the root itself is the
// empty path), each once, the most often named first and ties in byte order.
// Folders outside the root are dropped; text that is not a JSON array gives none.
std::vector<std::string> include_dirs(std::string_view text, std::string_view root);

}  // namespace qv_arch::code
