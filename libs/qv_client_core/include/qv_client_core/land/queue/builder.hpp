#pragma once
// One stream's merge-queue pass on the computer that holds its builder lease:
// its candidate built on what lands before it, its queue checks followed, the
// first green candidate fast-forwarded onto the target, or the stream taken
// out of the queue with a reason its author reads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/land/queue/queue.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_model/locked.hpp"
#include "qv_model/payload.hpp"
#include "qv_sync/wire_queue.hpp"

namespace qv_client_core::land::queue {

// What one pass did for a stream.
struct QueueStep {
  enum class Kind {
    Idle,      // not in its queue's listing
    Deferred,  // nothing to do now; `text` says why
    Built,     // a new candidate, `text`, was pushed and announced
    Green,     // announced green; waits for the stream ahead to land
    Landed,    // the target holds the candidate `text`
    Left,      // out of the queue for the reason `text`
  };
  Kind kind = Kind::Idle;
  std::string text;

  static QueueStep idle() { return {Kind::Idle, {}}; }
  static QueueStep deferred(std::string note) { return {Kind::Deferred, std::move(note)}; }
  static QueueStep built(std::string candidate) { return {Kind::Built, std::move(candidate)}; }
  static QueueStep green() { return {Kind::Green, {}}; }
  static QueueStep landed(std::string candidate) { return {Kind::Landed, std::move(candidate)}; }
  static QueueStep left(std::string reason) { return {Kind::Left, std::move(reason)}; }

  // Whether the window should look at the stream again.
  bool changed() const { return kind != Kind::Idle && kind != Kind::Deferred; }
  friend bool operator==(const QueueStep&, const QueueStep&) = default;
};

// The context of one stream's turn; nothing in it outlives the pass.
struct Turn {
  qv_model::Locked<Engine>& engine;
  sync::Client& client;
  Place& place;
  std::string stream;
  qv_sync::wire::QueueEntry entry;
  std::optional<qv_sync::wire::QueueEntry> ahead;

  engine::sync::SyncResult<QueueStep> step();
  // The stream's commits as queued, replayed with its submodules onto `base`.
  engine::sync::SyncResult<QueueStep> build(const std::string& base, const std::optional<std::string>& after);
  engine::sync::SyncResult<QueueStep> when_green(const std::vector<review::CheckView>& checks, const std::string& base,
                                                 const std::string& candidate);
};

engine::sync::SyncResult<QueueStep> advance(qv_model::Locked<Engine>& engine, std::string_view stream);

// Takes the stream out of the queue; a failed announcement leaves it queued.
engine::sync::SyncResult<QueueStep> leave_for(qv_model::Locked<Engine>& engine, sync::Client& client,
                                              const Place& place, std::string_view stream, std::string reason,
                                              std::optional<qv_model::QueueConflict> conflict);

// Records that `candidate` landed: told to the server, the stream's commits
// linked to the landed ones, the author's branch moved onto them. The
// checkout stays held until then, so the branch watcher does not record the
// landing as one it found; `held` is the hold taken before the target moved.
engine::sync::SyncResult<QueueStep> landed(qv_model::Locked<Engine>& engine, sync::Client& client, const Place& place,
                                           std::string_view stream, const qv_sync::wire::QueueEntry& entry,
                                           const std::string& candidate,
                                           std::optional<track::CheckoutLocks::Hold> held = std::nullopt);

// A commit id from the team server as git may take it: full hexadecimal only.
std::optional<std::string> commit_id(const std::optional<std::string>& text);
// A stream id from the team server, only when it parses as one.
std::optional<std::string> stream_id(const std::optional<std::string>& text);

// The stream as texts name it: its title in curly quotes, or "the stream".
std::string stream_name(const qv_sync::wire::QueueEntry& entry);

}  // namespace qv_client_core::land::queue
