/*
 * Runs a whole sync with the team server: pending sign-outs, snapshot pushes, the log of each
 * shared stream, and last the server's list of streams. run_pass does the steps in that order and
 * gathers their results in one outcome, which sync_all reduces to changed ids or an error. The
 * engine lock is held only for short blocks that copy out what is needed, and requests go out
 * between them. A refusal is remembered while the pass goes on; other errors end it at once.
 */
#include "qv_client_core/sync/pass.hpp"

#include <set>

#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_client_core/sync/listing.hpp"
#include "qv_client_core/sync/mirror.hpp"
#include "qv_client_core/sync/revoke.hpp"
#include "qv_client_core/sync/stream.hpp"
#include "qv_sync/wire_streams.hpp"

namespace qv_client_core::sync {
namespace {

namespace wire = qv_sync::wire;

engine::sync::SyncResult<std::vector<qv_store::SharedStream>> shared_streams(Engine& engine) {
  auto shared = engine.store().shared_streams();
  if (!shared) return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::store(shared.error())));
  return std::move(*shared);
}

// Marks every stream driven here shared; the shared streams after it.
engine::sync::SyncResult<std::vector<qv_store::SharedStream>> share_own(Engine& engine) {
  // Reads the list, marks the own streams missing from it, then reads again, so that the returned
  // entries include the new ones with the position the store gives them.
  auto before = shared_streams(engine);
  if (!before) return std::unexpected(std::move(before.error()));
  std::set<std::string> shared;
  for (const auto& entry : *before) shared.insert(entry.stream.to_string());
  for (const StreamSummary& summary : engine.streams()) {
    if (!summary.own || shared.contains(summary.id)) continue;
    auto log = engine.log(summary.id);
    if (!log) return std::unexpected(engine::sync::SyncError::engine_failure(log.error()));
    if (auto marked = engine.store().share_stream((*log)->stream()); !marked) {
      return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::store(marked.error())));
    }
  }
  return shared_streams(engine);
}

}  // namespace

// An error means the pass broke off. A refusal of one stream or push is no error here: the first
// is kept in the outcome, and the remaining streams still get their turn.
engine::sync::SyncResult<PassOutcome> run_pass(qv_model::Locked<Engine>& engine) {
  // First, and signed out too: a sign-out the server has not heard of yet.
  send_revokes(engine);
  std::optional<SyncConfig> config;
  std::vector<qv_store::SharedStream> shared;
  {
    auto locked = engine.lock();
    auto read = configured(*locked);
    if (!read) return std::unexpected(std::move(read.error()));
    config = std::move(*read);
    auto listed = share_own(*locked);
    if (!listed) return std::unexpected(std::move(listed.error()));
    shared = std::move(*listed);
  }
  Client client = Client::new_(*config);
  PassOutcome outcome;
  auto mirror = [&](MirrorStep step) -> engine::sync::SyncResult<void> {
    auto mirrored = mirror_snapshots(engine, *config, step);
    if (!mirrored) return std::unexpected(std::move(mirrored.error()));
    // Both mirror steps and the loop below write to the same field, so each checks that it is
    // empty to keep the earliest refusal.
    if (*mirrored && !outcome.refused) outcome.refused = std::move(*mirrored);
    return {};
  };
  // Streams that already have a mark are pushed before the logs are synced, those without one only
  // after the loop.
  if (auto mirrored = mirror(MirrorStep::mirrored_before); !mirrored) return std::unexpected(std::move(mirrored.error()));
  auto acked = [&](const std::string& id) {
    auto sequence = engine::review::acked(*engine.lock(), id);
    // A sequence that cannot be read counts as 0, as if nothing had been acknowledged.
    return sequence ? *sequence : 0;
  };
  for (const qv_store::SharedStream& entry : shared) {
    const std::string id = entry.stream.to_string();
    const std::uint64_t acked_before = acked(id);
    // The stored position is signed; cast directly, -1 would become a huge unsigned number and
    // skip the whole log, so anything below 0 starts from 0.
    auto synced = sync_stream(engine, client, id, static_cast<std::uint64_t>(std::max<std::int64_t>(entry.pulled_through, 0)));
    // Checked before the error, because a sync may have moved the acknowledged sequence before it
    // failed: 4 before and 7 after lists the stream either way.
    if (acked(id) > acked_before) outcome.acknowledged.push_back(id);
    if (!synced) {
      if (synced.error().kind() != engine::sync::SyncError::Kind::Refused)
        return std::unexpected(std::move(synced.error()));
      if (!outcome.refused) outcome.refused = std::move(synced.error());
      continue;
    }
    if (*synced) outcome.changed.push_back(id);
  }
  if (auto mirrored = mirror(MirrorStep::never_mirrored); !mirrored) return std::unexpected(std::move(mirrored.error()));
  auto followed = reconcile_listing(engine, client, &outcome.listed);
  if (!followed) return std::unexpected(std::move(followed.error()));
  // Streams followed just now were not in the shared list read at the start, so they are added to
  // the changed ones here.
  outcome.changed.insert(outcome.changed.end(), followed->begin(), followed->end());
  return outcome;
}

