/*
 * Turns the JSON of a session notification into a typed `SessionUpdate`.
 * `SessionNotification::from_params` takes the envelope apart and passes `update` to
 * `SessionUpdate::from_value`, which picks the variant by the `sessionUpdate` tag. Tool calls go
 * through the strict record reader and can fail; the other kinds use lenient lookups with fallback
 * values. An unknown tag is kept with its whole JSON as `Other`, so a new kind of update does not
 * count as an error.
 */
#include "qv_agent/acp_updates.hpp"

#include "acp_schemas.hpp"

namespace qv_agent::acp {
namespace {

using record::text_at;

// A missing key reads as null, so that lookups can be chained.
const Json& at(const Json& object, std::string_view key) {
  // It is static because the function returns a reference to it. Any other result points into
  // `object`, which must outlive it.
  static const Json null;
  if (!object.is_object()) return null;
  auto found = object.find(key);
  return found == object.end() ? null : *found;
}

std::uint64_t count_at(const Json& object, std::string_view key) {
  const Json& value = at(object, key);
  // Counts of another form read as zero, just like a missing key: 1200 gives 1200, while -5, 3.5
  // and "7" give 0.
  return value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
}

std::optional<SessionUpdate::Cost> cost_at(const Json& update) {
  const Json& cost = at(update, "cost");
  const Json& amount = at(cost, "amount");
  auto currency = text_at(cost, "currency");
  // An amount means little without its currency, so the cost is kept only when both are there. A
  // missing `cost` ends here too, since both lookups then run on null.
  if (!amount.is_number() || !currency) return std::nullopt;
  return SessionUpdate::Cost{amount.get<double>(), std::move(*currency)};
}

// The chunk's text when its content is a text block; chunks of other content are `Other`.
std::optional<std::string> chunk_text(const Json& update) {
  const Json& content = at(update, "content");
  const Json& type = at(content, "type");
  // The string test has to come first, because `get_ref` throws on a value of another type.
  if (!type.is_string() || type.get_ref<const std::string&>() != "text") return std::nullopt;
  return text_at(content, "text");
}

}  // namespace

// Reads `claudeCode.<key>` inside the metadata; a missing step on the way gives nothing. Both tool
// call types use it to find their tool name and parent call.
std::optional<std::string> claude_meta(const std::optional<Json>& meta, std::string_view key) {
  if (!meta) return std::nullopt;
  return text_at(at(*meta, "claudeCode"), key);
}

std::expected<ToolCall, std::string> ToolCall::from_value(const Json& value) {
  return record::read<ToolCall>(value);
}
std::optional<std::string> ToolCall::tool_name() const { return claude_meta(meta, "toolName"); }
std::optional<std::string> ToolCall::parent_call() const { return claude_meta(meta, "parentToolUseId"); }

std::expected<ToolCallUpdate, std::string> ToolCallUpdate::from_value(const Json& value) {
  return record::read<ToolCallUpdate>(value);
}
std::optional<std::string> ToolCallUpdate::tool_name() const { return claude_meta(meta, "toolName"); }
std::optional<std::string> ToolCallUpdate::parent_call() const { return claude_meta(meta, "parentToolUseId"); }

std::expected<SessionUpdate, std::string> SessionUpdate::from_value(Json update) {
  std::string kind = text_at(update, "sessionUpdate").value_or("");
  // Moves `update` away, so it may be called once and only as the final return; nothing may read
  // `update` afterwards.
  auto other = [&] { return SessionUpdate{Other{kind, std::move(update)}}; };

  if (kind == "agent_message_chunk" || kind == "agent_thought_chunk" || kind == "user_message_chunk") {
    auto text = chunk_text(update);
    // This test covers the three chunk kinds at once, so the returns below can rely on having
    // text. The last one needs no test, as only `agent_message_chunk` is left.
    if (!text) return other();
    if (kind == "agent_thought_chunk") return SessionUpdate{AgentThoughtChunk{std::move(*text)}};
    if (kind == "user_message_chunk") return SessionUpdate{UserMessageChunk{std::move(*text)}};
    return SessionUpdate{AgentMessageChunk{std::move(*text), text_at(update, "messageId")}};
  }
  if (kind == "tool_call") {
    // A tool call that breaks its schema is an error here and does not become `Other`.
    auto call = ToolCall::from_value(update);
    if (!call) return std::unexpected(call.error());
    return SessionUpdate{std::move(*call)};
  }
  if (kind == "tool_call_update") {
    auto call = ToolCallUpdate::from_value(update);
    if (!call) return std::unexpected(call.error());
    return SessionUpdate{std::move(*call)};
  }
  if (kind == "plan") return SessionUpdate{Plan{std::move(update)}};
  if (kind == "config_option_update") {
    // A missing `configOptions` gives an empty list, and options that cannot be read are left out.
    return SessionUpdate{ConfigOptionUpdate{ConfigOption::list_from(at(update, "configOptions"))}};
  }
  if (kind == "usage_update") {
    UsageUpdate usage{count_at(update, "used"), count_at(update, "size"), cost_at(update), std::nullopt};
    // The key holds a slash: one key, not a path. A null there is still a value.
    if (const Json& meta = at(update, "_meta"); meta.is_object()) {
      if (auto limit = meta.find("_claude/rateLimit"); limit != meta.end()) usage.rate_limit = *limit;
    }
    return SessionUpdate{std::move(usage)};
  }
  if (kind == "subagent_spawned") {
    // `prompt` stays optional, so an absent prompt can be told from an empty one; the other three
    // texts cannot.
    return SessionUpdate{SubagentSpawned{text_at(update, "subagentSessionId").value_or(""),
                                         text_at(update, "name").value_or(""), text_at(update, "task").value_or(""),
                                         text_at(update, "prompt")}};
  }
  if (kind == "subagent_state_update") {
    return SessionUpdate{SubagentStateUpdate{text_at(update, "subagentSessionId").value_or(""),
                                             text_at(update, "state").value_or("")}};
  }
  return other();
}

std::optional<SessionNotification> SessionNotification::from_params(const Json& params) {
  // Only the presence of the key is tested: an `update` that is not an object passes and ends up
  // as `Other`.
  if (!params.is_object() || !params.contains("update")) return std::nullopt;
  auto update = SessionUpdate::from_value(at(params, "update"));
  // The error text is dropped here, so the caller learns only that there was no usable
  // notification.
  if (!update) return std::nullopt;
  return SessionNotification{text_at(params, "sessionId").value_or(""), std::move(*update)};
}

}  // namespace qv_agent::acp
