#pragma once
// The error of the system call that failed last on this thread.

#include <cerrno>
#include <system_error>

namespace qv_git {

inline std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace qv_git
