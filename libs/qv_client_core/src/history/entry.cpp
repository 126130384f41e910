// Which range of a stream the window or the tool server asks for, built from
// the stream's log alone under the engine lock.

#include <utility>

#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::history {

using history::diff::DiffRange;
using history::diff::DiffScope;
using history::diff::Fork;
using qv_model::KnownKind;

namespace {

std::uint64_t time_of(const Event& event) { return event.header().hlc.wall_ms; }

// Builds the range of one turn from its start and end events. The end must have a snapshot or the
// turn is refused, while a missing start is accepted.
EngineResult<DiffRange> turn_range(const StreamLog& log, Fork fork, const std::string& root, const std::string& turn) {
  std::optional<qv_model::TurnStart> start;
  for (const Event* event : log.ordered_of(KnownKind::turn_start)) {
    auto body = qv_log::decoded<qv_model::TurnStart>(log, *event);
    if (body && body->turn_id == turn) {
      start = std::move(*body);
      break;
    }
  }
  std::optional<std::string> after;
  for (const Event* event : log.ordered_of(KnownKind::turn_end)) {
    auto body = qv_log::decoded<qv_model::TurnEnd>(log, *event);
    // An end event without a snapshot does not stop the search; a later one for the same turn may
    // still have it.
    if (body && body->turn_id == turn && body->snapshot_after) {
      after = std::move(body->snapshot_after);
      break;
    }
  }
  if (!after) return std::unexpected(EngineError::refused("turn " + turn + " has no recorded snapshots"));
  // An empty `from` means the start recorded no snapshot. It is not a full commit id, so the
  // settle below is what has to supply that end.
  DiffRange range = DiffRange::between(root, start ? start->snapshot_before.value_or("") : "", std::move(*after));
  range.settle = history::diff::SettleTurn{std::move(fork), start ? start->head : std::nullopt};
  range.sources = history::diff::sources(log, turn);
  return range;
}

// Chooses the newest state of the stream as `to`: the last turn's snapshot or the latest branch
// head, whichever is later. `from` stays empty for the settle to work out.
EngineResult<DiffRange> stream_range(const StreamLog& log, Fork fork, const std::string& root) {
  std::optional<std::pair<std::string, std::uint64_t>> ended;
  auto ends = log.ordered_of(KnownKind::turn_end);
  // Walks back from the end of the log order and stops at the first turn end with a snapshot, so a
  // last turn without one falls back to the turn before.
  for (auto it = ends.rbegin(); it != ends.rend() && !ended; ++it) {
    auto body = qv_log::decoded<qv_model::TurnEnd>(log, **it);
    if (body && body->snapshot_after) ended.emplace(std::move(*body->snapshot_after), time_of(**it));
  }
  auto head = engine::review::latest_head(log);
  std::string to;
  // A tie goes to the turn: with both at 5000 ms the snapshot is used, while a head at 6000 ms
  // beats it. `prefer_turn_head` is set only when the snapshot wins, so the fork matches the
  // chosen end.
  if (ended && (!head || head->second <= ended->second)) {
    to = std::move(ended->first);
    fork.prefer_turn_head = true;
  } else if (head) {
    to = head->first.head_tree;
  } else {
    return std::unexpected(EngineError::refused("no turn in this stream has finished yet"));
  }
  DiffRange range = DiffRange::between(root, "", std::move(to));
  range.settle = history::diff::SettleStream{std::move(fork), history::diff::started(log)};
  range.sources = history::diff::sources(log, std::nullopt);
  return range;
}

// Compares the version this author last reviewed with the current branch head. It is refused when
// there is no head, no review, no change since, or no record of the reviewed version.
EngineResult<DiffRange> since_review_range(const StreamLog& log, const std::string& author, const std::string& root) {
  auto latest = engine::review::latest_head(log);
  if (!latest) return std::unexpected(EngineError::refused("the branch has no commits of its own yet"));
  const qv_model::BranchHead& head = latest->first;
  std::optional<qv_model::Review> last;
  auto reviews = log.ordered_of(KnownKind::review);
  for (auto it = reviews.rbegin(); it != reviews.rend() && !last; ++it) {
    if ((*it)->header().author != author) continue;
    auto body = qv_log::decoded<qv_model::Review>(log, **it);
    // A "revoke" is not taken as a review; the walk goes on to the author's review before it.
    if (body && body->verdict != "revoke") last = std::move(*body);
  }
  if (!last) return std::unexpected(EngineError::refused("you have not reviewed this stream yet"));
  // Compares fingerprints and not commit ids, so a head with a new id but the same fingerprint
  // still counts as unchanged.
  if (last->fingerprint == head.fingerprint) return std::unexpected(EngineError::refused("nothing changed since your review"));
  std::optional<qv_model::BranchHead> reviewed;
  auto heads = log.ordered_of(KnownKind::branch_head);
  // The review names only a commit, but the replay needs trees, so the matching head record is
  // looked up. If that commit was recorded more than once, the last record is used.
  for (auto it = heads.rbegin(); it != heads.rend() && !reviewed; ++it) {
    auto body = qv_log::decoded<qv_model::BranchHead>(log, **it);
    if (body && body->head == last->head) reviewed = std::move(*body);
  }
  if (!reviewed) return std::unexpected(EngineError::refused("the version you reviewed is not recorded"));
  DiffRange range = DiffRange::between(root, reviewed->head_tree, head.head_tree);
  // The reviewed change, from its base tree to its head tree, is to be replayed onto the current
  // base tree, so that work which only arrived with the new base is not shown as new. `from` stays
  // the reviewed tree, which is what the diff falls back to when the replay conflicts.
  range.replay = history::diff::Reviewed{reviewed->base_tree, reviewed->head_tree, head.base_tree};
  // The ends of this range are trees, so the commits they belong to are recorded separately.
  range.from_commit = reviewed->head;
  range.to_commit = head.head;
  return range;
}

}  // namespace

