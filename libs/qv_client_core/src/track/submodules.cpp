/*
 * Reads which submodule commits a checkout records and brings the checked-out submodules to them.
 * A caller takes in_step before the top repository moves and gives it to follow afterwards, which
 * moves only submodules that sat on their recorded commit and then goes down into nested ones.
 * update_submodules does this for named paths, found through RecordedSubmodules, and rebases a
 * submodule that has diverged. Both move a submodule through move_to, which would rather end on a
 * branch than on a detached HEAD.
 */
#include "qv_client_core/track/submodules.hpp"

#include <algorithm>

#include "qv_client_core/history/diff.hpp"
#include "qv_client_core/track/checkout_status.hpp"
#include "qv_git/tree.hpp"
#include "qv_git/submodules.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track::submodules {
namespace {

using qv_git::GitError;
using qv_git::Repo;

// An unreadable HEAD gives nullopt, which equals no recorded commit, so such a submodule counts as
// out of step.
std::optional<std::string> head_of(const Repo& repo) {
  auto head = repo.head();
  if (!head || !*head) return std::nullopt;
  return (*head)->text();
}

std::string short_id(std::string_view id) { return std::string(id.substr(0, 10)); }

}  // namespace

// Links that cannot be read give an empty map, just like a repository without submodules.
Pointers pointers(const Repo& repo) {
  Pointers found;
  auto links = repo.gitlinks();
  if (!links) return found;
  for (const auto& link : *links) found.emplace(link.path, link.commit.text());
  return found;
}

// The result holds only submodules whose HEAD is the recorded commit, while `opened` receives each
// one that could be opened, in step or not.
Pointers in_step(const Repo& repo, std::map<std::string, Repo>* opened) {
  Pointers found;
  for (const auto& [path, commit] : pointers(repo)) {
    auto sub = qv_git::submodules::open_submodule(repo, path);
    if (!sub) continue;
    if (head_of(*sub) == commit) found.emplace(path, commit);
    if (opened) opened->insert_or_assign(path, std::move(*sub));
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
    // With main and topic both at the commit, a preference for topic picks topic. Without a listed
    // preference the current branch is kept if it is there, and otherwise the first one listed is
    // taken.
    const std::string chosen = listed(prefer) ? *prefer : listed(*current) ? **current : at->front();
    if (*current == chosen) return {};
    if (auto switched = sub.switch_(chosen, std::nullopt); !switched) return std::unexpected(switched.error());
    return {};
  }
  auto head = sub.head();
  if (!head) return std::unexpected(head.error());
  // The current branch is moved only forwards, and only to a commit its upstream already has. A
  // failed check, as with no upstream set, counts as no and leads to the detached checkout.
  if (*current && *head && sub.is_ancestor(commit, "@{upstream}").value_or(false)) {
    auto behind = sub.is_ancestor((*head)->text(), commit);
    if (!behind) return std::unexpected(behind.error());
    if (*behind) return sub.fast_forward_to(commit);
  }
  return sub.checkout_detached(commit);
}

// `before` must have been read before the top repository moved. The result names the moved
// submodules, each parent ahead of its nested ones; a submodule that cannot be moved is skipped
// without stopping the rest.
std::vector<std::string> follow(const Repo& repo, const Pointers& before, std::string_view prefix) {
  // The branch to prefer is read only once a submodule is to move.
  std::optional<std::optional<std::string>> prefer;
  auto preferred = [&]() -> const std::optional<std::string>& {
    if (!prefer) {
      auto branch = repo.branch();
      prefer = branch ? *branch : std::nullopt;
    }
    return *prefer;
  };
  std::vector<std::string> moved;
  for (const auto& [path, old] : before) {
    auto now = repo.gitlink(path);
    if (!now || !*now || (*now)->text() == old) continue;
    auto sub = qv_git::submodules::open_submodule(repo, path);
    // A submodule that has left the old pointer is where someone put it, so it stays there, as
    // does one with uncommitted changes.
    if (!sub || head_of(*sub) != old) continue;
    auto changed = sub->has_tracked_changes();
    if (!changed || *changed) continue;
    // Read before move_to, because the move changes what the submodule itself records.
    const Pointers inner = in_step(*sub);
    if (!move_to(*sub, (*now)->text(), preferred())) continue;
    const std::string at = std::string(prefix) + path;
    moved.push_back(at);
    // With prefix "libs/" and path "a", the nested paths start with "libs/a/".
    auto nested = follow(*sub, inner, at + "/");
    moved.insert(moved.end(), nested.begin(), nested.end());
  }
  return moved;
}

qv_git::Result<Repo> recorded_submodule(const Repo& top, std::string_view path) {
  return RecordedSubmodules(top).at(path);
}

