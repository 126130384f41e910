/*
 * Turns the result of a sync pass into the status to show, gives that status its JSON form and
 * sets the wait before the next pass. The wait depends on the state and, while offline, on the
 * wait before it.
 */
#include "qv_client_core/sync/status.hpp"

#include <algorithm>

namespace qv_client_core::sync {

using namespace std::chrono_literals;

nlohmann::ordered_json SyncStatus::to_json() const {
  switch (state) {
    case State::local:
      return {{"state", "local"}};
    case State::online:
      return {{"state", "online"}, {"server", server}, {"streams", streams}};
    case State::offline:
      return {{"state", "offline"}, {"server", server}, {"error", error}};
    case State::signed_out:
      return {{"state", "signedOut"}, {"server", server}, {"error", error}};
  }
  return {{"state", "local"}};
}

SyncStatus status_of(const std::optional<std::string>& server, const engine::sync::SyncResult<PassOutcome>& pass,
                     std::uint64_t streams) {
  // Without a server the pass is not looked at, whatever error it holds. Past this line *server
  // can be read.
  if (!server) return {};
  // A stream the server refused did not stop the pass, but it is what the status tells.
  const engine::sync::SyncError* failed = pass ? (pass->refused ? &*pass->refused : nullptr) : &pass.error();
  if (!failed) return {.state = SyncStatus::State::online, .server = *server, .streams = streams};
  switch (failed->kind()) {
    case engine::sync::SyncError::Kind::NotSetUp:
      return {};
    case engine::sync::SyncError::Kind::SignedOut:
      return {.state = SyncStatus::State::signed_out, .server = *server, .error = failed->detail()};
    default:
      return {.state = SyncStatus::State::offline, .server = *server, .error = failed->text()};
  }
}

std::chrono::milliseconds next_wait(SyncStatus::State state, std::chrono::milliseconds wait) {
  switch (state) {
    case SyncStatus::State::signed_out:
      return 60s;
    case SyncStatus::State::offline:
      // Doubles while the server stays out of reach: from 100ms it goes to 2s, 4s, 8s, 16s, 32s,
      // then stays at 60s. From the 10s of an online state it goes to 20s, 40s, 60s.
      return wait < 1s ? std::chrono::milliseconds(2s) : std::min<std::chrono::milliseconds>(wait * 2, 60s);
    default:
      return 10s;
  }
}

}  // namespace qv_client_core::sync
