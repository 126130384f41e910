#pragma once
// The tools that work on the engine as a whole rather than under one hold of
// its lock: each is given the shared engine, the calling stream's id and the
// call's arguments, and locks the engine only around its own engine steps.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/mcp/call.hpp"

namespace qv_client_core::mcp {

// Who wrote given lines of a file, and in which stream and turn.
ToolOutcome why(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);
// How the stream lands: what still blocks it, the landing skill's steps, or that Quorvell lands it.
ToolOutcome land(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);
// The merge queue of the stream's target: show, join or leave.
ToolOutcome merge_queue(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);
// Gives a stream without a folder a checkout the author opened.
ToolOutcome work_in_checkout(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);

// The calling stream's range that "scope" and "turn" choose, settled to two
// trees; else the text the call fails with. The engine is locked only while
// the range is taken from the stream's log.
std::expected<history::diff::DiffRange, std::string> architecture_range(const SharedEngine& engine, std::string_view stream,
                                                               const nlohmann::json& args);
// The architecture tool, and the four look tools by their name; their
// answers are compact JSON.
ToolOutcome architecture(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);
ToolOutcome architecture_look(const SharedEngine& engine, std::string_view stream, std::string_view name,
                              const nlohmann::json& args);

// Whether a held call just recorded the landing check's pass, after which the
// caller follows the landing up on a thread of its own (the held tools have no
// shared engine to hand such a thread).
bool landing_passed(std::string_view tool, const nlohmann::json& args, const ToolOutcome& outcome);

// read_stream as the held tool answers it, with the engine locked only while
// the events are taken; building the lines of a long stream runs without it.
ToolOutcome read_stream_shared(const SharedEngine& engine, std::string_view stream, const nlohmann::json& args);

}  // namespace qv_client_core::mcp
