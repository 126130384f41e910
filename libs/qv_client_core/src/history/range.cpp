/*
 * Turns a requested diff range into two concrete git object names. DiffRange::settled opens the
 * repository and picks one of three settling functions by the kind stored in settle. They ask a
 * Fork where the work left its target, falling back through the points recorded for it, and a
 * fresh snapshot is taken when the live working tree is the end wanted. For a stream whose start
 * is known, settled also works out which files lay untracked before it began, so that they can be
 * left out.
 */
#include "qv_client_core/history/range.hpp"

#include <utility>

#include "qv_git/overlay.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::history::diff {

using qv_git::GitError;
using qv_git::Oid;
using qv_git::Repo;
using qv_git::Result;

namespace {

// The commit `revision` names, when it names one.
Result<std::optional<Oid>> commit_of(const Repo& repo, const std::optional<std::string>& revision) {
  if (!revision) return std::optional<Oid>();
  return repo.resolve_commit(*revision);
}

// The tip's fork point in the own checkout when there is a tip, else the recorded point.
Result<Oid> own_from(const Fork& fork, const Repo& repo) {
  auto tip = fork.tip_now(repo);
  if (!tip) return std::unexpected(tip.error());
  if (*tip) return fork.point(repo, **tip);
  return fork.recorded_point(repo);
}

// From the tip's fork point to the tip, when the branch has a tip.
Result<std::optional<std::pair<std::string, std::string>>> tip_range(const Fork& fork, const Repo& repo) {
  auto tip = fork.tip_now(repo);
  if (!tip) return std::unexpected(tip.error());
  if (!*tip) return std::nullopt;
  auto from = fork.point(repo, **tip);
  if (!from) return std::unexpected(from.error());
  return std::pair{from->text(), (*tip)->text()};
}

// With the own checkout on the stream's branch, the range runs from the fork point of HEAD to the
// working tree as it is now. On another branch it ends at the stream branch's tip, as the working
// tree then holds other work. Without an own checkout or a tip, the recorded fork point and
// range.to are used.
Result<std::pair<std::string, std::string>> settle_stream(const Fork& fork, const Repo& repo, const DiffRange& range) {
  if (fork.own_checkout) {
    auto on = repo.branch();
    if (!on) return std::unexpected(on.error());
    if (!fork.branch || *on == fork.branch) {
      auto head = repo.head();
      if (!head) return std::unexpected(head.error());
      // Before the first commit there is no HEAD to fork from, so the empty tree is the start and
      // the files in the snapshot show as added.
      auto base = *head ? fork.point(repo, **head) : repo.empty_tree();
      if (!base) return std::unexpected(base.error());
      auto snapshot = repo.snapshot(qv_git::SnapshotOptions{}, *head, "all changes");
      if (!snapshot) return std::unexpected(snapshot.error());
      auto to = worktree_end(repo, *snapshot, *head, range.to);
      if (!to) return std::unexpected(to.error());
      return std::pair{base->text(), std::move(*to)};
    }
    auto tip = tip_range(fork, repo);
    if (!tip) return std::unexpected(tip.error());
    if (*tip) return std::move(**tip);
  }
  auto from = fork.recorded_point(repo);
  if (!from) return std::unexpected(from.error());
  return std::pair{from->text(), range.to};
}

// Covers committed work, not the working tree. With no tip to use, both ends are the recorded
// point, which makes an empty diff and not an error.
Result<std::pair<std::string, std::string>> settle_branch(const Fork& fork, const Repo& repo) {
  if (fork.own_checkout) {
    auto tip = tip_range(fork, repo);
    if (!tip) return std::unexpected(tip.error());
    if (*tip) return std::move(**tip);
  }
  auto point = fork.recorded_point(repo);
  if (!point) return std::unexpected(point.error());
  return std::pair{point->text(), point->text()};
}

// Keeps the recorded snapshots if they resolve. An empty from, or in the own checkout one that is
// gone, is replaced by a fork point. Without an own checkout a from that is gone is an error, and
// so is a to that does not resolve.
Result<std::pair<std::string, std::string>> settle_turn(const SettleTurn& turn, const Repo& repo,
                                                        const DiffRange& range) {
  const Fork& fork = turn.fork;
  auto to = repo.resolve_commit(range.to);
  if (!to) return std::unexpected(to.error());
  if (!*to) return std::unexpected(GitError::message(std::string(kMissingTurnSnapshots)));

  bool head_missing = false;
  // A turn head that is empty, unknown or fails to resolve counts as gone and is not returned as
  // an error; even a from that exists is then passed over for the checkout's own fork point.
  if (fork.own_checkout && turn.turn_head) {
    auto head = turn.turn_head->empty() ? Result<std::optional<Oid>>() : repo.resolve_commit(*turn.turn_head);
    head_missing = turn.turn_head->empty() || !head || !*head;
  }
  auto fallback = [&]() -> Result<Oid> { return fork.own_checkout ? own_from(fork, repo) : fork.recorded_point(repo); };
  if (range.from.empty()) {
    auto from = fallback();
    if (!from) return std::unexpected(from.error());
    return std::pair{from->text(), range.to};
  }
  auto from = repo.resolve_commit(range.from);
  if (!from) return std::unexpected(from.error());
  if (*from && !head_missing) return std::pair{range.from, range.to};
  if (!fork.own_checkout) return std::unexpected(GitError::message(std::string(kMissingTurnSnapshots)));
  auto own = own_from(fork, repo);
  if (!own) return std::unexpected(own.error());
  return std::pair{own->text(), range.to};
}

}  // namespace

