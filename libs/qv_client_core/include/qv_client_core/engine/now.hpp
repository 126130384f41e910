#pragma once
// The wall clock as events and records keep it.

#include <cstdint>

namespace qv_client_core {

// The current wall-clock time in milliseconds since 1970; 0 before that.
std::uint64_t now_ms();

}  // namespace qv_client_core
