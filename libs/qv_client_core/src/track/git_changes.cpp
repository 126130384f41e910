/*
 * Carries one git change out on a workspace's checkout and reports it in a form an undo can start
 * from. The change's ids are judged first; then the checkout is held, its head and submodule
 * pointers are noted, the work for the kind is done, the submodules follow, and the head is read
 * again. Rewording and folding also record the replaced commits on the streams that made them,
 * which needs the old commits read before git replaces them. Undoing goes by what the record
 * holds: discarded files to restore, or a branch to move back with or without the files.
 */
#include "qv_client_core/track/git_changes.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "qv_client_core/history/identity.hpp"
#include "qv_client_core/track/submodules.hpp"
#include "qv_client_core/track/checkout_status.hpp"
#include "qv_client_core/track/git_work.hpp"
#include "qv_git/rework.hpp"
#include "qv_git/submodules.hpp"
#include "qv_git/tree.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track::workspace {
namespace {

namespace fs = std::filesystem;
namespace rework = qv_git::rework;
using qv_git::Repo;

template <class T>
EngineResult<T> git_failed(const qv_git::GitError& error) {
  // T names the caller's return type alone; it cannot be deduced from the error, so each call
  // spells it out.
  return std::unexpected(EngineError::git(error));
}

// Judges the form of the text and does not look the object up, so a well-formed id of no commit
// passes here and fails later in git.
std::optional<EngineError> not_an_id(const std::string& text) {
  if (auto id = qv_git::Oid::parse(text); !id) return EngineError::git(id.error());
  return std::nullopt;
}

// An absent id is no fault; callers that need one test for it themselves.
std::optional<EngineError> not_an_id(const std::optional<std::string>& text) {
  return text ? not_an_id(*text) : std::nullopt;
}

// Reads `count` commits back from `id`, newest first, and joins each to what the streams know of
// it.
EngineResult<std::vector<CommitView>> commits_from(qv_model::Locked<Engine>& engine, const Repo& repo, std::string_view id,
                                                   std::uint64_t count) {
  auto log = repo.log(id, count);
  if (!log) return git_failed<std::vector<CommitView>>(log.error());
  return track::git::linked(engine, repo, *log);
}

// One rewrite of the two folded commits (oldest first) into `made`, recorded once
// on every stream that made either, in the order of their ids.
EngineResult<void> record_fold(qv_model::Locked<Engine>& engine, const Repo& repo, const std::vector<CommitView>& views,
                               const std::string& made, track::git::Run& run) {
  auto streams = track::git::rewritten_streams(engine, repo, views);
  if (!streams) return std::unexpected(streams.error());
  // When no stream made either commit there is nothing to record, and the new commit is not read
  // at all.
  if (streams->empty()) return {};
  auto read = track::git::made_commit(repo, made);
  if (!read) return std::unexpected(read.error());
  qv_model::Rewrite rewrite{.new_ = made, .subject = read->subject, .cause = "squash", .identity = read->identity};
  // The views run newest first, so they are walked backwards: views of B and its parent A give old
  // = A, B.
  for (auto view = views.rbegin(); view != views.rend(); ++view) rewrite.old.push_back(view->sha);
  auto locked = engine.lock();
  // The time is read once, so that all the streams' records of this fold share it, while each gets
  // a transaction id of its own.
  const std::uint64_t now = run.now();
  for (const auto& stream : *streams) {
    if (auto recorded = locked->record(stream, rewrite, TxnId::new_(), now); !recorded) {
      // The first failure ends the loop, leaving the streams after it without the record.
      return std::unexpected(recorded.error());
    }
  }
  return {};
}

EngineResult<void> reword(qv_model::Locked<Engine>& engine, const Repo& repo, const change::Reword& reword,
                          track::git::Run& run) {
  // The suffix makes git peel a tag down to its commit, and an object that is no commit resolves
  // to nothing.
  auto id = repo.resolve(reword.commit + "^{commit}");
  if (!id) return git_failed<void>(id.error());
  // Two different failures: the error above means git could not answer, an empty result means it
  // found no such commit.
  if (!*id) return std::unexpected(EngineError::git("no commit " + reword.commit));
  // Taken before the reword, while the old commit is still the one in the branch.
  auto views = commits_from(engine, repo, (*id)->text(), 1);
  if (!views) return std::unexpected(views.error());
  auto done = rework::reword(repo, reword.commit, reword.message);
  if (!done) return git_failed<void>(done.error());
  // A reword is recorded as an "amend": one old commit replaced by one new one.
  return track::git::record_rewrite(engine, repo, *views, (*id)->text(), *done->commit, "amend", run);
}

EngineResult<void> fold(qv_model::Locked<Engine>& engine, const Repo& repo, const change::Fold& fold, track::git::Run& run) {
  // Two commits are read, the folded one and the one before it, since the fold replaces both with
  // a single commit.
  auto views = commits_from(engine, repo, fold.commit, 2);
  if (!views) return std::unexpected(views.error());
  auto done = rework::fold_into_parent(repo, fold.commit);
  if (!done) return git_failed<void>(done.error());
  return record_fold(engine, repo, *views, *done->commit, run);
}

}  // namespace

