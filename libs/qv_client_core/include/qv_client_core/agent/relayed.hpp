#pragma once
// Sessions that other editors run through the relay program: what the desktop
// program adds to them (the tool server's entry bound to the checkout's
// stream, the briefing, the stream context ahead of each prompt), and their
// turns recorded from what the relay observes. This piece keeps what the relay
// program's runs said of themselves and of their sessions, behind the
// "relayed lock"; it changes nothing in the streams' records.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/relay/records.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::agent {

struct HubCore;

// The turn under way in a session run through the relay program.
struct RelayedTurn {
  std::string relay_turn;  // the relay program's id of the turn; its end carries the same
  std::string stream;
  std::string turn_id;
  std::filesystem::path root;
  qv_git::snapshot::Snapshot before;
  std::shared_ptr<TurnHandler> handler;
  TxnId txn;
  std::shared_ptr<qv_model::Locked<SessionState>> session;  // the usage the agent reported during the turn
  // When its relay last said something of it, or its lock was last seen held.
  std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();
};
struct RelayedSession {
  std::string cwd;
  std::optional<RelayedTurn> open;
};
// Which of a relay run's counted observations were taken: every one up to
// `through` and those above it.
struct TakenCounts {
  std::uint64_t through = 0;
  std::set<std::uint64_t> above;
  // Whether `seq` was not taken before; it is from now on.
  bool take(std::uint64_t seq);
};
// What the relay program's runs said of themselves, their sessions by (relay,
// session), and what each run's observations were already taken.
struct Relayed {
  std::map<std::string, relay::seen::Hello> hellos;
  std::map<std::pair<std::string, std::string>, RelayedSession> sessions;
  std::map<std::string, TakenCounts> taken;
};

class RelayedTurns {
 public:
  RelayedTurns(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // The answers the relay program asks for (see AgentHub's).
  relay::SessionAddOns relayed_session_addons(const relay::SessionAsk& ask);
  relay::PromptAddOns relayed_prompt_addons(const relay::PromptAsk& ask);
  HubResult<void> relayed(const relay::Observation& observation);
  HubResult<std::size_t> end_relayed_turns_left_open(const std::filesystem::path& data_folder);
  std::optional<std::chrono::steady_clock::time_point> relayed_quiet_at(std::chrono::milliseconds quiet);
  HubResult<std::size_t> end_relayed_turns_of_ended_relays(const std::filesystem::path& data_folder,
                                                           std::chrono::steady_clock::time_point heard_before);
  // The stream of the checkout at `folder`: the one that follows its branch,
  // or, on a detached head, the one waiting there for a branch; none on any failure.
  std::optional<std::string> relayed_existing_stream(std::string_view folder);
  // What a relayed agent is told of where it works, paragraph by paragraph.
  std::vector<std::string> relayed_briefing(const std::optional<std::string>& stream,
                                            const std::optional<std::string>& editor, bool system_prompt);

 private:
  HubResult<void> relayed_prompt(const relay::seen::Prompt& prompt);
  // The relayed prompt's turn, recorded by an earlier run of this program and
  // still open: its relay goes on with it here.
  HubResult<void> relayed_again(const relay::seen::Prompt& prompt, const std::string& stream, const qv_git::Repo& repo,
                                Engine::RecordedTurn turn);
  HubResult<void> relayed_end(const relay::seen::End& end);
  // The handler of the relayed session's open turn; none without one.
  std::shared_ptr<TurnHandler> relayed_handler(const std::string& relay, const std::string& session);

  AgentHub& hub_;
  HubCore& core_;
  qv_model::Locked<Relayed> relayed_{"relayed lock"};
};

}  // namespace qv_client_core::agent
