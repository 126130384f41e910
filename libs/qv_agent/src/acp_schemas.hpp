/*
 * Ties JSON key names to struct members for the strict reader. Each specialisation provides `name`
 * and `fields`, which satisfies `HasSchema` and so lets `Value<R>` read that record through
 * `read_record`. A specialisation must be declared before the first read of its record is
 * instantiated, so sources that read these records include this header.
 */
#pragma once
// The fields of each strictly read record, in the order of their array form.

#include "acp_record.hpp"
#include "qv_agent/acp.hpp"

namespace qv_agent::acp::record {

// Only the id is required. `_meta` is kept as it came because `tool_name` and `parent_call` look
// inside it later.
template <>
struct Schema<ToolCall> {
  static constexpr std::string_view name = "ToolCall";
  // The length is written out, so adding an entry without raising the number does not compile.
  static constexpr std::array<Field<ToolCall>, 9> fields{
      required<&ToolCall::tool_call_id>("toolCallId"),  defaulted<&ToolCall::title>("title"),
      defaulted<&ToolCall::kind>("kind"),               defaulted<&ToolCall::status>("status"),
      defaulted<&ToolCall::content>("content"),         defaulted<&ToolCall::locations>("locations"),
      defaulted<&ToolCall::raw_input>("rawInput"),      defaulted<&ToolCall::raw_output>("rawOutput"),
      defaulted<&ToolCall::meta>("_meta"),
  };
};

// Keys and order match those of `ToolCall`, but the table cannot be shared: each field holds a
// pointer to a member of one given type. A key added to one table usually concerns the other as
// well.
template <>
struct Schema<ToolCallUpdate> {
  static constexpr std::string_view name = "ToolCallUpdate";
  static constexpr std::array<Field<ToolCallUpdate>, 9> fields{
      required<&ToolCallUpdate::tool_call_id>("toolCallId"), defaulted<&ToolCallUpdate::title>("title"),
      defaulted<&ToolCallUpdate::kind>("kind"),              defaulted<&ToolCallUpdate::status>("status"),
      defaulted<&ToolCallUpdate::content>("content"),        defaulted<&ToolCallUpdate::locations>("locations"),
      defaulted<&ToolCallUpdate::raw_input>("rawInput"),     defaulted<&ToolCallUpdate::raw_output>("rawOutput"),
      defaulted<&ToolCallUpdate::meta>("_meta"),
  };
};

// Both flags are required, so a missing one is an error and is not taken as false.
template <>
struct Schema<PromptCapabilities> {
  static constexpr std::string_view name = "PromptCapabilities";
  static constexpr std::array<Field<PromptCapabilities>, 2> fields{
      required<&PromptCapabilities::image>("image"),
      required<&PromptCapabilities::embedded_context>("embeddedContext"),
  };
};

// The total, input and output counts must be present; the thought and cache counts may be left
// out.
template <>
struct Schema<TokenUsage> {
  static constexpr std::string_view name = "TokenUsage";
  static constexpr std::array<Field<TokenUsage>, 6> fields{
      required<&TokenUsage::total_tokens>("totalTokens"),
      required<&TokenUsage::input_tokens>("inputTokens"),
      required<&TokenUsage::output_tokens>("outputTokens"),
      defaulted<&TokenUsage::thought_tokens>("thoughtTokens"),
      defaulted<&TokenUsage::cached_read_tokens>("cachedReadTokens"),
      defaulted<&TokenUsage::cached_write_tokens>("cachedWriteTokens"),
  };
};

template <>
struct Schema<PermissionOption> {
  static constexpr std::string_view name = "PermissionOption";
  static constexpr std::array<Field<PermissionOption>, 3> fields{
      required<&PermissionOption::option_id>("optionId"),
      required<&PermissionOption::name>("name"),
      required<&PermissionOption::kind>("kind"),
  };
};

// Moving an entry changes the meaning of the array form, even though the object form would still
// read the same.
template <>
struct Schema<PermissionRequest> {
  static constexpr std::string_view name = "PermissionRequest";
  static constexpr std::array<Field<PermissionRequest>, 3> fields{
      required<&PermissionRequest::session_id>("sessionId"),
      required<&PermissionRequest::tool_call>("toolCall"),
      required<&PermissionRequest::options>("options"),
  };
};

// Without `line` and `limit` the record still reads; the session and the path are needed.
template <>
struct Schema<ReadTextFile> {
  static constexpr std::string_view name = "ReadTextFile";
  static constexpr std::array<Field<ReadTextFile>, 4> fields{
      required<&ReadTextFile::session_id>("sessionId"),
      required<&ReadTextFile::path>("path"),
      defaulted<&ReadTextFile::line>("line"),
      defaulted<&ReadTextFile::limit>("limit"),
  };
};

// `content` is required, so a request that lacks it fails to read and is not mistaken for a write
// of empty text.
template <>
struct Schema<WriteTextFile> {
  static constexpr std::string_view name = "WriteTextFile";
  static constexpr std::array<Field<WriteTextFile>, 3> fields{
      required<&WriteTextFile::session_id>("sessionId"),
      required<&WriteTextFile::path>("path"),
      required<&WriteTextFile::content>("content"),
  };
};

// The stored form of a choice.
template <>
struct Schema<SelectChoice> {
  static constexpr std::string_view name = "SelectChoice";
  // `SelectChoice::to_stored` writes these same four keys. Renaming one here without changing it
  // there would stop stored choices from reading back.
  static constexpr std::array<Field<SelectChoice>, 4> fields{
      required<&SelectChoice::value>("value"),
      required<&SelectChoice::name>("name"),
      defaulted<&SelectChoice::description>("description"),
      defaulted<&SelectChoice::group>("group"),
  };
};

}  // namespace qv_agent::acp::record
