#pragma once
// One look at one checkout: its git state, the stream waiting for a branch
// there, what changed on the branches its streams follow, and branches that
// were renamed, deleted or made again. Everything worth recording is recorded;
// git never runs under the engine lock, which is taken in at most four short sections.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/track/workspace_state.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::track {

// What one look found and did.
struct Look {
  track::workspace::WorkspaceState state;  // for the window
  std::vector<std::string> changed;  // the streams it changed, in first-seen order
  // It noted a head, recorded a plan, found a branch come or gone or changed
  // a stream: the next look must not be passed over.
  bool planned = false;
};
EngineResult<Look> look(qv_model::Locked<Engine>& engine, std::string_view path, std::uint64_t now_ms);

// The state for the window, and the streams this look changed, in first-seen order.
EngineResult<std::pair<track::workspace::WorkspaceState, std::vector<std::string>>> observe(
    qv_model::Locked<Engine>& engine, std::string_view path, std::uint64_t now_ms);
// The same once the checkout's own lock is free, held for the look.
EngineResult<std::pair<track::workspace::WorkspaceState, std::vector<std::string>>> observe_when_free(
    qv_model::Locked<Engine>& engine, std::string_view path, std::uint64_t now_ms);

// The streams of this folder whose branch was renamed (found in the reflog),
// went from here and every remote, or came back. `current_free`: the branch
// checked out is followed by no stream, so it may be a rename's new name.
qv_git::Result<std::vector<std::pair<std::string, engine::track::Went>>> branches_come_or_gone(
    const engine::track::Checkout& checkout, const std::vector<engine::track::HereStream>& here, bool current_free);

}  // namespace qv_client_core::track
