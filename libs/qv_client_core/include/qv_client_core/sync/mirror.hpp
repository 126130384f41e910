#pragma once
// The snapshot mirror: the git refs that keep a stream's snapshots, reviewed
// heads and reviewed branch position alive, copied through the team server's
// git repository of the stream, so that a teammate can show its changes.

#include <optional>
#include <string>
#include <string_view>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::sync {

// The stream's git address on the server. Only an http(s) address and a
// stream id are ever made into one, so no address can make git run a
// transport program or name another path than the stream's.
engine::sync::SyncResult<std::string> remote_of(const SyncConfig& config, std::string_view stream);

// Which streams a push step takes: those the server's git holds already go
// before their events, so that a teammate told of the events finds the
// snapshots they name; a stream's first push must come after its first
// events, which make it the pusher's on the server.
enum class MirrorStep { mirrored_before, never_mirrored };

// The push step of a pass: the refs of every stream driven here of `step`
// that changed since its last push. A push the server refuses leaves that
// stream's mark as it was, so the next pass tries again, and the streams after
// it are still pushed; the first such refusal is given back. A failing store
// ends the step.
engine::sync::SyncResult<std::optional<engine::sync::SyncError>> mirror_snapshots(qv_model::Locked<Engine>& engine,
                                                                                  const SyncConfig& config,
                                                                                  MirrorStep step);

// Fetches the stream's refs into this computer's checkout of its project; that
// checkout's folder. Must be called without the engine lock.
engine::sync::SyncResult<std::string> fetch_snapshots(qv_model::Locked<Engine>& engine, std::string_view stream);

}  // namespace qv_client_core::sync
