// The git side of a turn: the folder it runs in, the snapshots of the work
// tree before and after it on the stream's snapshot ref, and the records of
// what changed there between turns and during one.

#include "qv_client_core/agent/turn_places.hpp"

#include <filesystem>
#include <future>
#include <set>
#include <system_error>

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_client_core/track/checkouts.hpp"
#include "qv_git/patch.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/private_files.hpp"

namespace qv_client_core {
namespace {

namespace fs = std::filesystem;

using qv_git::Change;
using qv_git::Oid;
using qv_git::Repo;
using qv_git::snapshot::Snapshot;

std::optional<std::string> text_of(const std::optional<Oid>& id) {
  return id ? std::optional<std::string>(id->text()) : std::nullopt;
}

// The folder that holds `folder`, as written; none for a root or a bare name.
std::optional<fs::path> parent_of(std::string folder) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  fs::path path(folder);
  if (!path.has_relative_path() || path.parent_path().empty()) return std::nullopt;
  return path.parent_path();
}

void add_paths(std::set<std::string>& into, const std::vector<Change>& changes) {
  for (const Change& change : changes) {
    into.insert(change.path);
    if (change.old_path) into.insert(*change.old_path);
  }
}

}  // namespace

namespace agent {

qv_model::FileChange file_change(const Change& change, const std::optional<std::string>& turn_id,
                                 std::string_view source) {
  return qv_model::FileChange{
      .turn_id = turn_id,
      .path = change.path,
      .old_path = change.old_path,
      .op = std::string(qv_git::changes::status_letter(change.status)),
      .old_blob = text_of(change.old_blob),
      .new_blob = text_of(change.new_blob),
      .source = std::string(source),
  };
}

HubResult<TurnPlace> TurnPlaces::turn_place(const std::string& stream) {
  std::optional<std::string> repo_folder;
  bool pending = false;
  fs::path scratch;
  {
    auto engine = core_.engine->lock();
    auto log = engine->log(stream);
    if (!log) return std::unexpected(HubError(log.error()));
    if (!owned(**log, engine->device(), engine->account())) {
      return std::unexpected(HubError(EngineError::driven_elsewhere()));
    }
    auto repo = engine->stream_repo(stream);
    if (!repo) return std::unexpected(HubError(repo.error()));
    auto checkout = track::pending_checkout(*engine, stream);
    if (!checkout) return std::unexpected(HubError(checkout.error()));
    repo_folder = std::move(*repo);
    pending = checkout->has_value();
    auto folder = track::scratch_dir(*engine, stream);
    if (!folder) return std::unexpected(HubError(folder.error()));
    scratch = std::move(*folder);
  }

  std::error_code error;
  if (!repo_folder) {
    // What the agent writes there is the user's: the scratch folders are theirs alone.
    error = qv_model::private_files::make_folder(scratch);
    if (error) return std::unexpected(HubError::workspace(error));
    return TurnPlace{.dir = scratch, .outside_repo = true};
  }

  if (pending) {
    std::optional<std::string> adopted;
    {
      auto engine = core_.engine->lock();
      auto moved = track::adopt_pending_checkout(*engine, stream, now_ms());
      if (!moved) return std::unexpected(HubError(moved.error()));
      adopted = std::move(*moved);
    }
    if (adopted) {
      // The agent process still works in the old folder: the next one starts in the checkout.
      hub_.slots().drop_slot(stream);
    } else {
      // Until the checkout arrives the agent works beside it, where it can clone or create it.
      auto parent = parent_of(*repo_folder);
      if (!parent) return std::unexpected(HubError::no_repository());
      fs::create_directories(*parent, error);
      if (error) return std::unexpected(HubError::workspace(error));
      return TurnPlace{.dir = *parent, .outside_repo = true};
    }
  }

  {
    auto repos = repos_.lock();
    if (auto found = repos->find(*repo_folder); found != repos->end()) {
      return TurnPlace{.dir = found->second.root(), .repo = found->second, .outside_repo = false};
    }
  }
  auto repo = Repo::open(*repo_folder);
  if (!repo) return std::unexpected(HubError(repo.error()));
  repos_.lock()->insert_or_assign(*repo_folder, *repo);
  fs::path root = repo->root();
  return TurnPlace{.dir = std::move(root), .repo = std::move(*repo), .outside_repo = false};
}

std::optional<std::string> TurnPlaces::move_into_checkout(const std::string& stream) {
  std::optional<std::string> failure;
  bool drop = false;
  {
    auto engine = core_.engine->lock();
    if (auto adopted = track::adopt_pending_checkout(*engine, stream, now_ms()); !adopted) failure = adopted.error().text();
    auto repo = engine->stream_repo(stream);
    if (!repo || !*repo) return failure;
    auto pending = track::pending_checkout(*engine, stream);
    drop = !pending || !*pending;
  }
  if (drop) {
    hub_.slots().drop_slot(stream);
  }
  return failure;
}

void TurnPlaces::remember(const std::string& stream, const Snapshot& snapshot) {
  core_.streams.with(stream, [&](StreamRecord& record) {
    record.known = StreamRecord::KnownSnapshot{snapshot.commit, snapshot.tree};
  });
}

void TurnPlaces::forget(const std::string& stream) {
  core_.streams.with(stream, [](StreamRecord& record) { record.known.reset(); });
}

HubResult<BeforeTurn> TurnPlaces::snapshot_steps(const std::string& stream, const Repo& repo, const std::string& stream_ref,
                                               const std::string& turn_id, const TxnId& txn, bool trust_known,
                                               bool ref_in_background) {
  // From the ref's reading to its move, no other writer of the checkout's snapshot refs goes in between.
  std::optional<track::CheckoutLocks::Hold> held(track::snapshot_ref_locks().hold(repo.root()));
  std::optional<StreamRecord::KnownSnapshot> known;
  if (trust_known) known = core_.streams.with(stream, [](const StreamRecord& record) { return record.known; });
  std::optional<Oid> previous;
  if (known) {
    previous = known->commit;
  } else {
    auto resolved = repo.resolve(stream_ref);
    if (!resolved) return std::unexpected(HubError(resolved.error()));
    previous = std::move(*resolved);
  }
  // HEAD and the branch are read while the snapshot is taken: neither waits for the other.
  auto where = std::async(std::launch::async, [&repo] { return repo.head_and_branch(); });
  auto taken = repo.snapshot(core_.snapshot_options, previous, "turn " + turn_id + " start");
  auto read = where.get();
  if (!taken) return std::unexpected(HubError(taken.error()));
  // The compare-and-set makes a second writer of the ref fail instead of losing a snapshot.
  auto move = [this, stream, repo, stream_ref, previous, taken = *taken]() -> HubResult<void> {
    if (auto moved = repo.update_ref(stream_ref, taken.commit, previous); !moved) {
      forget(stream);
      return std::unexpected(HubError(moved.error()));
    }
    remember(stream, taken);
    return {};
  };
  std::shared_future<HubResult<void>> ref_moved;
  if (ref_in_background) {
    // The task's state outlives it, and so would what it captured: the hold goes when the move is done.
    ref_moved = std::async(std::launch::async, [move = std::move(move), held = std::move(held)]() mutable {
                  auto moved = move();
                  held.reset();
                  return moved;
                }).share();
  } else {
    auto moved = move();
    held.reset();
    if (!moved && known) return snapshot_steps(stream, repo, stream_ref, turn_id, txn, false, false);
    if (!moved) return std::unexpected(moved.error());
  }
  if (!read) return std::unexpected(HubError(read.error()));
  auto& [head, branch] = *read;

  std::optional<std::string> last_head;
  std::optional<std::string> own_branch;
  {
    auto engine = core_.engine->lock();
    auto last = engine->last_turn_start(stream);
    if (!last) return std::unexpected(HubError(last.error()));
    if (*last) last_head = (*last)->head;
    if (auto meta = meta_event(**engine->log(stream), true)) own_branch = std::move(meta->branch);
  }
  // The checkout went over to another branch, another stream's: its move is told there, not here.
  const bool told = !(own_branch && branch && *branch != *own_branch);

  if (last_head && head && *last_head != head->text()) {
    std::optional<Oid> old_head;
    if (auto parsed = Oid::parse(*last_head)) old_head = *parsed;
    if (told) {
      std::optional<std::string_view> lower;
      if (old_head) lower = old_head->text();
      std::vector<std::string> commits;
      if (auto lines = repo.log_oneline(lower, head->text(), 20)) commits = std::move(*lines);
      qv_model::HeadMoved moved{.from = *last_head, .to = head->text(), .branch = branch, .commits = commits};
      if (auto recorded = core_.record(stream, moved, txn); !recorded) return std::unexpected(recorded.error());
    }
    if (previous) {
      auto edits = record_human_edits(stream, repo, *previous, std::pair(old_head, *head), *taken, txn, {});
      if (!edits) return std::unexpected(edits.error());
    }
  } else if (previous && !(known && known->tree == taken->tree)) {
    // A tree equal to the one the last turn left holds no edits of the author's.
    auto edits = record_human_edits(stream, repo, *previous, std::nullopt, *taken, txn, {});
    if (!edits) return std::unexpected(edits.error());
  }
  return BeforeTurn{.snapshot = std::move(*taken), .head = head, .branch = branch, .ref_moved = std::move(ref_moved)};
}

BeforeTurn TurnPlaces::snapshot_before(const std::string& stream, const std::optional<Repo>& repo,
                                     const std::string& stream_ref, const std::string& turn_id, const TxnId& txn,
                                     bool ref_in_background) {
  if (!repo) return {};
  auto done = snapshot_steps(stream, *repo, stream_ref, turn_id, txn, true, ref_in_background);
  if (done) return std::move(*done);
  // What was done before the failure stays done; the turn runs without snapshots.
  BeforeTurn failed{.error = done.error().text()};
  if (auto head = repo->head()) failed.head = *head;
  if (auto branch = repo->branch()) failed.branch = *branch;
  return failed;
}

HubResult<std::pair<Snapshot, std::uint64_t>> TurnPlaces::finish_turn_with(
    const std::string& stream, const Repo& repo, const std::string& stream_ref, const Snapshot& before,
    const std::string& turn_id, const TxnId& txn, const WrittenFiles& written, std::optional<Snapshot> after,
    std::shared_future<HubResult<void>> before_moved) {
  const std::string message = "turn " + turn_id + " end";
  const bool given = after.has_value();
  std::optional<Snapshot> end = std::move(after);
  // What changed is read while the end's commit is made and the ref moves; a ref
  // someone else moved meanwhile means reading it again.
  std::future<qv_git::Result<std::vector<Change>>> changed;
  // The compare-and-set's git starts with the diff too, so only the move itself waits for the commit.
  std::optional<qv_git::Result<qv_git::RefUpdate>> moving;
  auto tree_ready = [&](const Oid& tree) {
    changed = std::async(std::launch::async, [&repo, &before, tree] { return repo.snapshot_changes(before.tree, tree); });
    moving = repo.start_ref_update(stream_ref);
  };
  if (!end) {
    auto taken = repo.snapshot(core_.snapshot_options, before.commit, message, tree_ready);
    if (!taken) return std::unexpected(HubError(taken.error()));
    end = std::move(*taken);
  }
  if (!changed.valid()) tree_ready(end->tree);
  std::optional<HubError> refused;
  const bool before_on_ref = !before_moved.valid() || before_moved.get().has_value();
  // Taken once the start's own move is done: that move holds it too.
  std::optional<track::CheckoutLocks::Hold> held(track::snapshot_ref_locks().hold(repo.root()));
  if (!before_on_ref) {
    refused = before_moved.get().error();
  } else if (auto moved = *moving ? std::move(**moving).set(end->commit, before.commit)
                                  : qv_git::Result<void>(std::unexpected(moving->error()));
             !moved) {
    refused = HubError(moved.error());
  }
  auto changes = changed.get();
  if (refused) {
    forget(stream);
    auto current = repo.resolve(stream_ref);
    if (!current) return std::unexpected(HubError(current.error()));
    // Nothing moved it, or a given end would bring back a ref that was removed.
    if ((*current && **current == before.commit) || (given && !*current)) return std::unexpected(std::move(*refused));
    if (before_on_ref && !given) {
      // Someone else moved the ref during the turn (an edit saved meanwhile, an
      // undo): the end goes on top of what it holds now, so nothing is lost.
      auto again = repo.snapshot(core_.snapshot_options, *current, message);
      if (!again) return std::unexpected(HubError(again.error()));
      if (auto retried = repo.update_ref(stream_ref, again->commit, *current); !retried) {
        return std::unexpected(HubError(retried.error()));
      }
      end = std::move(*again);
      changes = repo.snapshot_changes(before.tree, end->tree);
    } else {
      // Someone else moved the ref before the turn's start reached it, or,
      // under an end the relay took itself, during the turn (another editor's
      // turn on the same checkout): the end keeps the start as its parent and
      // what the ref holds now as a second one, so that neither is lost.
      std::vector<Oid> parents = {before.commit};
      if (*current) parents.push_back(**current);
      auto joined = repo.commit_tree(end->tree, parents, message);
      if (!joined) return std::unexpected(HubError(joined.error()));
      if (auto retried = repo.update_ref(stream_ref, *joined, *current); !retried) {
        return std::unexpected(HubError(retried.error()));
      }
      end->commit = std::move(*joined);
    }
  }
  remember(stream, *end);
  held.reset();
  if (!changes) return std::unexpected(HubError(changes.error()));
  // A path the start left out was there all the same: the turn changed a file
  // whose earlier content no snapshot holds, which an undo must not remove.
  std::set<std::string_view> unheld;
  for (const qv_git::snapshot::Skipped& skipped : before.skipped) unheld.insert(skipped.path);
  for (const Change& change : *changes) {
    std::string_view source = written.contains(change.path) ? "agent" : "process";
    qv_model::FileChange file = file_change(change, turn_id, source);
    if (!change.old_blob && unheld.contains(change.path)) file.op = "M";
    if (auto recorded = core_.record(stream, file, txn); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  return std::pair(std::move(*end), static_cast<std::uint64_t>(changes->size()));
}

std::set<std::string> TurnPlaces::untracked_before_stream(const std::string& stream, const Repo& repo) {
  std::optional<history::diff::Started> began;
  std::map<std::string, std::string> recorded;
  {
    auto engine = core_.engine->lock();
    auto log = engine->log(stream);
    if (!log) return {};
    began = history::diff::started(**log);
    if (began) recorded = history::diff::sources(**log, std::nullopt);
  }
  if (!began) return {};
  std::optional<std::string> head;
  if (auto now = repo.head(); now && *now) head = (*now)->text();
  // Unread, every change counts as the author's, as it did before this was known.
  return history::diff::untracked_before(repo, *began, recorded, head).value_or(std::set<std::string>());
}

HubResult<void> TurnPlaces::record_human_edits(const std::string& stream, const Repo& repo, const Oid& since,
                                             const std::optional<std::pair<std::optional<Oid>, Oid>>& moved,
                                             const Snapshot& snapshot, const TxnId& txn,
                                             const std::vector<std::string>& written) {
  auto since_tree = repo.tree_of(since.text());
  if (!since_tree) return std::unexpected(HubError(since_tree.error()));
  if (*since_tree == snapshot.tree) return {};

  // A head move explains the paths its commits changed; of the rest only what
  // the work tree holds apart from the new head is the author's own.
  std::set<std::string> explained;
  std::optional<std::set<std::string>> uncommitted;
  if (moved) {
    const auto& [old_head, new_head] = *moved;
    if (old_head) {
      if (auto between = repo.changes(old_head->text(), new_head.text())) add_paths(explained, *between);
    }
    auto head_tree = repo.tree_of(new_head.text());
    if (!head_tree) return std::unexpected(HubError(head_tree.error()));
    auto local = repo.snapshot_changes(*head_tree, snapshot.tree);
    if (!local) return std::unexpected(HubError(local.error()));
    uncommitted.emplace();
    add_paths(*uncommitted, *local);
  }

  auto changes = repo.snapshot_changes(*since_tree, snapshot.tree);
  if (!changes) return std::unexpected(HubError(changes.error()));
  const std::set<std::string> before = untracked_before_stream(stream, repo);
  const std::set<std::string> through_window(written.begin(), written.end());
  std::vector<Change> kept;
  for (Change& change : *changes) {
    if (explained.contains(change.path) || (change.old_path && explained.contains(*change.old_path))) continue;
    if (before.contains(change.path) && !through_window.contains(change.path)) continue;
    if (uncommitted && (!uncommitted->contains(change.path) ||
                        (change.old_path && !uncommitted->contains(*change.old_path)))) {
      continue;
    }
    kept.push_back(std::move(change));
  }
  if (kept.empty()) return {};

  qv_model::HumanEdit edit{
      .snapshot_before = since.text(), .snapshot_after = snapshot.commit.text(), .written = written};
  {
    auto engine = core_.engine->lock();
    if (auto recorded = engine->record(stream, edit, txn, now_ms()); !recorded) {
      return std::unexpected(HubError(recorded.error()));
    }
  }
  for (const Change& change : kept) {
    if (auto recorded = core_.record(stream, file_change(change, std::nullopt, "human"), txn); !recorded) {
      return recorded;
    }
  }
  return {};
}

}  // namespace agent
}  // namespace qv_client_core
