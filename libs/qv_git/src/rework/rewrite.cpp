// Rewriting commits of the checked-out branch: the new history is written as
// objects first, and only the last step moves the branch.

#include <unistd.h>

#include <filesystem>
#include <ranges>
#include <string>
#include <vector>

#include "git_run.hpp"
#include "qv_git/replay.hpp"
#include "qv_git/rework.hpp"
#include "rework_run.hpp"

namespace qv_git::rework {
namespace {

GitError merges_from_there() { return GitError::message("the branch has merge commits from there on"); }

// Moves the branch with "reset --soft", which leaves the index and work tree as they are.
Result<void> move_softly(const Repo& repo, std::string_view tip) {
  // reword and fold_into_parent end here. Their new tip has the same tree as the old one, so the
  // index and work tree still fit it, staged changes included.
  auto moved = repo.output(repo.command({"reset", "--soft", "-q", std::string(tip)}));
  if (!moved) return std::unexpected(moved.error());
  return {};
}

// Tells from git's message that local files made it refuse. keep_moving then has nothing to take
// back, and move_keeping_changes turns the error into advice for the author.
bool in_the_way(const GitError& error) {
  const auto& said = error.stderr_text();
  return said.find("overwritten") != std::string::npos || said.find("Cannot") != std::string::npos;
}

}  // namespace

Result<void> keep_moving(const Repo& repo, std::string_view commit, const std::optional<Oid>& head) {
  // Empty on a branch without commits; then there is no place to go back to, and a failure is
  // passed on as it is.
  auto before = head ? Result<std::optional<Oid>>(head) : repo.resolve("HEAD");
  if (!before) return std::unexpected(before.error());
  // git resets the index to the commit too, so what the author had staged is
  // kept aside until the branch has moved.
  auto index = git_file(repo, "index");
  if (!index) return std::unexpected(index.error());
  // The copy lies beside the index, so the later rename stays within one file system, and the
  // process id in its name keeps two processes from sharing it.
  std::filesystem::path kept = *index;
  kept += ".quorvell-keep-" + std::to_string(::getpid());
  std::error_code copy_error;
  // A failed copy, as when there is no index yet, does not stop the move; it just means that there
  // is nothing to put back.
  const bool has_index = std::filesystem::copy_file(*index, kept, std::filesystem::copy_options::overwrite_existing,
                                                    copy_error);
  auto moved = repo.output(repo.command({"reset", "--keep", "-q", std::string(commit)}));
  // Four outcomes need no way back: the move worked, the error is of another kind than Failed,
  // local changes made git refuse, or there was no commit before. The copy is dropped in each of
  // them.
  if (moved || moved.error().kind() != GitError::Kind::Failed || in_the_way(moved.error()) || !*before) {
    std::filesystem::remove(kept, copy_error);
    if (moved) return {};
    return std::unexpected(moved.error());
  }
  auto target = repo.resolve(std::string(commit) + "^{commit}");
  auto after = repo.resolve("HEAD");
  // The way back is taken when HEAD provably stayed where it was and the target is a different
  // commit. If HEAD did move, or either lookup fails, the work tree is left alone.
  if (target && *target && after && *after == *before && **target != **before) {
    // The reverse two-way merge takes the work tree back, local changes still
    // kept; then the index is the author's again.
    auto back = repo.output(repo.command({"read-tree", "-m", "-u", (*target)->text(), (*before)->text()}));
    // This has to follow read-tree, which writes the index itself and would overwrite a copy put
    // back earlier. If read-tree failed, the index stays as git left it.
    if (back && has_index) std::filesystem::rename(kept, *index, copy_error);
  }
  // After the rename the copy no longer exists, and removing a missing file is no error. The
  // caller gets the failure of the first move even when the way back worked.
  std::filesystem::remove(kept, copy_error);
  return std::unexpected(moved.error());
}

// The checks that dropping, rewording and folding share. The pair is the commit and HEAD as ids,
// so the callers go on with exactly what was checked and not with names that could move meanwhile.
Result<std::pair<Oid, Oid>> rewritable(const Repo& repo, std::string_view commit) {
  auto head = repo.resolve("HEAD");
  if (!head) return std::unexpected(head.error());
  if (!*head) return std::unexpected(GitError::message("there are no commits yet"));
  auto target = repo.resolve(std::string(commit) + "^{commit}");
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::unexpected(GitError::message("no commit " + std::string(commit)));
  auto current = repo.operation();
  if (!current) return std::unexpected(current.error());
  if (*current) return std::unexpected(GitError::message("finish or abort what is in progress first"));
  auto on_branch = repo.is_ancestor((*target)->text(), (*head)->text());
  if (!on_branch) return std::unexpected(on_branch.error());
  if (!*on_branch) return std::unexpected(GitError::message("the commit is not on this branch"));
  // A second parent exists for a merge alone. The commit needs this test of its own because the
  // range below starts after it.
  auto second = repo.resolve((*target)->text() + "^2");
  if (!second) return std::unexpected(second.error());
  if (*second) return std::unexpected(merges_from_there());
  auto merges = repo.has_merges((*target)->text() + ".." + (*head)->text());
  if (!merges) return std::unexpected(merges.error());
  if (*merges) return std::unexpected(merges_from_there());
  return std::pair{**target, **head};
}

Result<std::string> replayed_tip(const Repo& repo, std::string_view base, std::string_view head,
                                 std::string_view onto) {
  // With A, B, C and B renewed as B2, the base is B, the head C and `onto` B2, so C is replayed
  // onto B2. When the renewed commit was the last one, base and head are equal and `onto` is the
  // tip already.
  if (base == head) return std::string(onto);
  auto replayed = replay::replay_commits(repo, base, head, onto);
  if (!replayed) return std::unexpected(replayed.error());
  if (auto* done = std::get_if<replay::Done>(&*replayed)) return done->tip.text();
  const auto& conflict = std::get<replay::Conflict>(*replayed);
  return std::unexpected(GitError::message("\u201c" + subject_of(repo, conflict.stopped_at) +
                                           "\u201d builds on it: they conflict in " + joined(conflict.paths)));
}

Result<void> move_keeping_changes(const Repo& repo, std::string_view commit) {
  auto moved = keep_moving(repo, commit);
  // Changes the wording of one failure, the one the author can clear; others pass through as they
  // are.
  if (!moved && moved.error().kind() == GitError::Kind::Failed && in_the_way(moved.error())) {
    return std::unexpected(GitError::message("uncommitted changes are in the way: commit or set them aside first"));
  }
  return moved;
}

Result<Rewritten> drop_commit(const Repo& repo, std::string_view commit) {
  auto checked = rewritable(repo, commit);
  if (!checked) return std::unexpected(checked.error());
  const auto& [target, head] = *checked;
  auto parent = repo.resolve(target.text() + "^");
  if (!parent) return std::unexpected(parent.error());
  // The commits after it would have no parent to be replayed onto.
  if (!*parent) return std::unexpected(GitError::message("the first commit cannot be dropped"));
  // With A, B, C, dropping B replays C onto A. The content changes with it, so the move below has
  // to take the work tree along, unlike the soft one in reword.
  auto tip = replayed_tip(repo, target.text(), head.text(), (*parent)->text());
  if (!tip) return std::unexpected(tip.error());
  if (auto moved = move_keeping_changes(repo, *tip); !moved) return std::unexpected(moved.error());
  // No commit takes the dropped one's place, so `commit` is empty. `head` and `was` are the pair
  // that may_go_back asks for to undo this.
  return Rewritten{.head = *tip, .was = head.text(), .commit = std::nullopt};
}

Result<Rewritten> reword(const Repo& repo, std::string_view commit, std::string_view message) {
  // Both tests of the message come before the history is read, so a refused one leaves no new
  // objects.
  if (qv_model::utf8::trim(message).empty()) return std::unexpected(GitError::message("a commit needs a message"));
  if (message.find('\0') != std::string_view::npos) {
    return std::unexpected(GitError::message("a commit message cannot hold a NUL byte"));
  }
  auto checked = rewritable(repo, commit);
  if (!checked) return std::unexpected(checked.error());
  const auto& [target, head] = *checked;
  auto parent = repo.resolve(target.text() + "^");
  if (!parent) return std::unexpected(parent.error());
  auto tree = repo.tree_of(target.text());
  if (!tree) return std::unexpected(tree.error());
  // Stays empty for the first commit of the history, which can be reworded though it cannot be
  // dropped.
  std::optional<std::string> parent_text;
  if (*parent) parent_text = (*parent)->text();
  // The tree and the parent are the old commit's, so the commits after it are replayed onto the
  // very content they were made on.
  auto renewed = replay::recommit_with(repo, target.text(), *tree, parent_text, std::string(message));
  if (!renewed) return std::unexpected(renewed.error());
  auto tip = replayed_tip(repo, target.text(), head.text(), renewed->text());
  if (!tip) return std::unexpected(tip.error());
  if (auto moved = move_softly(repo, *tip); !moved) return std::unexpected(moved.error());
  return Rewritten{.head = *tip, .was = head.text(), .commit = renewed->text()};
}

Result<Rewritten> fold_into_parent(const Repo& repo, std::string_view commit) {
  auto checked = rewritable(repo, commit);
  if (!checked) return std::unexpected(checked.error());
  const auto& [target, head] = *checked;
  // The commit is no merge, so the walk's next commit is the one before it: one
  // run tells the trees and parents of both.
  auto walked = repo.text({"rev-list", "-n2", "--format=%T %P", "--end-of-options", target.text(), "--"});
  if (!walked) return std::unexpected(walked.error());
  std::vector<std::vector<std::string>> described;  // tree, then parents
  for (auto line : repo::split_lines(*walked)) {
    // rev-list puts a line "commit <id>" before the formatted one; the lines kept read "tree
    // parent", or a tree and a space for a first commit.
    if (line.starts_with("commit ")) continue;
    std::vector<std::string> ids;
    for (auto part : std::views::split(line, ' ')) {
      if (!part.empty()) ids.emplace_back(part.begin(), part.end());  // a first commit's parents are none
    }
    described.push_back(std::move(ids));
  }
  // The first entry is the commit itself. rewritable has refused merges already, so more than one
  // parent here means an answer that cannot be right, not a mistake of the author's.
  if (described.empty() || described.front().size() > 2) return std::unexpected(GitError::unexpected("rev-list"));
  if (described.front().size() < 2) return std::unexpected(GitError::message("there is no commit before it"));
  if (described.size() < 2) return std::unexpected(GitError::unexpected("rev-list"));
  const std::string parent = described.front()[1];
  // recommit_with takes one parent at most, so a merge could not keep its parents.
  if (described[1].size() > 2) return std::unexpected(GitError::message("the commit before it is a merge"));
  // The later commit's tree already holds both changes. For G, P, T the folded commit has the tree
  // of T, the parent G and the author and message of P, and no merge is needed.
  auto tree = Oid::parse(described.front().front());
  if (!tree) return std::unexpected(tree.error());
  // Empty when the earlier commit is the first one; the folded commit is then the new first.
  std::optional<std::string> grandparent_text;
  if (described[1].size() == 2) grandparent_text = described[1][1];
  // The earlier commit's author, date and message carry over; the folded one's message goes.
  auto folded = replay::recommit_with(repo, parent, *tree, grandparent_text, std::nullopt);
  if (!folded) return std::unexpected(folded.error());
  auto tip = replayed_tip(repo, target.text(), head.text(), folded->text());
  if (!tip) return std::unexpected(tip.error());
  if (auto moved = move_softly(repo, *tip); !moved) return std::unexpected(moved.error());
  return Rewritten{.head = *tip, .was = head.text(), .commit = folded->text()};
}

// An ancestor of `head` counts without a look at the reflog. The reflog of HEAD is for commits
// that a rewrite took off the branch, such as the old tip.
Result<bool> been_at(const Repo& repo, const Oid& commit, std::string_view head) {
  auto ancestor = repo.is_ancestor(commit.text(), head);
  if (!ancestor) return std::unexpected(ancestor.error());
  if (*ancestor) return true;
  // A checkout without a reflog has been nowhere it could go back to.
  auto logged = repo.text({"log", "-g", "--format=%H", "HEAD", "--"});
  if (!logged) return false;
  for (auto line : repo::split_lines(*logged)) {
    if (line == commit.text()) return true;
  }
  return false;
}

Result<void> leaves_upstream_whole(const Repo& repo, const Oid& head, const Oid& was, bool keeps_files) {
  auto upstream = repo.upstream();
  if (!upstream) return std::unexpected(upstream.error());
  // Without an upstream there is nothing the move could fall behind.
  if (!*upstream) return {};
  auto held = repo.is_ancestor(head.text(), **upstream);
  if (!held) return std::unexpected(held.error());
  // `head` has not reached the upstream, so going back takes nothing away that is there.
  if (!*held) return {};
  // When the files move along, a return between two commits that are both on the upstream is
  // allowed. With `keeps_files` set, `head` being on the upstream is enough to refuse.
  if (!keeps_files) {
    auto along = repo.is_ancestor(was.text(), **upstream);
    if (!along) return std::unexpected(along.error());
    if (*along) return {};
  }
  return std::unexpected(GitError::message(head.text().substr(0, 7) + " is on " + **upstream +
                                           " already, so it stays there: taking it back here would leave the branch "
                                           "behind " + **upstream + ". Make a new commit that reverses it instead."));
}

Result<Oid> may_go_back(const Repo& repo, std::string_view head, std::string_view was) {
  auto from = Oid::parse(head);
  if (!from) return std::unexpected(from.error());
  auto to = Oid::parse(was);
  if (!to) return std::unexpected(to.error());
  auto current = repo.head();
  if (!current) return std::unexpected(current.error());
  // HEAD must still be the commit the caller knows. After a newer commit the move would take that
  // one off the branch as well.
  if (!*current || **current != *from) return std::unexpected(GitError::message("the branch has moved on since"));
  auto been = been_at(repo, *to, from->text());
  if (!been) return std::unexpected(been.error());
  if (!*been) return std::unexpected(GitError::message("the branch can go back only to a commit it has been at"));
  if (auto whole = leaves_upstream_whole(repo, *from, *to, false); !whole) return std::unexpected(whole.error());
  return *to;
}

// may_go_back only checks and gives the id; the move comes after it. Uncommitted changes are kept,
// or stop the move with advice to the author.
Result<void> undo_moving_files(const Repo& repo, std::string_view head, std::string_view was) {
  auto to = may_go_back(repo, head, was);
  if (!to) return std::unexpected(to.error());
  return move_keeping_changes(repo, to->text());
}

// Tells whether the branch stood at `commit` before its present place, going by its own reflog. A
// lookup that fails reads as no, and so does a place further back than the newest 500 entries.
bool rewritten_here(const Repo& repo, std::string_view branch, std::string_view commit) {
  auto id = repo.resolve(commit);
  if (!id || !*id) return false;
  auto listed = repo.text({"reflog", "show", "--format=%H", "-n", "500", "refs/heads/" + std::string(branch)});
  if (!listed) return false;
  auto lines = repo::split_lines(*listed);
  // Entry 0 is where the branch is now, so the search starts at the one before it.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] == (*id)->text()) return true;
  }
  return false;
}

}  // namespace qv_git::rework