// Tries the target if it resolves, else the default target, and takes its merge base with head. A
// target that shares no history with head leads to the recorded base, not to the default target.
// Last comes head itself, and a range from there to head is empty.
Result<Oid> Fork::point(const Repo& repo, const Oid& head) const {
  std::optional<std::string> against;
  if (target) {
    auto named = repo.resolve_commit(*target);
    if (!named) return std::unexpected(named.error());
    if (*named) against = *target;
  }
  if (!against) {
    auto fallback = repo.default_target();
    if (!fallback) return std::unexpected(fallback.error());
    against = *fallback;
  }
  if (against) {
    auto merged = repo.merge_base(*against, head.text());
    if (!merged) return std::unexpected(merged.error());
    if (*merged) return **merged;
  }
  auto recorded = commit_of(repo, base);
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) return **recorded;
  return head;
}

// The order is a ranking: the turn head if preferred, then base, base_tree, the turn head, and
// turn_base. Through base_tree the result may be a tree id and not a commit, which suits a diff
// end but not a merge base.
Result<Oid> Fork::recorded_point(const Repo& repo) const {
  if (prefer_turn_head) {
    auto head = commit_of(repo, turn_head);
    if (!head) return std::unexpected(head.error());
    if (*head) return point(repo, **head);
  }
  auto recorded = commit_of(repo, base);
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) return **recorded;
  if (base_tree) {
    auto tree = repo.resolve(*base_tree + "^{tree}");
    if (!tree) return std::unexpected(tree.error());
    if (*tree) return **tree;
  }
  auto head = commit_of(repo, turn_head);
  if (!head) return std::unexpected(head.error());
  if (*head) return point(repo, **head);
  auto before = commit_of(repo, turn_base);
  if (!before) return std::unexpected(before.error());
  if (*before) return **before;
  return std::unexpected(GitError::message(std::string(kMissingForkPoint)));
}

Result<std::optional<Oid>> Fork::tip_now(const Repo& repo) const {
  if (!branch) return repo.head();
  auto on = repo.branch();
  if (!on) return std::unexpected(on.error());
  if (*on == branch) return repo.head();
  // The full ref name keeps a tag with the same name from being taken for the branch.
  return repo.resolve_commit("refs/heads/" + *branch);
}

// Prefers a name that already stands for the same content: the recorded end, then HEAD, then the
// new snapshot commit. If the recorded end differs but HEAD's tree equals the snapshot's, HEAD's
// id is returned, so a clean working tree keeps one end name across calls.
Result<std::string> worktree_end(const Repo& repo, const qv_git::Snapshot& snapshot, const std::optional<Oid>& head,
                                 const std::string& recorded) {
  auto holds = [&](const std::string& text) -> Result<bool> {
    if (text.empty()) return false;
    auto tree = repo.resolve(text + "^{tree}");
    if (!tree) return std::unexpected(tree.error());
    return *tree && **tree == snapshot.tree;
  };
  auto kept = holds(recorded);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) return recorded;
  if (head) {
    auto clean = holds(head->text());
    if (!clean) return std::unexpected(clean.error());
    if (*clean) return head->text();
  }
  return snapshot.commit.text();
}

DiffRange DiffRange::between(std::string root, std::string from, std::string to) {
  return DiffRange{.root = std::move(root), .from = std::move(from), .to = std::move(to)};
}

