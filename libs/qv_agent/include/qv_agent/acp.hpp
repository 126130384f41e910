#pragma once
// The vocabulary of the Agent Client Protocol: the methods the program sends
// and serves, their params as written, and the records of their answers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_agent/acp_config.hpp"
#include "qv_agent/acp_updates.hpp"
#include "qv_agent/error.hpp"

namespace qv_agent::acp {

namespace method {
// Sent to the agent.
inline constexpr std::string_view initialize = "initialize";
inline constexpr std::string_view session_new = "session/new";
inline constexpr std::string_view authenticate = "authenticate";
inline constexpr std::string_view session_resume = "session/resume";
inline constexpr std::string_view session_load = "session/load";
inline constexpr std::string_view session_fork = "session/fork";
inline constexpr std::string_view session_set_config_option = "session/set_config_option";
inline constexpr std::string_view session_prompt = "session/prompt";
inline constexpr std::string_view session_steering = "_session/steering";
inline constexpr std::string_view session_cancel = "session/cancel";  // a notification
// From the agent.
inline constexpr std::string_view session_update = "session/update";  // a notification
inline constexpr std::string_view session_request_permission = "session/request_permission";
inline constexpr std::string_view fs_read_text_file = "fs/read_text_file";
inline constexpr std::string_view fs_write_text_file = "fs/write_text_file";
}  // namespace method

// One block of a prompt; the program sends no other kind.
struct PromptBlock {
  struct Text {
    std::string text;
  };
  struct Image {
    std::string mime_type;
    std::string data;  // base64
  };
  struct TextResource {
    std::string uri;
    std::optional<std::string> mime_type;  // written as null when absent
    std::string text;
  };
  struct BlobResource {
    std::string uri;
    std::optional<std::string> mime_type;
    std::string blob;  // base64
  };
  std::variant<Text, Image, TextResource, BlobResource> value;

  static Json to_value(const PromptBlock& block);
};

// What prompt blocks an agent accepts, kept with the agent's profile.
struct PromptCapabilities {
  bool image = false;
  bool embedded_context = false;

  static StoredJson to_value(const PromptCapabilities& capabilities);
  static std::expected<PromptCapabilities, std::string> from_value(const Json& value);

  friend bool operator==(const PromptCapabilities&, const PromptCapabilities&) = default;
};

struct StopReason {
  enum class Kind { EndTurn, MaxTokens, MaxTurnRequests, Refusal, Cancelled, Other };
  Kind kind = Kind::EndTurn;
  std::string other;  // the text of `Other`

  // Exact names only; anything else, the empty text included, is `Other`.
  static StopReason parse(std::string_view text);
  // The name as the agent sends it; `other` for a reason of the agent's own.
  std::string text() const;

  friend bool operator==(const StopReason&, const StopReason&) = default;
};

struct TokenUsage {
  std::uint64_t total_tokens = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> thought_tokens;
  std::optional<std::uint64_t> cached_read_tokens;
  std::optional<std::uint64_t> cached_write_tokens;

  static std::expected<TokenUsage, std::string> from_value(const Json& value);

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// The outcome of one "session/prompt".
struct PromptResult {
  StopReason stop_reason;
  std::optional<TokenUsage> usage;  // absent also when the agent's usage does not read

  // Fails only without a string "stopReason".
  static AgentResult<PromptResult> from_answer(const Json& result);

  friend bool operator==(const PromptResult&, const PromptResult&) = default;
};

struct PermissionOption {
  std::string option_id;
  std::string name;  // the label shown
  std::string kind;  // passed on without interpretation

  static std::expected<PermissionOption, std::string> from_value(const Json& value);

  friend bool operator==(const PermissionOption&, const PermissionOption&) = default;
};

struct PermissionRequest {
  std::string session_id;
  ToolCallUpdate tool_call;  // the call that asks
  std::vector<PermissionOption> options;

  static std::expected<PermissionRequest, std::string> from_value(const Json& value);

  friend bool operator==(const PermissionRequest&, const PermissionRequest&) = default;
};

// The program's answer to a permission request.
struct PermissionOutcome {
  struct Selected {
    std::string option_id;
  };
  struct Cancelled {};
  std::variant<Selected, Cancelled> value;

  // The whole result object of "session/request_permission".
  static Json to_value(const PermissionOutcome& outcome);
};

struct ReadTextFile {
  std::string session_id;
  std::string path;
  std::optional<std::uint32_t> line;   // 1-based number of the first line wanted
  std::optional<std::uint32_t> limit;  // greatest number of lines

  static std::expected<ReadTextFile, std::string> from_value(const Json& value);

  friend bool operator==(const ReadTextFile&, const ReadTextFile&) = default;
};

struct WriteTextFile {
  std::string session_id;
  std::string path;
  std::string content;  // the whole new text of the file

  static std::expected<WriteTextFile, std::string> from_value(const Json& value);

  friend bool operator==(const WriteTextFile&, const WriteTextFile&) = default;
};

// A request of the agent that the program serves, read from its method and params.
using AgentRequest = std::variant<ReadTextFile, WriteTextFile, PermissionRequest>;

// The JSON-RPC error answered to a request that is not served as it came.
struct RequestError {
  static constexpr std::int64_t method_not_found = -32601;
  static constexpr std::int64_t invalid_params = -32602;
  static constexpr std::int64_t internal_error = -32603;  // the handler failed
  std::int64_t code = 0;
  std::string message;

  friend bool operator==(const RequestError&, const RequestError&) = default;
};

std::expected<AgentRequest, RequestError> read_request(std::string_view method, const Json& params);

// A configuration value: a select choice's value or a boolean.
using ConfigValue = std::variant<std::string, bool>;

// The params of the methods sent to the agent, keys in the order written.
Json initialize_params();
Json session_new_params(std::string_view cwd, const Json& mcp_servers, const std::optional<Json>& meta);
Json authenticate_params(std::string_view method_id);
// Both "session/resume" and "session/load".
Json session_resume_params(std::string_view session_id, std::string_view cwd, const Json& mcp_servers,
                           const std::optional<Json>& meta);
Json session_fork_params(std::string_view session_id, std::string_view cwd, std::string_view message_id);
Json set_config_option_params(std::string_view session_id, std::string_view config_id, const ConfigValue& value);
Json prompt_params(std::string_view session_id, const std::vector<PromptBlock>& blocks);
Json steering_params(std::string_view session_id, const std::vector<PromptBlock>& blocks);
Json cancel_params(std::string_view session_id);

// Whether the agent took a steering prompt into its running turn.
bool steering_injected(const Json& result);

}  // namespace qv_agent::acp
