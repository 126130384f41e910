/*
 * Builds the JSON an agent connection sends and reads back what the agent answers or asks, with no
 * I/O and no state between calls. Outgoing params are put together by hand, key by key, while
 * incoming records go through the shared record reader, whose failures come back as error values.
 * An agent's own request enters through `read_request`, which picks the record by method name, and
 * the user's permission choice leaves through `PermissionOutcome::to_value`. A prompt's answer
 * becomes a `PromptResult`, where an unfamiliar stop reason is kept and not refused.
 */
#include "qv_agent/acp.hpp"

#include <fmt/format.h>

#include "acp_schemas.hpp"

namespace qv_agent::acp {
namespace {

// Merges several lambdas into one callable so that `std::visit` picks the one matching the held
// alternative. An alternative that no lambda accepts stops the build, so a new kind of block or
// outcome can't go unhandled.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// An absent type is written as an explicit null, so the key is there either way.
Json mime_type_or_null(const std::optional<std::string>& mime_type) {
  return mime_type ? Json(*mime_type) : Json(nullptr);
}

Json blocks_value(const std::vector<PromptBlock>& blocks) {
  // Starting from an array matters for an empty prompt: a default `Json` would stay null when
  // nothing is pushed, where this gives [].
  Json list = Json::array();
  for (const PromptBlock& block : blocks) list.push_back(PromptBlock::to_value(block));
  return list;
}

// Reads the params as record `R`. A record that doesn't read becomes an invalid_params error
// carrying the reader's own message, so the peer can be told what was wrong.
template <class R>
std::expected<AgentRequest, RequestError> served(const Json& params) {
  auto request = record::read<R>(params);
  if (!request) return std::unexpected(RequestError{RequestError::invalid_params, std::move(request.error())});
  return AgentRequest{std::move(*request)};
}

}  // namespace

Json PromptBlock::to_value(const PromptBlock& block) {
  return std::visit(
      Overloaded{
          [](const Text& text) { return Json{{"type", "text"}, {"text", text.text}}; },
          [](const Image& image) {
            return Json{{"type", "image"}, {"mimeType", image.mime_type}, {"data", image.data}};
          },
          [](const TextResource& resource) {
            // Both resource kinds go out with type "resource"; only the inner key, "text" here and
            // "blob" below, tells them apart.
            Json inner{{"uri", resource.uri}, {"mimeType", mime_type_or_null(resource.mime_type)}, {"text", resource.text}};
            return Json{{"type", "resource"}, {"resource", std::move(inner)}};
          },
          [](const BlobResource& resource) {
            Json inner{{"uri", resource.uri}, {"mimeType", mime_type_or_null(resource.mime_type)}, {"blob", resource.blob}};
            return Json{{"type", "resource"}, {"resource", std::move(inner)}};
          },
      },
      block.value);
}

StoredJson PromptCapabilities::to_value(const PromptCapabilities& capabilities) {
  return StoredJson{{"image", capabilities.image}, {"embeddedContext", capabilities.embedded_context}};
}

std::expected<PromptCapabilities, std::string> PromptCapabilities::from_value(const Json& value) {
  return record::read<PromptCapabilities>(value);
}

namespace {
// Read in both directions, by `parse` and by `text`, so a new reason needs just one row. `Other`
// must stay out of it, since its text is whatever the agent sent.
constexpr std::pair<std::string_view, StopReason::Kind> kStopNames[] = {
    {"end_turn", StopReason::Kind::EndTurn},   {"max_tokens", StopReason::Kind::MaxTokens},
    {"max_turn_requests", StopReason::Kind::MaxTurnRequests},
    {"refusal", StopReason::Kind::Refusal},    {"cancelled", StopReason::Kind::Cancelled},
};
}  // namespace

// Matches exactly, case included: "end_turn" gives `EndTurn`, while "End_Turn" gives `Other` with
// that spelling kept, so `text` returns what came in.
StopReason StopReason::parse(std::string_view text) {
  for (const auto& [name, kind] : kStopNames) {
    if (text == name) return StopReason{kind, {}};
  }
  return StopReason{Kind::Other, std::string(text)};
}

std::string StopReason::text() const {
  for (const auto& [name, known] : kStopNames) {
    if (kind == known) return std::string(name);
  }
  return other;
}

std::expected<TokenUsage, std::string> TokenUsage::from_value(const Json& value) {
  return record::read<TokenUsage>(value);
}

// A missing stop reason is the one thing that fails the answer. {"stopReason":"cancelled"} alone
// gives `Cancelled` with no usage.
AgentResult<PromptResult> PromptResult::from_answer(const Json& result) {
  auto stop_reason = record::text_at(result, "stopReason");
  if (!stop_reason) return std::unexpected(AgentError::protocol("session/prompt returned no stopReason"));
  PromptResult out{StopReason::parse(*stop_reason), std::nullopt};
  // A usage the agent got wrong costs only the usage, never the turn.
  if (auto found = result.find("usage"); found != result.end()) {
    if (auto usage = TokenUsage::from_value(*found)) out.usage = *usage;
  }
  return out;
}

std::expected<PermissionOption, std::string> PermissionOption::from_value(const Json& value) {
  return record::read<PermissionOption>(value);
}

std::expected<PermissionRequest, std::string> PermissionRequest::from_value(const Json& value) {
  return record::read<PermissionRequest>(value);
}

// The word "outcome" is nested twice: picking option "a" gives
// {"outcome":{"outcome":"selected","optionId":"a"}}.
Json PermissionOutcome::to_value(const PermissionOutcome& outcome) {
  Json inner = std::visit(Overloaded{
                              [](const Selected& selected) {
                                return Json{{"outcome", "selected"}, {"optionId", selected.option_id}};
                              },
                              [](const Cancelled&) { return Json{{"outcome", "cancelled"}}; },
                          },
                          outcome.value);
  return Json{{"outcome", std::move(inner)}};
}

std::expected<ReadTextFile, std::string> ReadTextFile::from_value(const Json& value) {
  return record::read<ReadTextFile>(value);
}

std::expected<WriteTextFile, std::string> WriteTextFile::from_value(const Json& value) {
  return record::read<WriteTextFile>(value);
}

// The method is settled before the params are looked at, so an unknown method is reported as such
// whatever its params hold.
std::expected<AgentRequest, RequestError> read_request(std::string_view method, const Json& params) {
  if (method == method::fs_read_text_file) return served<ReadTextFile>(params);
  if (method == method::fs_write_text_file) return served<WriteTextFile>(params);
  if (method == method::session_request_permission) return served<PermissionRequest>(params);
  return std::unexpected(
      RequestError{RequestError::method_not_found, fmt::format("Quorvell does not implement {}", method)});
}

// The capabilities promised here have to agree with `read_request`: file reads and writes are
// served there, and no terminal method is, hence false.
Json initialize_params() {
  return Json{
      {"protocolVersion", 1},
      {"clientCapabilities",
       {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}}, {"terminal", false}, {"subagents", Json::object()}}},
      {"clientInfo", {{"name", "quorvell"}, {"version", "0.1.0"}}},
  };
}

