/*
 * Builds the view of a checkout from git's status. checkout_status opens the repository and reads
 * which files streams made there, status_with gathers the branch, target, conflicts and stashes,
 * and file_views turns git's entries into views. file_views and submodule_of call each other, one
 * submodule level per round, down to kDeepestSubmodule. The chain they hand on pairs each outer
 * repository with the path from it to the current one, outermost first. sync_of compares a
 * submodule's checked out commit with the recorded one.
 */
#include "qv_client_core/history/made.hpp"
#include "qv_client_core/track/checkout_status.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <system_error>

#include "qv_git/parallel.hpp"
#include "qv_git/rework.hpp"
#include "qv_git/submodules.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track::workspace {
namespace {

namespace fs = std::filesystem;
using qv_git::Repo;
using qv_git::ops::StatusFile;

bool contains(const std::vector<std::string>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

using qv_git::submodules::folder_inside;
using qv_git::submodules::open_submodule;

std::optional<std::string> lossy(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return qv_model::utf8::lossy(*text);
}

// Asks about a link itself, so a link that points nowhere still counts as on disk. An error counts
// as absent.
bool on_disk(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

CommitRef commit_ref(const std::pair<std::string, std::string>& commit) { return {commit.first, commit.second}; }

OperationView operation_view(const qv_git::rework::Operation& operation) {
  OperationView view{.kind = operation.kind, .branch = operation.branch, .other = operation.other,
                     .step = operation.step, .steps = operation.steps, .start = operation.start};
  if (operation.commit) view.commit = commit_ref(*operation.commit);
  for (const auto& pending : operation.pending) view.pending.push_back(commit_ref(pending));
  return view;
}

// Inside a submodule, untracked entries stay only where streams made them.
std::vector<StatusFile> made_only(const Repo& repo, std::vector<StatusFile> entries, const std::string& prefix,
                                  const std::set<std::string>& made) {
  // The made paths start at the top repository: with the prefix "libs/a/", "libs/a/x.txt" becomes
  // "x.txt" and paths elsewhere drop out.
  std::set<std::string> here;
  for (const std::string& path : made) {
    if (path.starts_with(prefix)) here.insert(path.substr(prefix.size()));
  }
  // Entries that are not plainly untracked stay as they are, among them the 'D' with '?' that
  // file_views puts together. Untracked ones that pass are appended behind them, so the order can
  // change.
  std::vector<StatusFile> kept;
  std::vector<StatusFile> untracked;
  for (StatusFile& entry : entries) {
    (entry.x == '.' && entry.y == '?' ? untracked : kept).push_back(std::move(entry));
  }
  for (StatusFile& entry : untracked) {
    // A path ending in a slash stands for a whole untracked folder; anything else is a single
    // file.
    if (!entry.path.ends_with('/')) {
      if (here.contains(entry.path)) kept.push_back(std::move(entry));
      continue;
    }
    // The set is sorted, so the first path not before "new/" starts with "new/" if any does. If it
    // does not, no stream made a file in there and the listing is spared.
    auto under = here.lower_bound(entry.path);
    if (under == here.end() || !under->starts_with(entry.path)) continue;
    // Asked without a limit: a shortened list could lose made files or make a mixed folder look
    // wholly made.
    auto listed = repo.new_files_in(entry.path, std::numeric_limits<std::size_t>::max());
    std::vector<std::string> files = listed ? std::move(*listed) : std::vector<std::string>();
    std::vector<std::string> retained;
    for (std::string& file : files) {
      if (here.contains(file)) retained.push_back(std::move(file));
    }
    // If "new/" holds a and b and both were made, the folder stays one entry; if only a was,
    // "new/a" takes its place. A listing that fails leaves both lists empty, hence equal, and the
    // folder stays too.
    if (retained.size() == files.size()) {
      kept.push_back(std::move(entry));
      continue;
    }
    for (std::string& file : retained) kept.push_back(StatusFile{.path = std::move(file), .x = '.', .y = '?'});
  }
  return kept;
}

}  // namespace

std::vector<StatusFileView> file_views(const Repo& repo, std::vector<StatusFile> entries, const Chain& chain,
                                       const MadeFiles& made) {
  std::vector<std::string> candidates;
  // 'D' with '.' is a file gone from the index. If it is still on disk but ignored, git lists no
  // untracked entry beside it, so this check is what marks the view as untracking.
  for (const StatusFile& entry : entries) {
    if (entry.x == 'D' && entry.y == '.' && on_disk(repo.root() / entry.path)) candidates.push_back(entry.path);
  }
  const std::set<std::string> untracking = repo.ignored(candidates).value_or(std::set<std::string>());

  // What an outer repository ignores stays hidden inside its submodules too.
  std::set<std::string> outer_ignored;
  for (const Outer& outer : chain) {
    std::vector<std::string> asked;
    // An outer repository knows the file by its own path: "x.o" in the submodule at "libs/a" is
    // asked about as "libs/a/x.o", and the prefix is cut off again afterwards. If the question
    // fails, that repository hides nothing.
    for (const StatusFile& entry : entries) {
      if (entry.y == '?') asked.push_back(outer.prefix + entry.path);
    }
    auto ignored = outer.repo.ignored(asked);
    if (!ignored) continue;
    for (const std::string& path : *ignored) outer_ignored.insert(path.substr(outer.prefix.size()));
  }
  std::erase_if(entries, [&](const StatusFile& entry) { return outer_ignored.contains(entry.path); });

  // A file taken out of the index but kept on disk is one entry, not a deletion and a new file.
  std::set<std::string> deleted;
  std::set<std::string> both;
  for (const StatusFile& entry : entries) {
    if (entry.x == 'D' && entry.y == '.') deleted.insert(entry.path);
  }
  for (const StatusFile& entry : entries) {
    if (entry.y == '?' && deleted.contains(entry.path)) both.insert(entry.path);
  }
  // Must come before the marks are set below. The other way round the deletion would carry '?' as
  // well and be dropped with its twin.
  std::erase_if(entries, [&](const StatusFile& entry) { return entry.y == '?' && both.contains(entry.path); });
  for (StatusFile& entry : entries) {
    if (both.contains(entry.path)) entry.y = '?';
  }

  // The chain is empty for the checkout itself, so untracked files there are not filtered. Its
  // front is the top repository, where the made paths start.
  if (made && !chain.empty()) entries = made_only(repo, std::move(entries), chain.front().prefix, *made);

  const auto counts = qv_git::rework::change_counts(repo).value_or(
      std::map<std::string, std::pair<std::uint32_t, std::uint32_t>>());
  // Only submodules are handed to workers, so that a plain file list starts no thread.
  std::vector<std::size_t> submodules;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].submodule) submodules.push_back(i);
  }
  std::vector<Found> found(entries.size());
  // The workers read entries, chain and made by reference, so none of these may change before the
  // call returns.
  std::vector<Found> read = qv_git::parallel::par_map_on(kSubmoduleWorkers, submodules, [&](std::size_t at) {
    return submodule_of(repo, entries[at], chain, made);
  });
  // Results come in the order of the submodule list: with submodules at entries 1 and 4, read[0]
  // goes to found[1] and read[1] to found[4].
  for (std::size_t i = 0; i < submodules.size(); ++i) found[submodules[i]] = std::move(read[i]);

  // At the depth limit submodule_of looks for no children, so their absence proves nothing and
  // git's word "untracked" is kept. Above it the word stays only if a shown child is untracked or
  // carries the word itself.
  const bool deepest = chain.size() >= kDeepestSubmodule;
  std::vector<StatusFileView> views;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const StatusFile& entry = entries[i];
    const Found& sub = found[i];
    if (sub.hidden) continue;
    StatusFileView view{.path = qv_model::utf8::lossy(entry.path), .orig_path = lossy(entry.orig_path),
                        .staged = entry.x, .unstaged = entry.y, .children = sub.children,
                        .branch = sub.branch, .sync = sub.sync, .untracking = untracking.contains(entry.path)};
    if (entry.submodule) {
      const bool untracked_shown = deepest || std::ranges::any_of(sub.children, [](const StatusFileView& child) {
                                     return child.unstaged == '?' || (child.submodule && contains(*child.submodule, "untracked"));
                                   });
      std::vector<std::string> words;
      for (const std::string& word : *entry.submodule) {
        if (word != "untracked" || untracked_shown) words.push_back(word);
      }
      view.submodule = std::move(words);
    }
    // Looked up by the raw path, since the lossy text in the view may differ from it.
    if (auto count = counts.find(entry.path); count != counts.end()) {
      view.additions = count->second.first;
      view.deletions = count->second.second;
    }
    views.push_back(std::move(view));
  }
  return views;
}

