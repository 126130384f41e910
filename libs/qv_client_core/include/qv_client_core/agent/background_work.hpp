#pragma once
// Processes an agent leaves running after its turns: kept per stream and in
// the store, watched until they end, then told to the agent in a turn of its
// own; at start-up what the last run left is looked at again. This piece
// changes the background part of the streams' records, and what woke a turn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/background/watch.hpp"

namespace qv_client_core::agent {

struct HubCore;

class BackgroundWork {
 public:
  BackgroundWork(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // What the stream's agent left running, as far as known.
  std::vector<background::BackgroundTask> background(const std::string& stream);
  // Takes what the turn's processes left running among the stream's background work.
  void keep_left_running(const std::string& stream, background::Watch watch, std::uint64_t since_ms,
                         const std::string& turn);
  // Watches the stream's background work on the thread "agent-background", unless one does already.
  void watch_background(const std::string& stream);
  // Something the agent left works on, or its end is yet to be told.
  bool works_beside_turn(const std::string& stream);
  // A turn runs or waits, or something works beside one.
  bool still_works(const std::string& stream);
  // At start-up: what the last run left running, and the questions it left open.
  void resume_background();
  // Drops all the hub holds for the stream and ends what its agent left behind, `tasks` among it.
  void forget(const std::string& stream, std::vector<background::BackgroundTask> tasks);
  // The ended work that woke the stream's next turn (its commands, the turn that left them running), taken once.
  std::optional<std::pair<std::string, std::string>> take_woken(const std::string& stream);

 private:
  // The thread "agent-background".
  void watch_left_running(const std::string& stream);
  // Starts the turn that tells the agent what of its background work ended.
  void tell_ended(const std::string& stream, const std::vector<background::BackgroundTask>& ended,
                  std::string_view opening, std::string_view closing);
  // Writes the stream's background work into the store as the record holds it now.
  void store_background(const std::string& stream);

  AgentHub& hub_;
  HubCore& core_;
};

}  // namespace qv_client_core::agent
