#pragma once
// The tool catalogue: the 22 tools with their descriptions and argument schemas.

#include <nlohmann/json.hpp>

namespace qv_client_core::mcp {

// The JSON list of the tool descriptors, in their fixed order; every call
// answers the same value, whoever asks.
nlohmann::json catalogue();

}  // namespace qv_client_core::mcp
