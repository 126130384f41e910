#pragma once
// What an agent reports during a prompt turn: the typed "update" of a
// "session/update" notification, and the tool call records in it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_agent/acp_config.hpp"

namespace qv_agent::acp {

// The first report of a tool call.
struct ToolCall {
  std::string tool_call_id;
  std::string title;                 // empty when missing
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::vector<Json> content;         // not interpreted here
  std::vector<Json> locations;       // not interpreted here
  std::optional<Json> raw_input;
  std::optional<Json> raw_output;
  std::optional<Json> meta;          // "_meta"

  static std::expected<ToolCall, std::string> from_value(const Json& value);
  std::optional<std::string> tool_name() const;
  std::optional<std::string> parent_call() const;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// A later change to a tool call: an absent field is one the agent did not change.
struct ToolCallUpdate {
  std::string tool_call_id;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::optional<std::vector<Json>> content;    // empty: the agent emptied it
  std::optional<std::vector<Json>> locations;
  std::optional<Json> raw_input;
  std::optional<Json> raw_output;
  std::optional<Json> meta;

  static std::expected<ToolCallUpdate, std::string> from_value(const Json& value);
  std::optional<std::string> tool_name() const;
  std::optional<std::string> parent_call() const;

  friend bool operator==(const ToolCallUpdate&, const ToolCallUpdate&) = default;
};

// The text at "claudeCode" then `key` inside a record's "_meta", when it is a string.
std::optional<std::string> claude_meta(const std::optional<Json>& meta, std::string_view key);

struct SessionUpdate {
  struct AgentMessageChunk {
    std::string text;
    std::optional<std::string> message_id;
    friend bool operator==(const AgentMessageChunk&, const AgentMessageChunk&) = default;
  };
  struct AgentThoughtChunk {
    std::string text;
    friend bool operator==(const AgentThoughtChunk&, const AgentThoughtChunk&) = default;
  };
  struct UserMessageChunk {
    std::string text;
    friend bool operator==(const UserMessageChunk&, const UserMessageChunk&) = default;
  };
  struct Plan {
    Json update;  // whole, "sessionUpdate" included
    friend bool operator==(const Plan&, const Plan&) = default;
  };
  struct ConfigOptionUpdate {
    std::vector<ConfigOption> options;
    friend bool operator==(const ConfigOptionUpdate&, const ConfigOptionUpdate&) = default;
  };
  struct Cost {
    double amount = 0;
    std::string currency;
    friend bool operator==(const Cost&, const Cost&) = default;
  };
  struct UsageUpdate {
    std::uint64_t used = 0;
    std::uint64_t size = 0;
    std::optional<Cost> cost;
    std::optional<Json> rate_limit;  // "_meta" key "_claude/rateLimit", whatever its shape
    friend bool operator==(const UsageUpdate&, const UsageUpdate&) = default;
  };
  struct SubagentSpawned {
    std::string subagent_session_id;
    std::string name;
    std::string task;
    std::optional<std::string> prompt;
    friend bool operator==(const SubagentSpawned&, const SubagentSpawned&) = default;
  };
  struct SubagentStateUpdate {
    std::string subagent_session_id;
    std::string state;
    friend bool operator==(const SubagentStateUpdate&, const SubagentStateUpdate&) = default;
  };
  // Every kind not told apart, so that a consumer can still see it and pass it by.
  struct Other {
    std::string kind;  // empty when "sessionUpdate" is missing or not a string
    Json update;
    friend bool operator==(const Other&, const Other&) = default;
  };

  std::variant<AgentMessageChunk, AgentThoughtChunk, UserMessageChunk, ToolCall, ToolCallUpdate, Plan,
               ConfigOptionUpdate, UsageUpdate, SubagentSpawned, SubagentStateUpdate, Other>
      value;

  // Fails only when a tool call or tool call update does not read as its record.
  static std::expected<SessionUpdate, std::string> from_value(Json update);

  friend bool operator==(const SessionUpdate&, const SessionUpdate&) = default;
};

// The params of a "session/update" notification.
struct SessionNotification {
  std::string session_id;  // empty when the agent sent none
  SessionUpdate update;

  // Nothing when there is no "update" or it does not read: such a notification is dropped.
  static std::optional<SessionNotification> from_params(const Json& params);
};

}  // namespace qv_agent::acp
