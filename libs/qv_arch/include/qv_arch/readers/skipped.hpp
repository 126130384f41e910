#pragma once

#include <string_view>

namespace qv_arch::readers {

// Whether a project path lies in a folder that every reader leaves out: vendored
// code, third-party trees, hidden folders and the build ecosystems' output and
// package folders. Below a "src" folder a Java or Kotlin source's folders are
// its packages, left out only when hidden or named node_modules.
bool skipped(std::string_view path);

}  // namespace qv_arch::readers
