#pragma once
// A side agent session that writes short texts about streams for the system
// itself: handoff summaries, pitfalls of a failed attempt, one-line summaries.
// It is kept apart from every stream: a temporary folder of its own, no tool
// servers, no files, every permission refused.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv_agent/client.hpp"
#include "qv_agent/error.hpp"
#include "qv_agent/session.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::context::summarizer {

// How capable a model is, judged by the words of its name.
enum class Tier { Low, Middle, High };

// `Low` for "haiku", "mini", "flash"... words; else `High` for "opus", "pro",
// "max"... words; else `Middle`. A word counts when it begins with one of them.
Tier tier(std::string_view text);

// The tier of the model a stream's agent runs on, given as its value, a space
// and its label: `High` when unknown or when its first word is "default".
Tier stream_tier(const std::optional<std::string>& model);

// Which model an ask runs on.
struct Cheapest {
  friend bool operator==(const Cheapest&, const Cheapest&) = default;
};
struct Below {
  Tier tier;  // the first choice of the tier one under this one (never under `Low`)
  friend bool operator==(const Below&, const Below&) = default;
};
struct Keep {
  friend bool operator==(const Keep&, const Keep&) = default;
};
using ModelChoice = std::variant<Cheapest, Below, Keep>;

struct Answer {
  std::string text;                  // the agent's message text of the turn
  std::optional<std::string> model;  // the display name of the model in force
  friend bool operator==(const Answer&, const Answer&) = default;
};

// Collects the agent's message text; refuses files and permissions.
class Reply : public qv_agent::ClientHandler {
 public:
  void on_update(const std::string& session_id, qv_agent::acp::SessionUpdate update) override;
  std::expected<std::string, std::string> read_text_file(const qv_agent::acp::ReadTextFile& request) override;
  std::expected<void, std::string> write_text_file(const qv_agent::acp::WriteTextFile& request) override;
  // A reject option when the request offers one, else cancelled.
  qv_agent::acp::PermissionOutcome request_permission(const qv_agent::acp::PermissionRequest& request) override;

  void clear();
  // The text so far, leaving the buffer empty.
  std::string take();

 private:
  qv_model::Locked<std::string> buffer_{"reply lock"};
};

class Summarizer {
 public:
  static constexpr std::chrono::seconds kTimeLimit{120};
  static constexpr std::uint32_t kAsksPerSession = 25;

  // `scripted`: the built-in scripted agent inside the program instead of the claude agent.
  explicit Summarizer(bool scripted, std::chrono::seconds limit = kTimeLimit);
  // Every agent is `agent`, served inside the program.
  explicit Summarizer(qv_agent::AgentClient::Serve agent, std::chrono::seconds limit = kTimeLimit);
  Summarizer(const Summarizer&) = delete;
  Summarizer& operator=(const Summarizer&) = delete;

  // Asks one after another; waits for the turn at most the time limit.
  qv_agent::AgentResult<Answer> ask(std::string prompt, const ModelChoice& choice);
  // Both trim the answer's text.
  qv_agent::AgentResult<Answer> handoff(std::string_view history);
  qv_agent::AgentResult<Answer> pitfalls(std::string_view turns);

 private:
  struct State {
    std::unique_ptr<qv_agent::AgentClient> client;
    std::optional<qv_agent::Session> session;
    std::uint32_t asks = 0;  // made on `session`, failed ones too
    // The handler of `client`; each agent gets its own, so that one dropped
    // in the middle of a turn cannot write into a later answer.
    std::shared_ptr<Reply> reply;
  };

  qv_agent::AgentResult<void> start(State& state);
  qv_agent::AgentResult<Answer> trimmed(std::string prompt);

  std::chrono::seconds limit_;
  qv_model::Locked<State> state_{"summarizer lock"};
  qv_agent::AgentClient::Serve in_process_;  // the scripted agent or a given one; empty for the claude agent
};

}  // namespace qv_client_core::context::summarizer
