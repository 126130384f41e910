#pragma once

#include <string_view>

namespace qv_arch::readers {

// Whether a project path lies in a folder that every reader leaves out: vendored
// code, third-party trees, hidden folders and the build ecosystems' output and
// package folders.
bool skipped(std::string_view path);

}  // namespace qv_arch::readers