Json session_new_params(std::string_view cwd, const Json& mcp_servers, const std::optional<Json>& meta) {
  Json params{{"cwd", cwd}, {"mcpServers", mcp_servers}};
  // Without metadata the key is left out altogether, not sent as null.
  if (meta) params["_meta"] = *meta;
  return params;
}

Json authenticate_params(std::string_view method_id) { return Json{{"methodId", method_id}}; }

Json session_resume_params(std::string_view session_id, std::string_view cwd, const Json& mcp_servers,
                           const std::optional<Json>& meta) {
  Json params{{"sessionId", session_id}, {"cwd", cwd}, {"mcpServers", mcp_servers}};
  if (meta) params["_meta"] = *meta;
  return params;
}

// Takes no tool servers, unlike a new or resumed session: the list always goes out empty. The
// message id travels inside the nested "_meta" object, not beside the session id.
Json session_fork_params(std::string_view session_id, std::string_view cwd, std::string_view message_id) {
  Json fork{{"version", 1}, {"messageId", message_id}};
  return Json{{"sessionId", session_id},
              {"cwd", cwd},
              {"mcpServers", Json::array()},
              {"_meta", {{"vodevirur", {{"air", {{"fork", std::move(fork)}}}}}}}};
}

// Only a boolean is tagged with its type: true gives "type":"boolean" and "value":true, while
// "fast" gives just "value":"fast".
Json set_config_option_params(std::string_view session_id, std::string_view config_id, const ConfigValue& value) {
  Json params{{"sessionId", session_id}, {"configId", config_id}};
  if (const bool* flag = std::get_if<bool>(&value)) {
    params["type"] = "boolean";
    params["value"] = *flag;
  } else {
    // Anything not a bool is taken to be a string; a further alternative in `ConfigValue` would
    // throw here until it has a branch of its own.
    params["value"] = std::get<std::string>(value);
  }
  return params;
}

Json prompt_params(std::string_view session_id, const std::vector<PromptBlock>& blocks) {
  return Json{{"sessionId", session_id}, {"prompt", blocks_value(blocks)}};
}

// The same session id and blocks as `prompt_params`, plus the metadata that marks it as steering;
// `steering_injected` reads the answer.
Json steering_params(std::string_view session_id, const std::vector<PromptBlock>& blocks) {
  return Json{{"sessionId", session_id},
              {"prompt", blocks_value(blocks)},
              {"_meta", {{"steering", {{"idleBehavior", "promptRequired"}}}}}};
}

Json cancel_params(std::string_view session_id) { return Json{{"sessionId", session_id}}; }

// True for exactly "injected"; an answer with no outcome text compares unequal and so counts as
// not injected.
bool steering_injected(const Json& result) { return record::text_at(result, "outcome") == "injected"; }

}  // namespace qv_agent::acp
