#pragma once
// The relay program's observer: it sees every message between the editor and
// the agent, adds the desktop program's tool servers, metadata and prompt
// blocks to the editor's requests, snapshots the checkout at each turn's start
// and end, and reports what it sees as observations. It never holds a line
// back beyond its own work, and nothing it meets reaches either side.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "qv_agent/relay.hpp"
#include "qv_client_core/relay/client.hpp"
#include "qv_client_core/relay/records.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::relay {

using Message = qv_agent::relay::Json;

// Takes one observation; called from both relay threads, it must return at once.
using Emit = std::function<void(Observation)>;

// A message's "id" as compact JSON, so that 7 and "7" differ; none when absent or null.
std::optional<std::string> id_of(const Message& message);

// A snapshot commit of the working tree of the repository holding `folder`,
// with no parent and no ref; none without a folder or when git fails.
std::optional<std::string> snapshot(const std::optional<std::string>& folder, std::string_view message);

// Where the checkout of `folder` stands: its branch and HEAD's commit; none
// without a folder or when git fails.
std::optional<seen::Checkout> checkout_of(const std::optional<std::string>& folder);

// The prompt's text blocks joined by a blank line.
std::string prompt_text(const Message& prompt);

class Observer final : public qv_agent::relay::Tap {
 public:
  explicit Observer(Emit emit);

  // The desktop program to ask; without one, requests pass unchanged.
  Observer& with_host(std::shared_ptr<Host> host);

  // The relay id every observation and question carries.
  const std::string& id() const { return id_; }
  // Whether the agent's name, once it has answered "initialize", holds "claude" in any case.
  bool claude();

  std::optional<Message> client_sent(const Message& message) override;
  void agent_sent(const Message& message) override;

  // Once the agent or the editor has gone: every turn still waiting for the
  // agent's answer ends, with `why` as its error and the checkout's snapshot.
  void end_open_turns(const std::string& why);

 private:
  // Whether the agent offers MCP over HTTP; unset until it says.
  struct Peers {
    std::optional<std::string> client;
    std::optional<std::string> agent;
    std::optional<bool> http;
  };
  struct Turn {
    std::string session;
    std::string turn;
  };

  std::optional<Message> add_to_session(const Message& message, const Message& params);
  std::optional<Message> add_to_prompt(const Message& message, const std::string& session);
  std::optional<Message> start_turn(const std::string& id, const Message& message, const Message& params);
  void answered(const Message& request, const Message& answer);
  std::optional<std::string> folder_of(const std::string& session);

  const std::string id_;
  const Emit emit_;
  std::shared_ptr<Host> host_;
  qv_model::Locked<Peers> peers_{"peers lock"};
  qv_model::Locked<std::set<std::string>> prompted_{"prompted lock"};
  qv_model::Locked<std::map<std::string, Message>> pending_{"pending lock"};
  qv_model::Locked<std::map<std::string, Turn>> turns_{"turns lock"};
  qv_model::Locked<std::map<std::string, std::string>> folders_{"folders lock"};
};

}  // namespace qv_client_core::relay
