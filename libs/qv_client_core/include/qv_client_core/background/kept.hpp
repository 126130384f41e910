#pragma once
// The processes a stream's agent left running, kept in the setting
// "background:" + stream.

#include <string_view>
#include <vector>

#include "qv_client_core/background/task.hpp"
#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::background {

// An empty list deletes the setting; reading gives an empty list for an
// absent, unreadable or malformed one.
EngineResult<void> keep_background(Engine& engine, std::string_view stream, const std::vector<BackgroundTask>& tasks);
std::vector<BackgroundTask> kept_background(Engine& engine, std::string_view stream);

}  // namespace qv_client_core::background
