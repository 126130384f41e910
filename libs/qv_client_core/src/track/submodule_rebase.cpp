/*
 * Rebases a branch together with the submodules whose pointers it moved. rebase_with_submodules
 * finds the fork point, lets sub_rebases decide which submodules are concerned and where they go,
 * and has rebase_subs move them. The top commits are then replayed with the rebased submodule
 * commits in place of the old ones, and the top checkout moves last. Submodules go first, so each
 * later failure or conflict has to put them back. Where no submodule needs this, a plain rebase is
 * run and the submodules follow it.
 */
#include "qv_client_core/track/submodule_rebase.hpp"

#include <algorithm>

#include "qv_client_core/track/submodules.hpp"
#include "qv_client_core/track/checkout_status.hpp"
#include "qv_git/tree.hpp"

namespace qv_client_core::track::submodules {
namespace {

using qv_git::GitError;
using qv_git::Repo;

// A failed read and a commit with no submodule at the path both give nullopt, so callers cannot
// tell the two apart.
std::optional<std::string> commit_at(const Repo& repo, std::string_view commit, std::string_view path) {
  auto link = repo.gitlink_at(commit, path);
  if (!link || !*link) return std::nullopt;
  return (*link)->text();
}

// The commit of the submodule's target: `target` as its default target reads.
std::optional<std::string> tip_of(const Repo& sub, const qv_git::Result<std::optional<std::string>>& target) {
  // A target that cannot be read counts as none, which leaves base_of with the recorded pointer
  // alone.
  if (!target || !*target) return std::nullopt;
  auto tip = sub.resolve_commit(**target);
  if (!tip || !*tip) return std::nullopt;
  return (*tip)->text();
}

// Where the submodule's work goes: the newer of the pointer the new base
// records and the submodule's own target, which must lie on one line.
std::expected<std::optional<std::string>, std::string> base_of(const Repo& sub, const std::string& path,
                                                               std::string_view onto,
                                                               const std::optional<std::string>& pointer,
                                                               const std::optional<std::string>& tip) {
  // With one of the two missing there is nothing to compare. With both missing the result is an
  // empty optional, and sub_rebases then skips the submodule.
  if (!pointer) return tip;
  if (!tip) return pointer;
  // On a line A-B-C, pointer A with tip C gives C here, and pointer C with tip A gives C through
  // the check below. A failed check counts as no, so the error text is the answer when neither
  // order can be shown.
  if (sub.is_ancestor(*pointer, *tip).value_or(false)) return tip;
  auto behind = sub.is_ancestor(*tip, *pointer);
  if (behind && *behind) return pointer;
  return std::unexpected(path + ": " + std::string(onto) + " records " + pointer->substr(0, 10) +
                         ", which is not on the submodule's target");
}

std::string head_text(const Repo& repo) {
  auto head = repo.head();
  return head && *head ? (*head)->text() : std::string();
}

}  // namespace

// Lists the submodules whose pointer moved between `from` and `to` and that were there at `from`
// already. An entry without `onto` needs no rebase but is still listed, because a list that is not
// empty makes the caller replay with pointers. One submodule that cannot be opened fails the whole
// call.
std::expected<std::vector<SubRebase>, std::string> sub_rebases(const Repo& repo, std::string_view from,
                                                               std::string_view to, std::string_view onto, bool fetch,
                                                               const std::map<std::string, Repo>* opened) {
  auto moved = repo.moved_gitlinks(from, to);
  if (!moved) return std::unexpected(moved.error().text());
  std::vector<SubRebase> subs;
  for (const qv_git::tree::TreeLink& link : *moved) {
    const std::string& path = link.path;
    // A submodule new on the branch has no work of its own to move.
    if (!commit_at(repo, from, path)) continue;
    std::optional<Repo> sub;
    // Without a map the iterator is a mere default, so `opened` is tested first and the two are
    // never compared.
    if (auto known = opened ? opened->find(path) : std::map<std::string, Repo>::const_iterator();
        opened && known != opened->end()) {
      sub = known->second;
    } else {
      sub = qv_git::submodules::open_submodule(repo, path);
    }
    if (!sub) return std::unexpected(path + " is not checked out here, so its commits cannot be moved");
    const std::string commit = link.commit.text();
    const std::optional<std::string> pointer = commit_at(repo, onto, path);
    // The remote fetched is the one whose default branch is the target, chosen once.
    qv_git::Result<std::optional<std::string>> target = std::nullopt;
    if (fetch) {
      auto chosen = sub->remote_choice();
      if (chosen && chosen->remote) (void)sub->fetch_remote(*chosen->remote);
      std::vector<std::string> wanted = {commit};
      if (pointer) wanted.push_back(*pointer);
      // Fetched once more, naming no remote, only while a needed commit is missing. Fetch failures
      // are not errors here: the work goes on with the commits at hand.
      if (!sub->has_commits(wanted)) (void)sub->fetch();
      if (chosen) {
        target = sub->default_target_of(chosen->remote);
      } else {
        target = std::unexpected(chosen.error());
      }
    } else {
      target = sub->default_target();
    }
    auto base = base_of(*sub, path, onto, pointer, tip_of(*sub, target));
    if (!base) return std::unexpected(base.error());
    // Neither a pointer nor a target is known, so there is nowhere to move the submodule.
    if (!*base) continue;
    std::optional<std::string> rebase_onto;
    // A base the commit already contains leaves `rebase_onto` empty. A check that fails counts as
    // not contained, so the rebase is planned.
    if (!sub->is_ancestor(**base, commit).value_or(false)) rebase_onto = **base;
    subs.push_back({.path = path, .repo = std::move(*sub), .commit = commit, .onto = rebase_onto});
  }
  return subs;
}

// Pairs commits by position, which is right only while the rebase dropped none. Old {a, b} with
// new {x, y} maps a to x and b to y; with new {y} nobody can say which one was dropped, so the map
// stays empty and the fallback, the new head, is all there is.
qv_git::replay::PointerPlan plan_of(const std::vector<std::string>& old, const std::vector<std::string>& new_,
                                    const std::string& head) {
  qv_git::replay::PointerPlan plan{.rewritten = {}, .fallback = head};
  if (old.size() == new_.size()) {
    for (std::size_t i = 0; i < old.size(); ++i) plan.rewritten.emplace(old[i], new_[i]);
  }
  return plan;
}

// A reset that fails is ignored so that the remaining submodules are still put back.
void put_back(const Rebased& rebased) {
  for (const auto& [sub, commit] : rebased) (void)sub.reset_hard(commit);
}

// Conflicts come back as a value and other trouble as an error; in both cases the submodules
// rebased so far are reset first.
qv_git::Result<SubsRebased> rebase_subs(std::vector<SubRebase>& subs) {
  SubsPlanned planned;
  // Anything that stops the run half way leaves no submodule rebased.
  auto undone = [&](GitError error) -> qv_git::Result<SubsRebased> {
    put_back(planned.rebased);
    return std::unexpected(std::move(error));
  };
  for (const SubRebase& sub : subs) {
    if (!sub.onto) {
      planned.plans.emplace(sub.path, qv_git::replay::PointerPlan{});
      continue;
    }
    auto head = sub.repo.head();
    if (!head) return undone(head.error());
    // The rebase works on what is checked out and put_back resets to sub.commit, so the two must
    // be the same commit or the reset would land somewhere else.
    if (!*head || (*head)->text() != sub.commit) {
      return undone(GitError::message(sub.path + " is not checked out at the commit the branch records; update it first"));
    }
    // Putting back is a hard reset: it may only ever meet a checkout that was clean.
    auto changed = sub.repo.has_tracked_changes();
    if (!changed) return undone(changed.error());
    if (*changed) return undone(GitError::message(sub.path + " has uncommitted changes; commit them first"));
    auto base = sub.repo.merge_base(sub.commit, *sub.onto);
    if (!base) return undone(base.error());
    if (!*base) return undone(GitError::message(sub.path + " has no history in common with the branch"));
    auto old = sub.repo.rev_list((*base)->text() + ".." + sub.commit);
    if (!old) return undone(old.error());
    auto conflicts = sub.repo.rebase_range((*base)->text(), *sub.onto);
    if (!conflicts) return undone(conflicts.error());
    if (!conflicts->empty()) {
      // The submodule in conflict is not in planned.rebased yet, so this resets only the ones
      // before it. The files are named from the top checkout: a.txt in lib becomes lib/a.txt.
      put_back(planned.rebased);
      SubConflicts files;
      for (const std::string& file : *conflicts) files.push_back(sub.path + "/" + file);
      return SubsRebased(std::move(files));
    }
    // Noted before the next call can fail, so that undone() resets this submodule as well.
    planned.rebased.emplace_back(sub.repo, sub.commit);
    // The rebased commits end at the new head, which is the base itself when none is left.
    auto made = sub.repo.rev_list(*sub.onto + "..HEAD");
    if (!made) return undone(made.error());
    const std::string new_head = made->empty() ? *sub.onto : made->back();
    planned.plans.emplace(sub.path, plan_of(*old, *made, new_head));
    // As in plan_of, unequal counts leave no known pairs, and the submodule is then not listed in
    // `replaced`.
    if (old->size() == made->size()) {
      Replaced pairs;
      for (std::size_t i = 0; i < old->size(); ++i) {
        if ((*old)[i] != (*made)[i]) pairs.emplace_back((*old)[i], (*made)[i]);
      }
      planned.replaced.emplace_back(sub.repo, std::move(pairs));
    }
  }
  return SubsRebased(std::move(planned));
}

// An empty list means the rebase is done and a filled one names the files in conflict. `replaced`
// is cleared at the start and filled only after a replay that went through, so a plain rebase
// leaves it empty.
qv_git::Result<std::vector<std::string>> rebase_with_submodules(const Repo& repo, std::string_view onto,
                                                                RebaseReplaced* replaced) {
  if (replaced) *replaced = {};
  std::map<std::string, Repo> opened;
  // Read before anything moves, since follow compares the new pointers with these. The submodules
  // opened on the way are kept for sub_rebases.
  const Pointers before = in_step(repo, &opened);
  auto fork = repo.merge_base("HEAD", onto);
  if (!fork) return std::unexpected(fork.error());
  if (!*fork) return repo.rebase_onto(onto);
  const std::string fork_point = (*fork)->text();
  const std::string head = head_text(repo);
  auto subs = sub_rebases(repo, fork_point, head, onto, true, &opened);
  if (!subs) return std::unexpected(GitError::message(subs.error()));
  auto merges = repo.has_merges(fork_point + "..HEAD");
  if (!merges) return std::unexpected(merges.error());
  const bool to_rebase = std::ranges::any_of(*subs, [](const SubRebase& sub) { return sub.onto.has_value(); });
  // A plain rebase will do when the branch moved no submodule, or when it has merges and each
  // moved submodule already contains its base.
  if (subs->empty() || (*merges && !to_rebase)) {
    auto conflicts = repo.rebase_onto(onto);
    if (!conflicts) return std::unexpected(conflicts.error());
    if (conflicts->empty()) (void)follow(repo, before, "");
    return conflicts;
  }
  // Merges get this far only if some submodule must be rebased. Refusing here comes before
  // rebase_subs has touched anything.
  if (*merges) {
    return std::unexpected(
        GitError::message("the branch has merge commits; rebase it by hand, then bring its submodules in step"));
  }
  auto rebased = rebase_subs(*subs);
  if (!rebased) return std::unexpected(rebased.error());
  if (auto* conflicts = std::get_if<SubConflicts>(&*rebased)) return *conflicts;
  const SubsPlanned& planned = std::get<SubsPlanned>(*rebased);
  auto replayed = qv_git::replay::replay_commits_with_pointers(repo, fork_point, head, onto, planned.plans);
  if (!replayed) {
    put_back(planned.rebased);
    return std::unexpected(replayed.error());
  }
  if (auto* conflict = std::get_if<qv_git::replay::Conflict>(&*replayed)) {
    put_back(planned.rebased);
    return conflict->paths;
  }
  const auto& done = std::get<qv_git::replay::Done>(*replayed);
  // HEAD is where the replay started from, read once.
  auto was = qv_git::Oid::parse(head);
  if (auto moved = qv_git::replay::reset_keep(repo, done.tip.text(), was ? std::optional(*was) : std::nullopt);
      !moved) {
    put_back(planned.rebased);
    return std::unexpected(moved.error());
  }
  Pointers rest = before;
  // rebase_subs has already placed these submodules, so only the others that were in step are left
  // for follow.
  for (const SubRebase& sub : *subs) rest.erase(sub.path);
  (void)follow(repo, rest, "");
  if (replaced) {
    for (const auto& [old, made] : done.commits) {
      if (old != made) replaced->top.emplace_back(old, made);
    }
    replaced->subs = planned.replaced;
  }
  return std::vector<std::string>();
}

}  // namespace qv_client_core::track::submodules
