#pragma once
// The tool calls of a turn: the state kept for each open call, and how its
// output, diffs and plan are read out of the agent's loosely shaped JSON into
// the `ToolCall` and `ToolResult` records.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_model/payload.hpp"

namespace qv_client_core {

// Outputs, inputs and diff texts are kept to this many bytes; plans to the larger limit.
inline constexpr std::size_t kToolTextLimit = 16384;
inline constexpr std::size_t kPlanLimit = 524288;

// The longest beginning of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut(std::string_view text, std::size_t limit);
// Compact JSON, object members in key order; bad UTF-8 in strings replaced.
std::string compact(const nlohmann::json& value);
// The compact JSON of an input, cut to the tool text limit.
std::optional<std::string> input_text(const std::optional<nlohmann::json>& input);

// One open tool call of a turn.
struct CallState {
  std::string title;
  std::vector<nlohmann::json> content;     // the call's `content` items
  std::optional<std::string> kind;         // as the agent names it ("switch_mode", "think")
  std::optional<std::string> tool_name;    // the first seen in the call's `_meta`
  std::optional<std::string> parent_call;  // the call this one runs under, first seen
  std::optional<nlohmann::json> input;     // the call's `rawInput`

  // Folds newer facts in; an empty title, content or input object never hides one seen before.
  void merge(const std::optional<std::string>& new_title, const std::optional<std::string>& new_kind,
             const std::optional<nlohmann::json>& new_input,
             const std::optional<std::vector<nlohmann::json>>& new_content);
  // The result of the ended call; `status` is "completed" or "failed".
  qv_model::ToolResult result(std::string turn_id, std::string call_id, std::string status,
                              const std::optional<nlohmann::json>& raw_output) &&;
};

// The text a call produced: its raw output when it has one, else its content's text items.
std::optional<std::string> tool_output(const std::optional<nlohmann::json>& raw_output,
                                       const std::vector<nlohmann::json>& content);
// The plan a call carries: its input's "plan", or the text of a "switch_mode" call; none when blank.
std::optional<std::string> plan_of(const std::optional<std::string>& kind, const std::optional<nlohmann::json>& input,
                                   const std::vector<nlohmann::json>& content);

}  // namespace qv_client_core
