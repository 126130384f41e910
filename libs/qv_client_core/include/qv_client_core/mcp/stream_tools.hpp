#pragma once
// What the stream tools share with the rest of the tool server: the recent
// turns that stream_info shows and mark_detour folds, the test that hides a
// pending verdict a later one replaced, and read_stream's answer built from
// events already taken out of the engine.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/shown.hpp"
#include "qv_client_core/engine/view.hpp"
#include "qv_client_core/mcp/call.hpp"
#include "qv_client_core/review/detour.hpp"

namespace qv_client_core::mcp {

// The last twelve turns that ran no check, oldest first, each a JSON object
// with "ended", "foldable", "id", "in_detour", "prompt", "stopped" and "undo".
std::expected<nlohmann::json, std::string> recent_turns(Engine& engine, std::string_view stream);

// The event at `index` is a pending verdict that a later verdict of the same
// check on the same head replaced.
bool superseded(std::span<const EventView* const> events, std::size_t index);

// read_stream's answer for `stream` from its shown events and folded detours;
// needs no engine, so it may run with the engine lock let go.
ToolOutcome read_lines(std::string_view stream, const engine::shown::StreamEvents& events,
                       const std::vector<review::detour::DetourView>& detours, const nlohmann::json& args);

}  // namespace qv_client_core::mcp