Found submodule_of(const Repo& parent, const StatusFile& entry, const Chain& chain, const MadeFiles& made) {
  if (!entry.submodule) return {};
  const std::vector<std::string>& words = *entry.submodule;
  Found found;
  std::optional<Repo> sub = open_submodule(parent, entry.path);
  // "commit" says only that another commit is checked out. With no other word there is nothing to
  // list inside, and the submodule's status is not read.
  const bool more_than_commit = std::ranges::any_of(words, [](const std::string& word) { return word != "commit"; });
  if (chain.size() < kDeepestSubmodule && more_than_commit) {
    if (sub) {
      Chain inner;
      // For submodule b inside submodule a, the chain {top, "a/"} becomes {top, "a/b/"} followed
      // by {a, "b/"}.
      for (const Outer& outer : chain) inner.push_back({outer.repo, outer.prefix + entry.path + "/"});
      inner.push_back({parent, entry.path + "/"});
      if (auto status = sub->status()) found.children = file_views(*sub, std::move(status->files), inner, made);
    }
    // Git reported nothing but untracked files and none is left to show, so the whole entry goes.
    // A submodule that cannot be opened or read has no children either and ends the same way.
    if (found.children.empty() &&
        std::ranges::all_of(words, [](const std::string& word) { return word == "untracked"; })) {
      found.hidden = true;
      return found;
    }
  }
  if (sub) {
    if (auto branch = sub->branch()) found.branch = *branch;
  }
  // Only direct submodules of the checkout are compared; deeper ones get no sync.
  if (chain.empty() && contains(words, "commit")) found.sync = track::submodules::sync_of(parent, entry.path);
  return found;
}