// Looks at the request alone, with no repository, so git_change can refuse before it holds the
// checkout. An empty result means there is nothing to object to.
std::optional<EngineError> refusal(const GitChange& change) {
  return std::visit(
      [](const auto& kind) -> std::optional<EngineError> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, change::CherryPick>) {
          // The first bad id is reported and the rest are not looked at; an empty list passes.
          for (const auto& commit : kind.commits) {
            if (auto refused = not_an_id(commit)) return refused;
          }
          return std::nullopt;
        } else if constexpr (std::is_same_v<K, change::Unstash> || std::is_same_v<K, change::DropStash>) {
          return not_an_id(kind.id);
        } else if constexpr (std::is_same_v<K, change::Undo>) {
          // The loop goes over pointers to avoid copying the texts. An id left out of the record
          // passes, because which ones are needed depends on the way of undoing.
          for (const auto* id : {&kind.done.head, &kind.done.was, &kind.done.restore}) {
            if (auto refused = not_an_id(*id)) return refused;
          }
          // The next test takes any kind with a member called `commit`, so a kind added later with
          // that member has its id checked without a change here.
          return std::nullopt;
        } else if constexpr (requires { kind.commit; }) {
          if (auto refused = not_an_id(kind.commit)) return refused;
          if constexpr (std::is_same_v<K, change::Reword>) {
            // JSON can carry a NUL as an escape and std::string keeps it, so the whole length is
            // searched instead of stopping at the first NUL.
            if (kind.message.find('\0') != std::string::npos) {
              return EngineError::git("a commit message cannot hold a NUL byte");
            }
          }
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      change.kind);
}

// Does the kinds that need neither the engine nor an entry in the outcome besides conflicts. The
// list holds the paths left in conflict, so a change that stopped on conflicts comes back as a
// success with a filled list.
qv_git::Result<std::vector<std::string>> repo_change(const Repo& repo, const GitChange& change) {
  using Paths = qv_git::Result<std::vector<std::string>>;
  // Turns a result without a value into an empty list of conflicts, keeping the error if there is
  // one.
  auto none = [](qv_git::Result<void> done) -> Paths {
    if (!done) return std::unexpected(done.error());
    return std::vector<std::string>();
  };
  return std::visit(
      [&](const auto& kind) -> Paths {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, change::Revert>) {
          return rework::revert(repo, kind.commit);
        } else if constexpr (std::is_same_v<K, change::CherryPick>) {
          return rework::cherry_pick(repo, kind.commits);
        } else if constexpr (std::is_same_v<K, change::Merge>) {
          return rework::merge_branch(repo, kind.branch);
        } else if constexpr (std::is_same_v<K, change::Rebase>) {
          return rework::rebase_stopping(repo, kind.onto);
        } else if constexpr (std::is_same_v<K, change::Drop>) {
          auto dropped = rework::drop_commit(repo, kind.commit);
          if (!dropped) return std::unexpected(dropped.error());
          return std::vector<std::string>();
        } else if constexpr (std::is_same_v<K, change::Stash>) {
          auto stashed = rework::stash(repo, kind.paths);
          if (!stashed) return std::unexpected(stashed.error());
          return std::vector<std::string>();
        } else if constexpr (std::is_same_v<K, change::Unstash>) {
          return rework::unstash(repo, kind.id, kind.keep);
        } else if constexpr (std::is_same_v<K, change::DropStash>) {
          return none(rework::drop_stash(repo, kind.id));
        } else if constexpr (std::is_same_v<K, change::TakeSide>) {
          return none(rework::take_side(repo, kind.path, kind.mine));
        } else if constexpr (std::is_same_v<K, change::Skip>) {
          auto skipped = repo.skip_operation();
          if (!skipped) return std::unexpected(skipped.error());
          return std::vector<std::string>();
        } else if constexpr (std::is_same_v<K, change::FinishConflicts>) {
          return none(rework::finish_conflicts(repo));
        } else {
          // Rewording, folding, copying to a branch, discarding and undoing end here and do
          // nothing: git_change handles those five itself.
          return std::vector<std::string>();
        }
      },
      change.kind);
}

