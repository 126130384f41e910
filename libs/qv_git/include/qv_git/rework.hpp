#pragma once
// What a stopped rebase, merge, cherry-pick or revert leaves to resolve, and the
// rework of the checked-out branch's history.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_git/log.hpp"
#include "qv_git/repo.hpp"

namespace qv_git::rework {

// One unmerged entry of the status.
struct ConflictFile {
  std::string path;
  std::string state;            // the two letters of the unmerged entry, such as "UU"
  std::uint32_t conflicts = 0;  // conflict blocks still in the file; 0 when `conflict_blocks` cannot count them
  // Both sides changed or added the file, and it was counted and holds no conflict
  // block: it can be staged as it is.
  bool resolved = false;
  friend bool operator==(const ConflictFile&, const ConflictFile&) = default;
};

// Reworking the history of the checked-out branch: what git left half done, the
// operations that may stop on conflicts, predictions and copies of commits,
// rewrites of the branch's own commits, discards and stashes. Each is a free
// function on the repository so that the driver's own header stays as it is.

// A rebase, merge, cherry-pick or revert that git stopped in the middle of.
struct Operation {
  std::string kind;                    // "merge", "rebase", "cherry-pick" or "revert"
  std::optional<std::string> branch;   // the branch it works on
  std::optional<std::string> other;    // what it works against, as a short name
  std::optional<std::pair<std::string, std::string>> commit;  // (id, subject) being applied
  std::uint32_t step = 0;              // of a rebase; 0 when git does not record it
  std::uint32_t steps = 0;
  std::vector<std::pair<std::string, std::string>> pending;   // (id, subject) still to come
  std::optional<std::string> start;    // where the branch stood before it began
  friend bool operator==(const Operation&, const Operation&) = default;
};

// The full path of `name` inside the git folder.
Result<std::filesystem::path> git_file(const Repo& repo, std::string_view name);
// The trimmed text of that file; none when it cannot be read as UTF-8 text.
std::optional<std::string> read_git_file(const Repo& repo, std::string_view name);
// A branch that points at `commit` (local first), else its first seven characters.
std::string short_name(const Repo& repo, std::string_view commit);
Result<std::optional<Operation>> operation_state(const Repo& repo);
// The (id, rest) entries of a rebase or sequencer step list.
std::vector<std::pair<std::string, std::string>> step_list(std::string_view text);

// Conflicts and the operations that may stop on them. A stopping run gives the
// paths git left in conflict, empty when it went through.
std::optional<std::uint32_t> conflict_blocks(const Repo& repo, std::string_view path);
// Resolves `path` as one side has it; `mine` is the checked-out branch's side.
Result<void> take_side(const Repo& repo, std::string_view path, bool mine);
// Marks every conflict as resolved once no file holds a block any more.
Result<void> finish_conflicts(const Repo& repo);
Result<std::vector<std::string>> stopping(const Repo& repo, std::vector<std::string> args);
Result<std::vector<std::string>> revert(const Repo& repo, std::string_view commit);
Result<std::vector<std::string>> cherry_pick(const Repo& repo, const std::vector<std::string>& commits);
Result<std::vector<std::string>> merge_branch(const Repo& repo, std::string_view branch);
Result<std::vector<std::string>> rebase_stopping(const Repo& repo, std::string_view onto);

// Predictions, which touch neither the index nor the work tree, and copies.
// The paths that would conflict if `commit` were picked onto `onto`; empty when git cannot tell.
std::vector<std::string> pick_clashes(const Repo& repo, std::string_view commit, std::string_view onto);
Result<std::vector<std::string>> merge_clashes(const Repo& repo, std::string_view a, std::string_view b);
// The commits of `branch` whose change HEAD does not hold yet, merges left out.
Result<std::vector<ops::CommitInfo>> commits_only_in(const Repo& repo, std::string_view branch, std::uint64_t limit);
std::vector<std::string> held_by(const Repo& repo, std::string_view holder, const std::vector<std::string>& ids);
// `held_by` for ids that `tip` reaches, in one git run however many they are;
// none when git cannot tell.
std::vector<std::string> held_of_tip(const Repo& repo, std::string_view holder, std::string_view tip,
                                     const std::vector<std::string>& ids);
// Copies `commit` onto `branch`, or onto a new branch made at `from`; gives the branch's new head.
Result<std::string> copy_to_branch(const Repo& repo, std::string_view commit, std::string_view branch,
                                   const std::optional<std::string>& from);

// A rewrite of the checked-out branch, kept to undo it.
struct Rewritten {
  std::string head;                   // the branch's new head
  std::string was;                    // its head before
  std::optional<std::string> commit;  // the new commit in the rewritten one's place
  friend bool operator==(const Rewritten&, const Rewritten&) = default;
};

// (the commit, HEAD) when the commit may be rewritten.
Result<std::pair<Oid, Oid>> rewritable(const Repo& repo, std::string_view commit);
// The new tip once the commits after `base` up to `head` are replayed onto `onto`.
Result<std::string> replayed_tip(const Repo& repo, std::string_view base, std::string_view head,
                                 std::string_view onto);
Result<void> move_keeping_changes(const Repo& repo, std::string_view commit);
Result<Rewritten> drop_commit(const Repo& repo, std::string_view commit);
Result<Rewritten> reword(const Repo& repo, std::string_view commit, std::string_view message);
Result<Rewritten> fold_into_parent(const Repo& repo, std::string_view commit);
// Whether HEAD's reflog holds `commit`, or `commit` is an ancestor of `head`.
Result<bool> been_at(const Repo& repo, const Oid& commit, std::string_view head);
// Refuses to take the branch from `head` back to `was` where its upstream holds
// `head`: the remote keeps the commit, and the branch would have to be forced
// over it. Going back along the upstream's own history with nothing kept, as
// after a pull, only leaves the branch behind, and is let through.
Result<void> leaves_upstream_whole(const Repo& repo, const Oid& head, const Oid& was, bool keeps_files);
// `was` when a branch at `head` may go back to it: HEAD is still at `head`, `was`
// is a commit HEAD has been at here or one that `head` builds on, and the upstream
// is left whole.
Result<Oid> may_go_back(const Repo& repo, std::string_view head, std::string_view was);
Result<void> undo_moving_files(const Repo& repo, std::string_view head, std::string_view was);
// Whether `commit` was once the head of `branch` here, by its last 500 reflog entries.
bool rewritten_here(const Repo& repo, std::string_view branch, std::string_view commit);

// One entry of git's stash list.
struct Stash {
  std::string id;                     // the stash commit
  std::optional<std::string> branch;
  std::uint64_t time_ms = 0;          // its committer time
  std::string message;                // empty for git's own "WIP on" entries
  friend bool operator==(const Stash&, const Stash&) = default;
};

// The message of the stash commits that hold discarded changes.
inline constexpr std::string_view kDiscarded = "Quorvell: discarded";

// (added, deleted) lines by path from HEAD to the work tree; binary files have none.
Result<std::map<std::string, std::pair<std::uint32_t, std::uint32_t>>> change_counts(const Repo& repo);
// Throws the changes of `paths` away into a stash commit that is off the stash
// list at once; gives its id, which brings them back, none when nothing changed.
// A path that is not one of the checkout's files (no plain relative path, one
// behind a symbolic link, one naming nothing here) is refused, here and in
// `stash`, before anything is set aside.
Result<std::optional<std::string>> discard(const Repo& repo, const std::vector<std::string>& paths);
Result<void> restore_discarded(const Repo& repo, std::string_view id);
// Sets the changes of `paths` (all changes without a list) aside; true when an entry was made.
Result<bool> stash(const Repo& repo, const std::optional<std::vector<std::string>>& paths);
Result<std::vector<Stash>> stashes(const Repo& repo);
// The entries of a `git stash list --format=%H%x1f%ct%x1f%gs` output.
std::vector<Stash> read_stashes(std::string_view listing);
Result<std::string> stash_name(const Repo& repo, std::string_view id);
// Brings a stash back, kept on the list with `keep`; gives the paths left in conflict.
Result<std::vector<std::string>> unstash(const Repo& repo, std::string_view id, bool keep);
Result<void> drop_stash(const Repo& repo, std::string_view id);

}  // namespace qv_git::rework