// Most reads here fail the whole status. The counts against the target and the stashes do not: if
// they cannot be read, those parts stay unfilled.
qv_git::Result<StatusView> status_with(const fs::path& folder, const MadeFiles& made) {
  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(repo.error());
  auto status = repo->status();
  if (!status) return std::unexpected(status.error());
  StatusView view;
  auto target = repo->default_target();
  if (!target) return std::unexpected(target.error());
  view.target = *target;
  // Before the first commit there is no HEAD to count from.
  if (view.target && status->head) {
    if (auto counts = repo->ahead_behind("HEAD", *view.target)) {
      view.target_ahead = counts->first;
      view.target_behind = counts->second;
    }
  }
  auto remote = repo->remote();
  if (!remote) return std::unexpected(remote.error());
  if (*remote) view.remote = RemoteView{.name = (*remote)->first, .url = (*remote)->second};
  auto operation = qv_git::rework::operation_state(*repo);
  if (!operation) return std::unexpected(operation.error());
  if (*operation) {
    view.operation = (*operation)->kind;
    view.operation_info = operation_view(**operation);
  }
  if (std::ranges::any_of(status->files, &StatusFile::unmerged)) {
    auto conflicts = repo->conflicts();
    if (!conflicts) return std::unexpected(conflicts.error());
    for (const auto& conflict : *conflicts) {
      view.conflicts.push_back({.path = qv_model::utf8::lossy(conflict.path), .state = conflict.state,
                                .conflicts = conflict.conflicts, .resolved = conflict.resolved});
    }
  }
  // Ahead and behind at once is what a rewrite leaves: amending a pushed commit gives one ahead
  // and one behind. Other states skip the closer check.
  view.rewritten_here = status->branch && status->upstream && status->ahead > 0 && status->behind > 0 &&
                        qv_git::rework::rewritten_here(*repo, *status->branch, *status->upstream);
  if (auto stashes = qv_git::rework::stashes(*repo)) {
    for (const auto& stash : *stashes) {
      view.stashes.push_back({.id = stash.id, .branch = stash.branch, .time_ms = stash.time_ms,
                              .message = stash.message});
    }
  }
  auto fetched = repo->fetched_ms();
  if (!fetched) return std::unexpected(fetched.error());
  view.fetched_ms = *fetched;
  view.workspace = qv_model::utf8::lossy(folder.string());
  // Moves the file list away, so the conflict test above has to come first. The empty chain marks
  // this repository as the outermost.
  view.files = file_views(*repo, std::move(status->files), {}, made);
  auto branches = repo->branches();
  if (!branches) return std::unexpected(branches.error());
  view.branches = std::move(*branches);
  view.branch = status->branch;
  view.head = status->head;
  view.upstream = status->upstream;
  view.ahead = status->ahead;
  view.behind = status->behind;
  return view;
}

