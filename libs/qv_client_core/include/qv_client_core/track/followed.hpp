#pragma once
// The engine's side of one look at a checkout: which streams it follows, what
// their planned changes record, and what becomes of streams whose branch went;
// and the small questions others ask of a stream's recorded commits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"

namespace qv_client_core::track {

// The streams driven here that follow a branch of the checkout's project, and
// those that live in its very folder; a stream that follows a branch only by
// its turns is bound to it, and a missing remote filled in, both noted in `changed`.
EngineResult<std::pair<std::vector<engine::track::Followed>, std::vector<engine::track::HereStream>>> followed_streams(
    Engine& engine, const engine::track::Checkout& checkout, std::optional<std::string_view> pending_stream,
    std::uint64_t now_ms, std::vector<std::string>& changed);
// Records the changes that still hold against the stream's commits as read
// once at the start; whether anything was recorded.
EngineResult<bool> record_plan(Engine& engine, std::string_view stream, std::string_view branch,
                               const std::optional<std::string>& target, const engine::track::StreamPlan& plan,
                               std::uint64_t now_ms);
EngineResult<void> note_branches_gone(Engine& engine,
                                      const std::vector<std::pair<std::string, engine::track::Went>>& went,
                                      std::uint64_t now_ms, std::vector<std::string>& changed);
// The live commits with their subjects and identities.
EngineResult<std::vector<std::tuple<std::string, std::string, std::optional<qv_model::CommitIdentity>>>> live_commits(
    const Engine& engine, std::string_view stream);
EngineResult<std::vector<std::string>> stream_commits(const Engine& engine, std::string_view stream);
EngineResult<bool> is_landed(const Engine& engine, std::string_view stream);

}  // namespace qv_client_core::track
