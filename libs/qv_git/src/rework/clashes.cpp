// Predicting what bringing another branch's work here would clash on, with
// git's in-memory merge, and copying one commit onto a branch that is not
// checked out.

#include <set>

#include "git_run.hpp"
#include "qv_git/replay.hpp"
#include "qv_git/rework.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/utf8.hpp"
#include "rework_run.hpp"

namespace qv_git::rework {

// An empty list has two meanings: the pick would merge without conflict, or the question could not
// be answered. An option-like argument, a commit whose `^` names no parent and a failed merge all
// end up here as an empty list, so the result serves as a hint and not as proof. The helper commit
// is written as an object only; no ref is made to point at it.
std::vector<std::string> pick_clashes(const Repo& repo, std::string_view commit, std::string_view onto) {
  if (!repo::refuse_option_like(commit) || !repo::refuse_option_like(onto)) return {};
  // This git's merge-tree takes no base of the caller's choosing, so `onto`'s
  // tree becomes a child of the commit's parent: then that parent is the base
  // git finds, and the merge is the one a cherry-pick makes, renames and all.
  auto side_command = repo.command({"commit-tree", "--no-gpg-sign", "-p", std::string(commit) + "^", "-m",
                                    "replay onto", std::string(onto) + "^{tree}"});
  // commit-tree refuses to run without an identity, so a fixed one is set and the prediction does
  // not depend on the user's git configuration.
  for (const char* who : {"AUTHOR", "COMMITTER"}) {
    side_command.set_env(std::string("GIT_") + who + "_NAME", std::string(snapshot::kCommitName));
    side_command.set_env(std::string("GIT_") + who + "_EMAIL", std::string(snapshot::kCommitEmail));
  }
  auto side = repo.output(std::move(side_command));
  if (!side) return {};
  // The id comes back with a line feed, which has to go before it can serve as an argument.
  auto clashes = merge_clashes(repo, commit, qv_model::utf8::trim(repo::lossy(*side)));
  return clashes ? std::move(*clashes) : std::vector<std::string>();
}

// `b` is passed first and so takes the "ours" place in git's merge, with `a` as "theirs". No file
// in the working tree and no index is touched; the merge lives in the object store alone.
Result<std::vector<std::string>> merge_clashes(const Repo& repo, std::string_view a, std::string_view b) {
  auto run = repo::run_checked_by_caller(repo.command({"merge-tree", "--write-tree", "-z", "--name-only",
                                                       "--no-messages", "--end-of-options", std::string(b),
                                                       std::string(a)}));
  if (!run) return std::unexpected(run.error());
  if (run->status.code == 0) return std::vector<std::string>();
  // Status 1 is git's answer for a merge with conflicts, and its output is still complete. Other
  // non-zero codes mean that the merge itself could not be done.
  if (run->status.code != 1) {
    return std::unexpected(GitError::failed("merge-tree", run->status.code, repo::stderr_text(run->err)));
  }
  std::vector<std::string> paths;
  auto records = repo::lossy(run->out);
  // The first record is the id of the merged tree and is skipped. From "T\0a.txt\0b/c\0" the loop
  // takes "a.txt" and "b/c", then stops because nothing follows the last NUL.
  std::size_t start = records.find('\0');
  while (start != std::string::npos && start + 1 < records.size()) {
    auto end = records.find('\0', start + 1);
    std::string path = records.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    if (path.empty()) break;
    paths.push_back(std::move(path));
    start = end;
  }
  return paths;
}

// Two listings work together: rev-list decides which commits count, and the log supplies their
// details and their order.
Result<std::vector<ops::CommitInfo>> commits_only_in(const Repo& repo, std::string_view branch,
                                                     std::uint64_t limit) {
  // The three dots give rev-list both sides to compare, which --cherry-pick needs to drop commits
  // whose same patch is already on HEAD's side. --right-only then leaves just the branch's
  // commits.
  auto listed = repo.text({"rev-list", "--cherry-pick", "--right-only", "--no-merges", "--end-of-options",
                           "HEAD..." + std::string(branch)});
  if (!listed) return std::unexpected(listed.error());
  std::set<std::string> wanted;
  for (auto line : repo::split_lines(*listed)) wanted.emplace(line);
  // The plain range also holds merges and already picked commits, which the filter below drops, so
  // more than `limit` are requested: limit 10 with 3 wanted asks for 13.
  auto logged = repo.log("HEAD.." + std::string(branch), limit + std::min<std::uint64_t>(limit, wanted.size()));
  if (!logged) return std::unexpected(logged.error());
  std::vector<ops::CommitInfo> commits;
  for (auto& commit : *logged) {
    if (commits.size() >= limit) break;
    if (wanted.contains(commit.sha)) commits.push_back(std::move(commit));
  }
  return commits;
}

// Asks about each id separately, and an id whose check fails counts as not held. The order of
// `ids` is kept.
std::vector<std::string> held_by(const Repo& repo, std::string_view holder, const std::vector<std::string>& ids) {
  std::vector<std::string> held;
  for (const auto& id : ids) {
    if (repo.is_ancestor(id, holder).value_or(false)) held.push_back(id);
  }
  return held;
}

// One rev-list serves all the ids, where held_by makes a check for each. This holds only for full
// ids of commits that `tip` reaches: an id outside its history is missing from the list too and
// would be reported as held. If the tip is two commits B and C past the holder's A, then ids A and
// C give just A.
std::vector<std::string> held_of_tip(const Repo& repo, std::string_view holder, std::string_view tip,
                                     const std::vector<std::string>& ids) {
  // What the tip has beyond the holder is the short list: the branch's unpushed commits.
  auto beyond = repo.text({"rev-list", "--end-of-options", std::string(tip), "^" + std::string(holder), "--"});
  if (!beyond) return {};
  // The set stores views, so the text in `beyond` must stay alive and unchanged until the last
  // lookup.
  std::set<std::string_view> ahead;
  for (auto line : repo::split_lines(*beyond)) ahead.insert(line);
  std::vector<std::string> held;
  for (const auto& id : ids) {
    if (!ahead.contains(id)) held.push_back(id);
  }
  return held;
}

// With `from` the branch must not exist yet and starts there; without it the branch must exist and
// grows from its tip. Every check and the replay itself come before the ref update, so a refusal
// or a conflict leaves the branch as it was.
Result<std::string> copy_to_branch(const Repo& repo, std::string_view commit, std::string_view branch,
                                   const std::optional<std::string>& from) {
  const std::string name(branch);
  auto parent = repo.resolve(std::string(commit) + "^");
  if (!parent) return std::unexpected(parent.error());
  if (!*parent) return std::unexpected(GitError::message("a first commit cannot be copied"));
  if (!repo.output(repo.command({"check-ref-format", "--branch", name}))) {
    return std::unexpected(GitError::message(name + " is no branch name"));
  }
  auto tip = repo.resolve("refs/heads/" + name);
  if (!tip) return std::unexpected(tip.error());
  Oid onto = **parent;
  if (from) {
    if (*tip) return std::unexpected(GitError::message("a branch " + name + " exists already"));
    auto start = repo.resolve(*from);
    if (!start) return std::unexpected(start.error());
    if (!*start) return std::unexpected(GitError::message(*from + " does not exist"));
    onto = **start;
  } else {
    if (!*tip) return std::unexpected(GitError::message("there is no branch " + name));
    onto = **tip;
  }
  // Moving a branch that some worktree has checked out would leave that worktree's files and index
  // at the old commit, and its status would show the copied change as undone. The listing covers
  // linked worktrees as well as the main one.
  auto worktrees = repo.text({"worktree", "list", "--porcelain"});
  if (!worktrees) return std::unexpected(worktrees.error());
  for (auto line : repo::split_lines(*worktrees)) {
    if (line == "branch refs/heads/" + name) {
      return std::unexpected(GitError::message(name + " is checked out; switch to it and take the commit from there"));
    }
  }
  // The range from the parent to the commit holds just the one change to be copied.
  auto replayed = replay::replay_commits(repo, (*parent)->text(), commit, onto.text());
  if (!replayed) return std::unexpected(replayed.error());
  if (auto* conflict = std::get_if<replay::Conflict>(&*replayed)) {
    return std::unexpected(GitError::message("it conflicts with " + name + " in " + joined(conflict->paths)));
  }
  const Oid& new_tip = std::get<replay::Done>(*replayed).tip;
  // The branch moves only from where it was checked; a new one only while it does not exist.
  auto moved = repo.update_ref("refs/heads/" + name, new_tip, from ? std::nullopt : *tip);
  if (!moved) return std::unexpected(moved.error());
  return new_tip.text();
}

}  // namespace qv_git::rework
