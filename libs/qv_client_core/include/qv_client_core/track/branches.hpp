#pragma once
// A stream follows one branch of its project: which stream follows a branch,
// binding a branch to a stream, starting a stream on a checkout's branch, and
// a stream that waits for the next branch made in its checkout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"

namespace qv_client_core::track {

// The stream driven from here that follows `branch` of the project: one in
// the checkout `root` before one elsewhere, then the one updated last, then
// the greatest id.
std::optional<std::string> stream_of_branch(Engine& engine, std::string_view project, std::string_view root,
                                            std::string_view branch);
// The stream follows `branch`, landing on `target` when one is given.
EngineResult<StreamSummary> bind_branch(Engine& engine, std::string_view stream, std::string branch,
                                        std::optional<std::string> target, std::uint64_t now_ms);
// A new stream in the checkout at `folder`, on the branch `start` gives it.
EngineResult<StreamSummary> create_stream_on(Engine& engine, std::string_view folder, std::string_view title,
                                             const engine::track::StreamStart& start, std::uint64_t now_ms);
// The stream takes the next new branch checked out in the checkout at `folder`.
EngineResult<void> wait_for_branch(Engine& engine, std::string_view folder, std::string_view stream);
// The stream waiting in the checkout at `root`, while it is known, driven
// from here and still without a branch.
EngineResult<std::optional<std::string>> pending(Engine& engine, std::string_view root);
EngineResult<void> set_pending(Engine& engine, std::string_view root, std::optional<std::string_view> stream);
// The stream one look at a checkout finds there: the one that follows its
// branch, else the pending stream, which takes the branch when a new one was
// checked out since it began to wait; a stream so bound is added to `changed`.
EngineResult<std::optional<std::string>> checkout_stream(Engine& engine, const engine::track::Checkout& checkout,
                                                         std::optional<std::string_view> pending_stream,
                                                         std::uint64_t now_ms, std::vector<std::string>& changed);

}  // namespace qv_client_core::track