// Walks down one submodule at a time, taking the longest recorded link that starts the rest of the
// path. Links and opened repositories are kept under the path walked so far, so a second path
// below the same parent does not read them again.
qv_git::Result<Repo> RecordedSubmodules::at(std::string_view path) {
  auto refused = [&] {
    return std::unexpected(GitError::message(qv_model::utf8::lossy(path) + " is not a submodule of this checkout"));
  };
  // Paths such as "/a", "a//b", "a/" and "a/../b" are refused before any repository is read.
  for (std::string_view rest = path;;) {
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.empty() || segment == "." || segment == "..") return refused();
    if (segment.size() == rest.size()) break;
    rest.remove_prefix(segment.size() + 1);
  }
  const Repo* parent = &top_;
  std::string walked;
  std::string rest(path);
  while (!rest.empty()) {
    auto links = links_.find(walked);
    if (links == links_.end()) {
      auto read = parent->gitlinks();
      if (!read) return std::unexpected(read.error());
      links = links_.emplace(walked, std::move(*read)).first;
    }
    std::string found;
    for (const qv_git::tree::TreeLink& link : links->second) {
      bool holds = rest == link.path || rest.starts_with(link.path + "/");
      // For "lib/core/x" the link "lib/core" wins over "lib". The slash in the test keeps "lib"
      // from matching "library".
      if (holds && link.path.size() > found.size()) found = link.path;
    }
    if (found.empty()) return refused();
    const std::string next = walked.empty() ? found : walked + "/" + found;
    auto sub = opened_.find(next);
    if (sub == opened_.end()) {
      // Opened folder by folder, none of them a link, as its own repository.
      auto opened = qv_git::submodules::open_submodule(*parent, found);
      if (!opened) return refused();
      sub = opened_.emplace(next, std::move(*opened)).first;
    }
    parent = &sub->second;
    walked = next;
    // With rest "lib/core" and found "lib", cutting 3 + 1 characters takes the slash too and
    // leaves "core".
    rest = rest.size() == found.size() ? std::string() : rest.substr(found.size() + 1);
  }
  return *parent;
}

// Returns one line for each submodule that was moved, or empty text when none had to be. Paths are
// handled in order, and a later failure does not undo the earlier ones.
qv_git::Result<std::string> update_submodules(const std::string& folder, const std::vector<std::string>& paths) {
  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(repo.error());
  auto branch = repo->branch();
  if (!branch) return std::unexpected(branch.error());
  // Every path is checked before anything moves.
  std::vector<Repo> subs;
  for (const std::string& path : paths) {
    auto sub = recorded_submodule(*repo, path);
    if (!sub) return std::unexpected(sub.error());
    subs.push_back(std::move(*sub));
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const Repo& sub = subs[i];
    auto view = sync_of(*repo, path);
    if (!view) continue;
    if (view->relation == "missing") {
      if (auto fetched = sub.fetch(); !fetched) return std::unexpected(fetched.error());
      // How the two commits relate can only be told once the recorded one is here, so the view is
      // read again after the fetch.
      view = sync_of(*repo, path);
      if (!view) continue;
    }
    const std::string& recorded = view->recorded;
    if (view->relation == "missing" || view->relation == "behind") {
      const Pointers inner = in_step(sub);
      if (auto moved = move_to(sub, recorded, *branch); !moved) return std::unexpected(moved.error());
      (void)follow(sub, inner, path + "/");
      lines.push_back(path + ": updated to " + short_id(recorded));
    } else if (view->relation == "diverged") {
      auto changed = sub.has_tracked_changes();
      if (!changed) return std::unexpected(changed.error());
      if (*changed) return std::unexpected(GitError::message(path + " has uncommitted changes; commit them first"));
      auto base = sub.merge_base(recorded, view->checked);
      if (!base) return std::unexpected(base.error());
      if (!*base) return std::unexpected(GitError::message(path + " has no history in common with the branch"));
      // Only the commits after the merge base are moved: with base A, recorded B and checked-out
      // C, the work from A to C ends up on top of B.
      auto conflicts = sub.rebase_range((*base)->text(), recorded);
      if (!conflicts) return std::unexpected(conflicts.error());
      if (!conflicts->empty()) {
        std::string files;
        for (const std::string& file : *conflicts) files += (files.empty() ? "" : ", ") + path + "/" + file;
        return std::unexpected(GitError::message("rebasing " + path + " conflicts in " + files + "; nothing changed"));
      }
      lines.push_back(path + ": rebased onto " + short_id(recorded));
    }
  }
  history::diff::forget_recent();
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace qv_client_core::track::submodules