qv_git::Result<std::vector<std::string>> new_files(const fs::path& folder, std::string_view dir) {
  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(repo.error());
  // A subfolder would make `dir` mean another place than the status said.
  std::error_code error;
  if (!fs::equivalent(repo->root(), folder, error) || error) {
    return std::unexpected(qv_git::GitError::message(
        qv_model::utf8::lossy(folder.string()) + " is not the top folder of a checkout or of one of its submodules"));
  }
  const fs::path inside(std::string{dir});
  bool plain = !dir.empty() && dir.find('\0') == std::string_view::npos && inside.is_relative();
  // Whole parts are compared, so "a..b" passes, while "a/../b" is refused even though it would end
  // up inside.
  for (const fs::path& part : inside) plain = plain && part != "..";
  if (!plain) {
    return std::unexpected(qv_git::GitError::message(qv_model::utf8::lossy(dir) + " is no folder inside the repository"));
  }
  return repo->new_files_in(dir, kNewFilesShown);
}

qv_git::Result<StatusView> checkout_status(const SharedEngine& engine, std::string_view folder) {
  auto repo = Repo::open(std::string(folder));
  if (!repo) return std::unexpected(repo.error());
  // The engine is locked only while the made files are read, not during the git work. Both steps
  // get the repository's root instead of the given folder, so that their paths start at the same
  // place.
  MadeFiles made = history::made::made_in(*engine->lock(), repo->root());
  return status_with(repo->root(), made);
}

}  // namespace qv_client_core::track::workspace

namespace qv_client_core::track::submodules {

// Gives nothing when both commits are the same, and also when either one cannot be read.
std::optional<track::workspace::SubmoduleSyncView> sync_of(const qv_git::Repo& repo, std::string_view path) {
  auto recorded = repo.gitlink(path);
  if (!recorded || !*recorded) return std::nullopt;
  auto folder = qv_git::submodules::folder_inside(repo, path);
  if (!folder) return std::nullopt;
  auto sub = qv_git::Repo::open(*folder);
  if (!sub) return std::nullopt;
  auto head = sub->head();
  if (!head || !*head) return std::nullopt;
  const std::string& want = (*recorded)->text();
  const std::string& have = (*head)->text();
  if (want == have) return std::nullopt;
  // Stands when neither commit is found to be an ancestor of the other, also because the question
  // failed. With a history A, B, C, C recorded and A checked out gives "behind"; the reverse gives
  // "ahead".
  std::string relation = "diverged";
  // Asked first, because ancestry can only be followed to a commit the submodule has.
  if (!sub->has_commit(want)) {
    relation = "missing";
  } else if (sub->is_ancestor(have, want).value_or(false)) {
    relation = "behind";
  } else if (sub->is_ancestor(want, have).value_or(false)) {
    relation = "ahead";
  }
  return track::workspace::SubmoduleSyncView{.relation = relation, .recorded = want, .checked = have};
}

}  // namespace qv_client_core::track::submodules
