#pragma once
// What every tool call of an agent session shares: the outcome it answers
// with, the record a stream-held tool is given, and the JSON text helpers
// every answer is written with.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/summary.hpp"

namespace qv_client_core {
class Engine;
}

namespace qv_client_core::mcp {

// A tool's answer: a text, or a failure text that the agent sees as a tool error.
struct ToolOutcome {
  bool ok = true;
  std::string text;

  static ToolOutcome success(std::string text) { return {true, std::move(text)}; }
  static ToolOutcome failure(std::string text) { return {false, std::move(text)}; }
  friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

// One stream-held call; it lives only for the call and owns nothing.
struct Call {
  std::string_view stream;                  // the calling stream's id
  const StreamSummary& summary;             // its list entry
  std::span<const StreamSummary> summaries;  // every stream, as the engine lists them
  const nlohmann::json& args;

  // The stream a tool is asked about: "stream" when given, else the caller's
  // own; a stream of another project is "no such stream".
  std::expected<std::string, std::string> stream_arg() const;
};

// Every stream's summary, newest first as the stream list orders them, without
// the marks and checkouts the list adds from the settings: no tool reads them,
// and reading them is most of a listing's time under the engine lock.
std::vector<StreamSummary> tool_summaries(Engine& engine);

// A stream-held tool, run with the engine already locked.
using HeldHandler = ToolOutcome (*)(Engine& engine, const Call& call);

struct HeldTool {
  std::string_view name;
  HeldHandler handler;
};

// The twelve stream-held tools, in catalogue order.
std::span<const HeldTool> held_tools();

ToolOutcome stream_info(Engine& engine, const Call& call);
ToolOutcome list_streams(Engine& engine, const Call& call);
ToolOutcome read_stream(Engine& engine, const Call& call);
ToolOutcome search_streams(Engine& engine, const Call& call);
ToolOutcome branch_streams(Engine& engine, const Call& call);
ToolOutcome review_status(Engine& engine, const Call& call);
ToolOutcome review_comments(Engine& engine, const Call& call);
ToolOutcome report_check(Engine& engine, const Call& call);
ToolOutcome mark_detour(Engine& engine, const Call& call);
ToolOutcome check_policy(Engine& engine, const Call& call);
ToolOutcome personal_policy(Engine& engine, const Call& call);
ToolOutcome guide(Engine& engine, const Call& call);

// JSON text without whitespace, and with one member per line indented two
// spaces a level; both with object keys in byte order.
std::string compact(const nlohmann::json& value);
std::string pretty(const nlohmann::json& value);

}  // namespace qv_client_core::mcp
