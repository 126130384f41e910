#pragma once
// The submodules a stream recorded commits in.

#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::track {

// Each once, in the order first met; the top repository is never listed.
EngineResult<std::vector<std::string>> stream_submodules(const Engine& engine, std::string_view stream);

}  // namespace qv_client_core::track