// Any refusal becomes the error, although the rest of the pass was carried out and its changes are
// kept. A caller that needs both has to use run_pass.
engine::sync::SyncResult<std::vector<std::string>> sync_all(qv_model::Locked<Engine>& engine) {
  auto outcome = run_pass(engine);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (outcome->refused) return std::unexpected(std::move(*outcome->refused));
  return std::move(outcome->changed);
}

engine::sync::SyncResult<std::vector<std::string>> sync_once(qv_model::Locked<Engine>& engine) {
  return sync_all(engine);
}

// Syncs the log of a single stream, without sign-outs, snapshots or the listing. A stream that is
// not in the shared list keeps the position 0 and is read from its beginning.
engine::sync::SyncResult<bool> sync_one(qv_model::Locked<Engine>& engine, std::string_view stream) {
  std::optional<SyncConfig> config;
  std::uint64_t since = 0;
  {
    auto locked = engine.lock();
    auto read = configured(*locked);
    if (!read) return std::unexpected(std::move(read.error()));
    config = std::move(*read);
    auto shared = shared_streams(*locked);
    if (!shared) return std::unexpected(std::move(shared.error()));
    for (const auto& entry : *shared) {
      if (entry.stream.to_string() == stream) since = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.pulled_through, 0));
    }
  }
  Client client = Client::new_(std::move(*config));
  return sync_stream(engine, client, stream, since);
}

engine::sync::SyncResult<std::vector<wire::RemoteStream>> listing(const SyncConfig& config) {
  Client client = Client::new_(config);
  auto listed = exchange<wire::StreamListing>([&] { return client.transport.send(client.get("/v1/streams")); });
  if (!listed) return std::unexpected(std::move(listed.error()));
  return std::move(listed->streams);
}

// Brings this device in line with the server's list: follows the account's streams that are not
// held here and opens landed ones to the team. Returns the ids newly followed; the full list goes
// to the pointer, which may be null.
engine::sync::SyncResult<std::vector<std::string>> reconcile_listing(qv_model::Locked<Engine>& engine, Client& client,
                                                                     std::vector<wire::RemoteStream>* listed) {
  auto listing = exchange<wire::StreamListing>([&] { return client.transport.send(client.get("/v1/streams")); });
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (listed) *listed = listing->streams;

  std::vector<std::string> followed, to_open;
  {
    auto locked = engine.lock();
    const std::optional<std::string> account = locked->account();
    std::set<std::string> held;
    for (const StreamSummary& summary : locked->streams()) held.insert(summary.id);
    std::set<std::string> seen;
    // Signed out there is no account to compare owners with, so the loop runs over an empty list
    // and nothing is followed or opened.
    for (const wire::RemoteStream& listed : account ? listing->streams : std::vector<wire::RemoteStream>{}) {
      if (!listed.owner || *listed.owner != *account) continue;
      // The id comes from the server: it names a log, a ref and a folder only as a stream id.
      auto id = StreamId::parse(listed.id);
      // Skips ids that do not parse and repeats of one already seen, so that no stream is followed
      // or opened twice.
      if (!id || !seen.insert(id->to_string()).second) continue;
      const std::string text = id->to_string();
      if (!held.contains(text)) {
        auto removed = locked->is_removed(text);
        if (!removed) return std::unexpected(engine::sync::SyncError::engine_failure(removed.error()));
        // A stream removed here is not followed again just because the server still lists it.
        if (!*removed) {
          if (auto follow = sync::follow(*locked, text); !follow)
            return std::unexpected(engine::sync::SyncError::engine_failure(follow.error()));
          followed.push_back(text);
          continue;
        }
      }
      if (listed.visibility == "team") continue;
      auto log = locked->log(text);
      // Only a stream whose log is readable here and has landed is opened; one without a log is
      // passed over without an error.
      if (log && engine::track::is_landed(**log)) to_open.push_back(text);
    }
  }

  const wire::AccessChange open{.visibility = "team", .invite = {}, .uninvite = {}};
  // The requests run after the block above has released the lock. The first failure returns,
  // leaving the remaining ids for a later call to find in the listing again.
  for (const std::string& id : to_open) {
    if (auto opened = put_access(client, id, open); !opened) return std::unexpected(std::move(opened.error()));
  }
  for (const std::string& id : followed) {
    // Nothing of these streams has been pulled yet, hence the start at 0.
    if (auto synced = sync_stream(engine, client, id, 0); !synced) return std::unexpected(std::move(synced.error()));
  }
  return followed;
}

}  // namespace qv_client_core::sync