// Finds the repository whose top folder is exactly `root`: the checkout or a submodule at any
// depth. For a checkout at /w and a root of /w/libs/a/deps/b, the first turn opens libs/a, the
// second opens deps/b inside it, and that one is returned.
EngineResult<Repo> repository_at(const Repo& repo, std::string_view root) {
  auto refused = [&] {
    // An empty root would leave a gap where the folder's name goes.
    const std::string named = root.empty() ? "the root is empty, so it" : std::string(root);
    return std::unexpected(EngineError::git(named + " is neither this checkout nor one of its submodules"));
  };
  std::error_code error;
  // canonical() resolves links and needs the folder to exist, so a missing root is refused here.
  // Both sides are made canonical, or a linked checkout would not compare equal to itself.
  const fs::path wanted = fs::canonical(fs::path(std::string(root)), error);
  if (error) return refused();
  const fs::path top = fs::canonical(repo.root(), error);
  if (error) return refused();
  if (wanted == top) return repo;
  const fs::path inside = wanted.lexically_relative(top);
  // A path outside the checkout starts with "..": /x seen from /w is "../x". The empty test comes
  // first because begin() of an empty path has nothing to read.
  if (inside.empty() || *inside.begin() == "..") return refused();
  // Down through the submodules the index of each repository records.
  Repo at = repo;
  // generic_string writes forward slashes on every platform, as git's index does.
  std::string rest = inside.generic_string();
  while (!rest.empty()) {
    auto links = at.gitlinks();
    if (!links) return git_failed<Repo>(links.error());
    const qv_git::tree::TreeLink* next = nullptr;
    for (const auto& link : *links) {
      // The added slash keeps whole names apart: libs/a matches libs/a/deps but not libs/ab.
      if (rest == link.path || rest.starts_with(link.path + "/")) next = &link;
    }
    // A plain folder ends here too: for libs/a/src, the rest after libs/a is "src", which no link
    // names.
    if (!next) return refused();
    auto sub = qv_git::submodules::open_submodule(at, next->path);
    if (!sub) return refused();
    // With rest "libs/a/deps/b" and link "libs/a", substr(7) skips the name and its slash and
    // leaves "deps/b". Equal lengths leave nothing, which ends the loop.
    rest = rest.size() == next->path.size() ? std::string() : rest.substr(next->path.size() + 1);
    at = std::move(*sub);
  }
  return at;
}

namespace {

// A submodule that the undone change carried along on its branch goes back on
// that branch, by the same rule as the checkout's own. Left to follow, it would
// sit at the older commit on no branch, while its branch kept the newer one.
void put_submodule_branches_back(const Repo& repo, std::string_view head, std::string_view was) {
  // `head` is the commit the checkout has just left and `was` the one it went back to; each link
  // returned carries the commit recorded at `was`.
  auto moved = repo.moved_gitlinks(head, was);
  // The checkout itself is already undone at this point, so a failure here or in the loop skips
  // the submodule and is not reported.
  if (!moved) return;
  for (const qv_git::tree::TreeLink& link : *moved) {
    auto then = repo.gitlink_at(head, link.path);
    if (!then || !*then) continue;
    auto sub = qv_git::submodules::open_submodule(repo, link.path);
    if (!sub) continue;
    auto branch = sub->branch();
    auto at = sub->head();
    // Moved back only if it is on a branch and its HEAD is still the commit recorded at `head`.
    // One that has moved on since keeps its place.
    if (!branch || !*branch || !at || !*at || (*at)->text() != (*then)->text()) continue;
    (void)rework::undo_moving_files(*sub, (*then)->text(), link.commit.text());
  }
}

}  // namespace

