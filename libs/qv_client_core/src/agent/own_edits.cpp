// The author's own edits, saved from the window's editor: written into the
// stream's checkout and recorded at once as a human edit, as the next turn's
// start would have found them, but naming the files the author wrote.

#include "qv_client_core/agent/own_edits.hpp"

#include <utility>

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_places.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_client_core::agent {

// Finds the checkout, takes the slot, writes the files, snapshots the tree, moves the stream's ref
// and records the difference from the old snapshot under one transaction id. The order matters:
// the files must be on disk before the snapshot is taken, or the recorded edit would not contain
// them.
HubResult<std::vector<context::edit::DiskFile>> save_edits(AgentHub& hub, const std::string& stream,
                                                  const std::vector<context::edit::FileWrite>& files) {
  HubCore& core = hub.core();
  std::string folder;
  std::optional<std::string> branch;
  {
    auto engine = core.engine->lock();
    auto repo = engine->driver_repo(stream);
    if (!repo) return std::unexpected(HubError(repo.error()));
    if (!*repo) return std::unexpected(HubError::no_repository());
    folder = std::move(**repo);
    branch = engine::track::branch_of(**engine->log(stream));
  }

  auto repo = qv_git::Repo::open(folder);
  if (!repo) return std::unexpected(HubError(repo.error()));
  if (branch) {
    // A detached head gives an empty current branch, which differs from the stream's branch too
    // and is refused. A stream that has no branch skips the check.
    auto current = repo->branch();
    if (!current || *current != branch) {
      return std::unexpected(HubError::edit("the checkout is on another branch now; switch it to " + *branch +
                                            " to edit the stream's files"));
    }
  }

  std::shared_ptr<Slot> slot = hub.slots().of(stream);
  // The flag a turn holds: a save and a turn of the stream never overlap.
  if (slot && slot->busy.exchange(true)) return std::unexpected(HubError::busy());
  // Lets the flag go on every return below, errors included; without it one failed save would
  // leave the stream busy. A stream without a slot has no flag to clear.
  struct Release {
    Slot* slot;
    ~Release() {
      if (slot) slot->busy.store(false);
    }
  } release{slot.get()};

  auto written = context::edit::write_files(repo->root(), files);
  if (!written) return std::unexpected(HubError(written.error()));

  const std::string ref = qv_git::snapshot::stream_ref(stream);
  // Held from reading the ref until it has moved, so that the old value handed to update_ref stays
  // current among those who take this lock.
  std::optional<track::CheckoutLocks::Hold> moving(track::snapshot_ref_locks().hold(repo->root()));
  auto previous = repo->resolve(ref);
  if (!previous) return std::unexpected(HubError(previous.error()));
  // Without a snapshot yet, the first turn's start takes all of it in.
  if (!*previous) return std::move(*written);

  const TxnId txn = TxnId::new_();
  auto taken = repo->snapshot(core.snapshot_options, *previous, "edited in the diff");
  if (!taken) return std::unexpected(HubError(taken.error()));
  if (auto moved = repo->update_ref(ref, taken->commit, *previous); !moved) {
    // When the ref could not be moved, what places holds for the stream is dropped; it is told of
    // the new snapshot only once the ref points at it.
    hub.places().forget(stream);
    return std::unexpected(HubError(moved.error()));
  }
  hub.places().remember(stream, *taken);
  moving.reset();

  std::optional<std::string> last_head;
  {
    auto engine = core.engine->lock();
    auto last = engine->last_turn_start(stream);
    if (!last) return std::unexpected(HubError(last.error()));
    if (*last) last_head = (*last)->head;
  }
  std::optional<qv_git::Oid> recorded_head;
  if (last_head) {
    if (auto parsed = qv_git::Oid::parse(*last_head)) recorded_head = std::move(*parsed);
  }
  auto head = repo->head();
  if (!head) return std::unexpected(HubError(head.error()));
  std::optional<std::pair<std::optional<qv_git::Oid>, qv_git::Oid>> moved;
  // Set only when both heads are known and differ: with the last turn recorded at commit A and the
  // checkout now at B, it holds (A, B). A checkout without a head, or a recorded head that does
  // not parse, leaves it empty.
  if (recorded_head && *head && recorded_head->text() != (*head)->text()) moved.emplace(recorded_head, **head);

  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const context::edit::FileWrite& file : files) paths.push_back(file.path);
  if (auto recorded = hub.places().record_human_edits(stream, *repo, **previous, moved, *taken, txn, paths); !recorded) {
    return std::unexpected(recorded.error());
  }
  core.sink->stream_changed(stream);
  return std::move(*written);
}

}  // namespace qv_client_core::agent
