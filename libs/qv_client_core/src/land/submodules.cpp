/*
 * Moves submodule checkouts along when the commits recorded for them in the parent repository
 * change. A caller takes a snapshot of the pointers beforehand and passes it to follow, which
 * compares it with the current ones, moves each submodule through move_to and then descends into
 * it. Submodules that had drifted from the snapshot or hold tracked changes are left alone.
 */
#include "qv_client_core/land/submodules.hpp"

#include <algorithm>

#include "qv_client_core/track/checkout_status.hpp"
#include "qv_git/submodules.hpp"
#include "qv_git/tree.hpp"

namespace qv_client_core::submodules {
namespace {

using qv_git::Repo;

std::optional<std::string> head_of(const Repo& repo) {
  auto head = repo.head();
  if (!head || !*head) return std::nullopt;
  return (*head)->text();
}

}  // namespace

Pointers pointers(const Repo& repo) {
  Pointers found;
  auto links = repo.gitlinks();
  if (!links) return found;
  for (const auto& link : *links) found.emplace(link.path, link.commit.text());
  return found;
}

// Keeps only submodules checked out at exactly the recorded commit; one that is not open or stands
// elsewhere is left out, so follow will not touch it.
Pointers in_step(const Repo& repo) {
  Pointers found;
  for (const auto& [path, commit] : pointers(repo)) {
    auto sub = qv_git::submodules::open_submodule(repo, path);
    if (sub && head_of(*sub) == commit) found.emplace(path, commit);
  }
  return found;
}

qv_git::Result<void> move_to(const Repo& sub, std::string_view commit, const std::optional<std::string>& prefer) {
  if (!sub.has_commit(commit)) {
    if (auto fetched = sub.fetch(); !fetched) return std::unexpected(fetched.error());
  }
  auto current = sub.branch();
  if (!current) return std::unexpected(current.error());
  auto at = sub.branches_at(commit);
  if (!at) return std::unexpected(at.error());
  if (!at->empty()) {
    auto listed = [&](const std::optional<std::string>& name) {
      return name && std::ranges::find(*at, *name) != at->end();
    };
    // A branch already at the commit is better than a detached head. With "dev" and "main" both
    // there, a preferred "main" wins; failing that the current branch is kept if listed, else the
    // first one is taken.
    const std::string chosen = listed(prefer) ? *prefer : listed(*current) ? **current : at->front();
    if (*current == chosen) return {};
    return sub.switch_(chosen, std::nullopt);
  }
  auto head = sub.head();
  if (!head) return std::unexpected(head.error());
  // The current branch is advanced only when its upstream already contains the commit and its head
  // is an ancestor of it, so no local commits are lost. Without an upstream the head is detached
  // instead.
  if (*current && *head && sub.is_ancestor(commit, "@{upstream}").value_or(false)) {
    auto behind = sub.is_ancestor((*head)->text(), commit);
    if (!behind) return std::unexpected(behind.error());
    if (*behind) return sub.fast_forward_to(commit);
  }
  return sub.checkout_detached(commit);
}

std::vector<std::string> follow(const Repo& repo, const Pointers& before, std::string_view prefix) {
  std::optional<std::string> prefer;
  if (auto branch = repo.branch(); branch) prefer = *branch;
  std::vector<std::string> moved;
  for (const auto& [path, old] : before) {
    auto now = repo.gitlink(path);
    if (!now || !*now || (*now)->text() == old) continue;
    auto sub = qv_git::submodules::open_submodule(repo, path);
    if (!sub || head_of(*sub) != old) continue;
    auto changed = sub->has_tracked_changes();
    if (!changed || *changed) continue;
    // Must be read before the move: afterwards the submodule records its new inner commits, and
    // the old ones to compare with are gone.
    const Pointers inner = in_step(*sub);
    if (!move_to(*sub, (*now)->text(), prefer)) continue;
    const std::string at = std::string(prefix) + path;
    moved.push_back(at);
    // Passing the path on as prefix gives nested entries full paths: "b" inside "libs/a" is
    // reported as "libs/a/b", after its parent.
    auto nested = follow(*sub, inner, at + "/");
    moved.insert(moved.end(), nested.begin(), nested.end());
  }
  return moved;
}

}  // namespace qv_client_core::submodules
