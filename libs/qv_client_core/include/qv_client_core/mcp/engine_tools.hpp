#pragma once
// The engine-wide tools: each is given the engine's shared owner and takes the
// engine lock only around its own engine steps, and the tool catalogue that
// tools/list answers.

#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/mcp/call.hpp"

namespace qv_client_core::mcp {

ToolOutcome why(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);
ToolOutcome land(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);
ToolOutcome merge_queue(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);
ToolOutcome work_in_checkout(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);
ToolOutcome architecture(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);
// architecture_map, architecture_type, architecture_find or architecture_would, by `name`.
ToolOutcome architecture_look(const SharedEngine& engine, std::string_view name, std::string_view stream,
                              const nlohmann::json& args);

// The 22 tool descriptors, the same for every session.
nlohmann::json catalogue();

}  // namespace qv_client_core::mcp
