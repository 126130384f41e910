#pragma once
// The five records the relay program and the desktop program exchange, read
// strictly and written with every member, in one order, by both programs.
// Readers take any JSON whitespace; a member of their own given twice, a
// missing required one or one of the wrong type makes the record unreadable,
// with the reader's words as the error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_client_core::relay {

// What the relay program saw; "kind" tells which.
namespace seen {
struct Hello {
  std::string relay;
  std::optional<std::string> client;
  std::optional<std::string> agent;
  std::optional<std::string> agent_version;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Session {
  std::string relay;
  std::string session;
  std::string cwd;
  friend bool operator==(const Session&, const Session&) = default;
};
// Where the checkout stood when a turn started: its branch (none on a
// detached head) and the commit HEAD named (none before the first commit).
struct Checkout {
  std::optional<std::string> branch;
  std::optional<std::string> head;
  friend bool operator==(const Checkout&, const Checkout&) = default;
};
struct Prompt {
  std::string relay;
  std::string session;
  std::string turn;
  std::string text;
  std::optional<std::string> snapshot;
  std::optional<Checkout> checkout;  // none when the relay could not tell, or an older relay wrote it
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
struct Update {
  std::string relay;
  std::string session;
  nlohmann::ordered_json update;  // carried as the agent sent it
  friend bool operator==(const Update&, const Update&) = default;
};
struct Write {
  std::string relay;
  std::string session;
  std::string path;
  friend bool operator==(const Write&, const Write&) = default;
};
struct End {
  std::string relay;
  std::string session;
  std::string turn;
  std::optional<std::string> stop_reason;
  std::optional<std::string> error;
  std::optional<std::string> snapshot;
  nlohmann::ordered_json usage;  // the agent's answer's "usage" as it came; null for none
  friend bool operator==(const End&, const End&) = default;
};
}  // namespace seen

struct Observation {
  std::variant<seen::Hello, seen::Session, seen::Prompt, seen::Update, seen::Write, seen::End> kind;
  // The relay run's count of what it delivered, from 1, so that one taken
  // twice (a post that timed out and its spooled copy) is known again; none
  // from an older relay.
  std::optional<std::uint64_t> seq;
  // The relay identifier, which every kind carries.
  const std::string& relay() const;
  friend bool operator==(const Observation&, const Observation&) = default;
};

struct SessionAsk {
  std::string relay;
  std::string cwd;
  std::optional<std::string> client;
  std::optional<std::string> agent;
  bool claude = false;
  friend bool operator==(const SessionAsk&, const SessionAsk&) = default;
};

struct SessionAddOns {
  std::vector<nlohmann::ordered_json> mcp_servers;
  nlohmann::ordered_json meta;  // null for none
  friend bool operator==(const SessionAddOns&, const SessionAddOns&) = default;
};

struct PromptAsk {
  std::string relay;
  std::string session;
  std::string cwd;
  std::optional<std::string> client;
  bool first = false;
  bool claude = false;
  friend bool operator==(const PromptAsk&, const PromptAsk&) = default;
};

struct PromptAddOns {
  std::vector<std::string> blocks;
  friend bool operator==(const PromptAddOns&, const PromptAddOns&) = default;
};

// Each record read from a JSON text: a posted body or a line of the spool.
std::expected<Observation, std::string> read_observation(std::string_view text);
std::expected<SessionAsk, std::string> read_session_ask(std::string_view text);
std::expected<SessionAddOns, std::string> read_session_addons(std::string_view text);
std::expected<PromptAsk, std::string> read_prompt_ask(std::string_view text);
std::expected<PromptAddOns, std::string> read_prompt_addons(std::string_view text);

// Each record as a JSON object with its members in their one order, none as null.
nlohmann::ordered_json to_json(const Observation& record);
nlohmann::ordered_json to_json(const SessionAsk& record);
nlohmann::ordered_json to_json(const SessionAddOns& record);
nlohmann::ordered_json to_json(const PromptAsk& record);
nlohmann::ordered_json to_json(const PromptAddOns& record);

}  // namespace qv_client_core::relay
