// Taking back the latest finished turn: each file it changed is put back as
// the turn's start snapshot holds it, unless something changed the file since.

#include "qv_client_core/agent/undo.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/live_runs.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_places.hpp"
#include "qv_client_core/review/undo_target.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {
namespace {

namespace fs = std::filesystem;
using qv_git::Oid;
using qv_git::Repo;

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool exists_unfollowed(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The path as the file system spells it. A name that is not UTF-8 reached the
// record with U+FFFD in place of its odd bytes; each such part is the one entry
// of its folder that reads the same.
std::string real_path(const fs::path& root, const std::string& recorded) {
  if (recorded.find(kReplacement) == std::string::npos) return recorded;
  std::string real;
  fs::path folder = root;
  for (std::size_t start = 0; start <= recorded.size();) {
    std::size_t end = std::min(recorded.find('/', start), recorded.size());
    std::string part = recorded.substr(start, end - start);
    start = end + 1;
    if (part.find(kReplacement) != std::string::npos && !exists_unfollowed(folder / part)) {
      std::vector<std::string> alike;
      std::error_code error;
      for (fs::directory_iterator it(folder, error), last; !error && it != last; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (qv_model::utf8::lossy(name) == part) alike.push_back(std::move(name));
      }
      if (alike.size() == 1) part = std::move(alike.front());
    }
    real += real.empty() ? part : "/" + part;
    folder /= part;
  }
  return real;
}

// Why a changed file is kept as it is when the undo does not hold what it held before the turn.
std::string unheld(const std::string& path) {
  return path + " (the snapshot before the turn left it out, so what it held then is not kept)";
}

// Whether the change was put back (else it is kept); git failures end the undo.
qv_git::Result<bool> undo_change(const Repo& repo, const std::optional<Oid>& snapshot,
                                 qv_model::FileChange change) {
  change.path = real_path(repo.root(), change.path);
  if (change.old_path) change.old_path = real_path(repo.root(), *change.old_path);
  const fs::path full = repo.root() / change.path;
  if (is_folder(full)) return false;
  auto now = repo.worktree_blob(change.path);
  if (!now) return std::unexpected(now.error());
  if (*now) {
    // Not what the turn left there: the file is someone else's now.
    if (!change.new_blob || (*now)->text() != *change.new_blob) return false;
  } else if (change.new_blob) {
    return false;  // the turn left a file here and something removed it since
  }
  // A file the turn moved comes back at its old path only while that path is free.
  if (change.old_path && *change.old_path != change.path) {
    if (is_folder(repo.root() / *change.old_path)) return false;
    auto there = repo.worktree_blob(*change.old_path);
    if (!there) return std::unexpected(there.error());
    if (*there) return false;
  }
  if (*now && change.op != "D") {
    std::error_code ignored;  // a file that cannot go stays as the next turn's human edit
    fs::remove(full, ignored);
  }
  // Inside a submodule the file comes from the snapshot's overlay or the submodule's commit.
  if (change.old_blob && snapshot) {
    if (auto restored = repo.restore_snapshot_path(*snapshot, change.old_path.value_or(change.path)); !restored) {
      return std::unexpected(restored.error());
    }
  }
  return true;
}

}  // namespace

nlohmann::ordered_json UndoOutcome::to_json() const {
  return {{"turn", turn}, {"restored", restored}, {"kept", kept}};
}

namespace agent {

HubResult<UndoOutcome> undo_last_turn(AgentHub& hub, const std::string& stream) {
  HubCore& core = hub.core();
  if (hub.is_busy(stream)) return std::unexpected(HubError::busy());
  // Letting go of the agent would end the subagents and workflows still at work.
  if (std::uint32_t working = hub.runs().running_agents(stream); working > 0) {
    return std::unexpected(HubError::subagents_working(working));
  }
  review::UndoTarget target;
  std::optional<std::string> folder;
  {
    auto engine = core.engine->lock();
    auto found = review::undo_target(*engine, stream);
    if (!found) return std::unexpected(HubError(found.error()));
    if (!*found) return std::unexpected(HubError(EngineError::nothing_to_undo()));
    target = std::move(**found);
    if (!owned(**engine->log(stream), engine->device(), engine->account())) {
      return std::unexpected(HubError(EngineError::driven_elsewhere()));
    }
    auto repo = engine->stream_repo(stream);
    if (!repo) return std::unexpected(HubError(repo.error()));
    folder = std::move(*repo);
  }

  UndoOutcome outcome{.turn = target.turn};
  std::vector<std::string> kept_paths;  // the record keeps paths; the answer says why where it matters
  if (folder) {
    auto repo = Repo::open(*folder);
    if (!repo) return std::unexpected(HubError(repo.error()));
    std::optional<Oid> snapshot;
    if (target.snapshot_before) {
      auto parsed = Oid::parse(*target.snapshot_before);
      if (!parsed) return std::unexpected(HubError(parsed.error()));
      snapshot = std::move(*parsed);
    }
    for (const qv_model::FileChange& change : target.changes) {
      // A file the turn changed but did not add, whose earlier content no
      // snapshot holds, can be neither put back nor removed.
      if (!change.old_blob && change.op != "A") {
        outcome.kept.push_back(unheld(change.path));
        kept_paths.push_back(change.path);
        continue;
      }
      auto restored = undo_change(*repo, snapshot, change);
      if (!restored) return std::unexpected(HubError(restored.error()));
      (*restored ? outcome.restored : outcome.kept).push_back(change.path);
      if (!*restored) kept_paths.push_back(change.path);
    }
    // The ref takes the restored tree, so the next turn does not see the undo as the author's edit.
    const std::string ref = qv_git::snapshot::stream_ref(stream);
    auto moving = track::snapshot_ref_locks().hold(repo->root());
    auto current = repo->resolve(ref);
    if (!current) return std::unexpected(HubError(current.error()));
    auto taken = repo->snapshot(core.snapshot_options, *current, "undo " + target.turn);
    if (!taken) return std::unexpected(HubError(taken.error()));
    if (auto moved = repo->update_ref(ref, taken->commit, *current); !moved) {
      hub.places().forget(stream);
      return std::unexpected(HubError(moved.error()));
    }
    hub.places().remember(stream, *taken);
  }

  qv_model::TurnReverted reverted{.turn_id = outcome.turn, .restored = outcome.restored, .kept = kept_paths};
  if (auto recorded = core.record(stream, reverted, TxnId::new_()); !recorded) return std::unexpected(recorded.error());
  // The session saw the undone turn; the next prompt opens a new one.
  hub.slots().drop_slot(stream);
  core.sink->stream_changed(stream);
  return outcome;
}

}  // namespace agent

}  // namespace qv_client_core