namespace diff {

EngineResult<DiffRange> diff_range(Engine& engine, std::string_view stream, const DiffScope& scope) {
  auto root = diff_root(engine, stream);
  if (!root) return std::unexpected(root.error());
  return diff_range_in(engine, stream, scope, *root);
}

// An owned stream uses its own repository and is refused without one. For any other stream a local
// checkout of the same project stands in.
EngineResult<std::string> diff_root(Engine& engine, std::string_view stream) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  if (!owned(**found, engine.device(), engine.account())) return review_workspace(engine, stream);
  auto repo = engine.stream_repo(stream);
  if (!repo) return std::unexpected(repo.error());
  if (!*repo) return std::unexpected(EngineError::refused("the stream has no repository"));
  return std::move(**repo);
}

EngineResult<std::string> review_workspace(Engine& engine, std::string_view stream) {
  auto current = engine.meta(stream);
  if (!current) return std::unexpected(current.error());
  if (current->project) {
    // A failure to list the projects is not passed on; it ends in the same refusal as finding no
    // checkout.
    if (auto projects = engine.projects()) {
      for (const engine::project::ProjectView& project : *projects) {
        if (project.id != *current->project) continue;
        for (const engine::project::WorkspaceView& workspace : project.workspaces) {
          // Takes the first workspace that exists, in the order they are listed.
          if (workspace.exists) return workspace.path;
        }
      }
    }
  }
  return std::unexpected(EngineError::refused("open a checkout of this stream's project to see its changes"));
}

// Gathers what settling needs to find where the stream left its target: heads and snapshots from
// the turns, target and branch, and the base of the latest branch head. Fields without a recorded
// value keep their defaults.
EngineResult<Fork> fork_of(Engine& engine, std::string_view stream, const std::string& root) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& stream_log = **found;
  auto latest = engine::review::latest_head(stream_log);

  Fork fork;
  auto starts = stream_log.ordered_of(KnownKind::turn_start);
  // Takes the head of the last turn start that has one; starts without a head are passed over.
  for (auto it = starts.rbegin(); it != starts.rend() && !fork.turn_head; ++it) {
    auto body = qv_log::decoded<qv_model::TurnStart>(stream_log, **it);
    if (body && body->head) fork.turn_head = std::move(body->head);
  }
  if (fork.turn_head) {
    // Searches forward this time, for the first turn that began at that same head. If turns began
    // at heads A, B, B, the head is B and the base is the snapshot taken before the second turn,
    // so the work of both later turns lies after it.
    for (const Event* event : starts) {
      auto body = qv_log::decoded<qv_model::TurnStart>(stream_log, *event);
      if (body && body->head == fork.turn_head && body->snapshot_before) {
        fork.turn_base = std::move(body->snapshot_before);
        break;
      }
    }
  }
  if (owned(stream_log, engine.device(), engine.account())) {
    auto repo = engine.stream_repo(stream);
    if (!repo) return std::unexpected(repo.error());
    fork.own_checkout = *repo && **repo == root;
  }
  auto current = engine.meta(stream);
  if (!current) return std::unexpected(current.error());
  fork.target = current->target;
  // The target in the stream's meta comes first; the one recorded with the branch head only fills
  // a gap.
  if (!fork.target && latest) fork.target = latest->first.target;
  fork.branch = engine::track::branch_of(stream_log);
  if (latest) {
    fork.base = latest->first.base;
    fork.base_tree = latest->first.base_tree;
  }
  return fork;
}

// For callers that already have the root. Turn, stream and unrecorded branch scopes need a fork
// and leave settling for later; the others have both ends in the log.
EngineResult<DiffRange> diff_range_in(Engine& engine, std::string_view stream, const DiffScope& scope,
                                      const std::string& root) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& stream_log = **found;
  switch (scope.kind) {
    case DiffScope::Kind::Turn: {
      auto fork = fork_of(engine, stream, root);
      if (!fork) return std::unexpected(fork.error());
      return turn_range(stream_log, std::move(*fork), root, scope.turn);
    }
    case DiffScope::Kind::Stream: {
      auto fork = fork_of(engine, stream, root);
      if (!fork) return std::unexpected(fork.error());
      return stream_range(stream_log, std::move(*fork), root);
    }
    case DiffScope::Kind::Branch: {
      // A recorded head gives both trees at once, so no settle is set. Without one both ends stay
      // empty and the settle has to find them.
      if (auto latest = engine::review::latest_head(stream_log)) {
        DiffRange range = DiffRange::between(root, latest->first.base_tree, latest->first.head_tree);
        range.from_commit = latest->first.base;
        range.to_commit = latest->first.head;
        return range;
      }
      auto fork = fork_of(engine, stream, root);
      if (!fork) return std::unexpected(fork.error());
      DiffRange range = DiffRange::between(root, "", "");
      range.settle = history::diff::SettleBranch{std::move(*fork)};
      return range;
    }
    case DiffScope::Kind::SinceReview: return since_review_range(stream_log, engine.author(), root);
  }
  // Each case above returns, so this is reached only by a kind outside the enum's listed values.
  return std::unexpected(EngineError::refused("no such diff scope"));
}

}  // namespace diff

}  // namespace qv_client_core::history