EngineResult<void> undo_change(const Repo& repo, std::string_view, const GitUndo& undo) {
  // Tested before the ids, because the outcome of a discard carries head and was as well as the
  // saved files.
  if (undo.restore) {
    // The files go back into the repository they were discarded from, which may be a submodule;
    // without a root it is the checkout.
    auto at = undo.root ? repository_at(repo, *undo.root) : EngineResult<Repo>(repo);
    if (!at) return std::unexpected(at.error());
    if (auto restored = rework::restore_discarded(*at, *undo.restore); !restored) {
      return git_failed<void>(restored.error());
    }
    return {};
  }
  // Either id is absent when the branch had no commit at that moment, and then there is no move to
  // reverse.
  if (!undo.head || !undo.was) return std::unexpected(EngineError::git("there is nothing to undo"));
  // Set for a reword and a fold, which change commits but not the files, so the files are left as
  // they stand.
  if (undo.keeps_files) {
    if (auto undone = repo.undo_keeping_files(*undo.head, *undo.was); !undone) return git_failed<void>(undone.error());
    return {};
  }
  if (auto undone = rework::undo_moving_files(repo, *undo.head, *undo.was); !undone) {
    return git_failed<void>(undone.error());
  }
  put_submodule_branches_back(repo, *undo.head, *undo.was);
  return {};
}

EngineResult<GitDone> git_change(qv_model::Locked<Engine>& engine, std::string_view workspace, const GitChange& change,
                                 track::git::Run& run) {
  // Comes before the checkout is held and before git_ran is set, so a refused change leaves no
  // trace.
  if (auto refused = refusal(change)) return std::unexpected(*refused);
  // Held until the rewrites are recorded, so that the watcher never records them first.
  auto held = track::git::hold_checkout(engine, workspace);
  if (!held) return std::unexpected(held.error());
  const Repo* repo = &held->repo;
  run.git_ran = true;
  auto was = repo->head();
  if (!was) return git_failed<GitDone>(was.error());
  GitDone done;
  if (*was) done.was = (*was)->text();
  // Has to be read before the change, as the submodules are later compared with it.
  const track::submodules::Pointers before = track::submodules::pointers(*repo);

  auto carried = std::visit(
      [&](const auto& kind) -> EngineResult<void> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, change::Reword>) {
          // Tells a later undo to leave the files alone.
          done.keeps_files = true;
          return reword(engine, *repo, kind, run);
        } else if constexpr (std::is_same_v<K, change::Fold>) {
          done.keeps_files = true;
          return fold(engine, *repo, kind, run);
        } else if constexpr (std::is_same_v<K, change::CopyToBranch>) {
          auto made = rework::copy_to_branch(*repo, kind.commit, kind.branch, kind.from);
          if (!made) return git_failed<void>(made.error());
          // The copy lands on another branch, so the new commit's id is reported separately from
          // the checkout's head.
          done.made = *made;
          return {};
        } else if constexpr (std::is_same_v<K, change::Discard>) {
          auto at = repository_at(*repo, kind.root);
          if (!at) return std::unexpected(at.error());
          auto kept = rework::discard(*at, kind.paths);
          if (!kept) return git_failed<void>(kept.error());
          done.restore = *kept;
          // Kept beside the saved files, so that undo_change can find the same repository again.
          done.root = kind.root;
          return {};
        } else if constexpr (std::is_same_v<K, change::Undo>) {
          return undo_change(*repo, workspace, kind.done);
        } else {
          auto conflicts = repo_change(*repo, change);
          if (!conflicts) return git_failed<void>(conflicts.error());
          done.conflicts = std::move(*conflicts);
          return {};
        }
      },
      change.kind);
  // On failure the error goes back at once, and the submodules are not moved to follow.
  if (!carried) return std::unexpected(carried.error());
  (void)track::submodules::follow(*repo, before, "");
  // Read again after the work. A change that moves no branch, such as a stash, gives the same id
  // in head and was.
  auto head = repo->head();
  if (!head) return git_failed<GitDone>(head.error());
  if (*head) done.head = (*head)->text();
  return done;
}

}  // namespace qv_client_core::track::workspace