DiffRange DiffRange::rebased(std::string root, std::string from, std::string to, std::optional<std::string> old_base,
                             std::optional<std::string> new_base) {
  DiffRange range = between(std::move(root), std::move(from), std::move(to));
  // Equal or unknown bases leave replay unset: a1 and b2 give a replay from a1 to b2, a1 and a1
  // give none.
  if (old_base && new_base && *old_base != *new_base) range.replay = Rebased{std::move(*old_base), std::move(*new_base)};
  return range;
}

// The result does not carry settle over, since its two ends are already concrete.
Result<DiffRange> DiffRange::settled() const {
  if (!settle) return *this;
  auto repo = Repo::open(root);
  if (!repo) return std::unexpected(repo.error());
  auto ends = std::visit(
      [&](const auto& how) -> Result<std::pair<std::string, std::string>> {
        using How = std::decay_t<decltype(how)>;
        if constexpr (std::is_same_v<How, SettleStream>) {
          return settle_stream(how.fork, *repo, *this);
        } else if constexpr (std::is_same_v<How, SettleBranch>) {
          return settle_branch(how.fork, *repo);
        } else {
          return settle_turn(how, *repo, *this);
        }
      },
      *settle);
  if (!ends) return std::unexpected(ends.error());
  DiffRange out{.root = root, .from = std::move(ends->first), .to = std::move(ends->second), .sources = sources};
  // The replay belongs to the recorded start, so it is dropped when settling moved that start.
  if (out.from == from) out.replay = replay;
  const auto* stream = std::get_if<SettleStream>(&*settle);
  if (stream && stream->started) {
    // What the checkout's branch holds now takes a file in; elsewhere what the latest turn began on.
    std::optional<std::string> head = stream->fork.turn_head;
    if (stream->fork.own_checkout) {
      if (auto tip = stream->fork.tip_now(*repo); tip && *tip) head = (*tip)->text();
    }
    // Without them the view shows every file, as it did before they were known.
    if (auto before = untracked_before(*repo, *stream->started, sources, head)) out.left_out = std::move(*before);
  }
  return out;
}

// Takes the earliest turn start that has both a snapshot and a head; starts lacking either are
// skipped, as untracked_before needs the pair.
std::optional<Started> started(const qv_log::StreamLog& log) {
  for (const qv_model::Event* event : log.ordered_of(qv_model::KnownKind::turn_start)) {
    auto start = qv_log::decoded<qv_model::TurnStart>(log, *event);
    if (start && start->snapshot_before && start->head) return Started{*start->snapshot_before, *start->head};
  }
  return std::nullopt;
}

// Files in the starting snapshot but not in the starting head were untracked then. Those in
// sources or held by head now are taken out. With a, b and c added in the snapshot, a in sources
// and b committed since, the result is c.
Result<std::set<std::string>> untracked_before(const Repo& repo, const Started& started,
                                               const std::map<std::string, std::string>& sources,
                                               const std::optional<std::string>& head) {
  auto head_tree = repo.tree_of(started.head);
  if (!head_tree) return std::unexpected(head_tree.error());
  auto snapshot_tree = repo.tree_of(started.snapshot);
  if (!snapshot_tree) return std::unexpected(snapshot_tree.error());
  auto changes = repo.snapshot_changes(*head_tree, *snapshot_tree);
  if (!changes) return std::unexpected(changes.error());
  std::vector<std::string> added;
  for (const qv_git::Change& change : *changes) {
    if (change.status == qv_git::Change::Status::Added && !sources.contains(change.path)) added.push_back(change.path);
  }
  std::set<std::string> before(added.begin(), added.end());
  if (!head || added.empty()) return before;
  auto held = repo.entries_at(*head, added);
  if (!held) return std::unexpected(held.error());
  for (const auto& [path, entry] : *held) before.erase(path);
  return before;
}

std::map<std::string, std::string> sources(const qv_log::StreamLog& log, const std::optional<std::string>& turn) {
  std::map<std::string, std::string> found;
  for (const qv_model::Event* event : log.ordered_of(qv_model::KnownKind::file_change)) {
    auto change = qv_log::decoded<qv_model::FileChange>(log, *event);
    if (!change) continue;
    // With a turn given, a change that carries no turn id is skipped too, since an empty optional
    // differs from a set one.
    if (turn && change->turn_id != turn) continue;
    // Log order makes the latest change decide the source of a path.
    found.insert_or_assign(change->path, change->source);
  }
  return found;
}

}  // namespace qv_client_core::history::diff
