#pragma once
// The branch heads one look at a checkout records: for each stream that
// follows one of its branches, the head, its fork point on the target, and the
// review policy that governs it, which is the author's own where the target
// has no policy file.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_model/locked.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::track {

// A stream one look follows, as far as its branch head goes.
struct FollowedHead {
  std::string stream;
  std::string branch;
  std::optional<qv_model::BranchHead> head;  // the latest recorded
};

// The streams driven here, not an earlier step, that follow a branch of the
// checkout's project; a landed one only while its branch is checked out.
EngineResult<std::vector<FollowedHead>> followed_heads(Engine& engine, const Checkout& checkout);

// Nothing without a target. A branch gone, one with nothing of its own, or a
// head recorded already with the same policy gives none for its stream.
qv_git::Result<std::vector<std::pair<std::string, qv_model::BranchHead>>> plan_heads(
    const Checkout& checkout, const std::vector<FollowedHead>& followed, std::optional<std::string> personal);

// Git runs outside the engine lock. The streams a head was recorded for, in order.
EngineResult<std::vector<std::string>> note_heads(qv_model::Locked<Engine>& engine, const Checkout& checkout,
                                                  std::uint64_t now_ms);

}  // namespace qv_client_core::track
