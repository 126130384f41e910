#pragma once
// Helpers of the scripted agent's work commands that deserve tests of their own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv_agent::fake {

// The delay word of "agents": decimal digits with an optional "+"; none for
// anything else, an overflow of 64 bits included.
std::optional<std::uint64_t> agents_delay(std::string_view word);

}  // namespace qv_agent::fake
