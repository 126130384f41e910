// The uncommitted work of a workspace, and what the submodules in a diff
// moved over or hold uncommitted, down to four levels.

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "inside.hpp"
#include "qv_client_core/history/diff.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/overlay.hpp"
#include "qv_git/parallel.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::history::diff {

using qv_git::Oid;
using qv_git::Repo;
using qv_git::Result;

namespace {

constexpr std::size_t kWorkers = 8;
constexpr std::uint64_t kCommits = 50;
constexpr std::uint32_t kLevels = 4;

struct Opened;

// One entry of a workspace's status; a submodule's carries the entries of its own status.
struct StatusEntry {
  std::string path;  // an untracked folder ends in "/"
  std::optional<std::string> orig_path;
  bool submodule = false;
  std::vector<StatusEntry> children;
  std::unique_ptr<Opened> opened;  // a submodule's checkout, read while the statuses are
};

// A submodule's checkout as far as it is read before its diff: opened once,
// with the snapshot of its work tree taken while its status is read.
struct Opened {
  std::optional<Repo> repo;  // none when it is not checked out here
  std::optional<Result<qv_git::snapshot::Snapshot>> snapshot;
  std::optional<std::string> branch;
  std::optional<Oid> from;  // what the parent records at HEAD
  std::optional<Oid> to;    // its own HEAD
};

qv_git::SnapshotOptions without_overlays() {
  qv_git::SnapshotOptions options;
  options.submodules = false;
  return options;
}

Result<std::vector<StatusEntry>> status_tree(const Repo& repo, std::uint32_t depth);

// Opens the submodule of `entry` and reads what its diff starts from; below
// the nesting limit its own status, with its submodules, is read meanwhile.
void open_submodule(const Repo& parent, StatusEntry& entry, std::uint32_t depth) {
  auto opened = std::make_unique<Opened>();
  opened->repo = open_inside(parent.root(), entry.path);
  if (opened->repo) {
    const Repo& repo = *opened->repo;
    {
      std::jthread snapshotting(
          [&] { opened->snapshot.emplace(repo.snapshot(without_overlays(), std::nullopt, "worktree")); });
      if (depth + 1 < kLevels) {
        // A submodule whose status cannot be read shows no uncommitted files.
        if (auto read = status_tree(repo, depth + 1)) entry.children = std::move(*read);
      }
      if (auto branch = repo.branch()) opened->branch = *branch;
      if (auto recorded = parent.resolve("HEAD:" + entry.path)) opened->from = *recorded;
      if (auto head = repo.head()) opened->to = *head;
    }
  }
  entry.opened = std::move(opened);
}

// The entries of the status of `repo`, submodules not yet opened.
Result<std::vector<StatusEntry>> status_entries(const Repo& repo) {
  auto status = repo.status();
  if (!status) return std::unexpected(status.error());
  std::vector<StatusEntry> entries;
  entries.reserve(status->files.size());
  for (qv_git::ops::StatusFile& file : status->files) {
    entries.push_back(StatusEntry{.path = std::move(file.path), .orig_path = std::move(file.orig_path),
                                  .submodule = file.submodule.has_value()});
  }
  return entries;
}

// Opens the submodules side by side.
void open_submodules(const Repo& repo, const std::vector<StatusEntry*>& submodules, std::uint32_t depth) {
  qv_git::parallel::par_map_on(kWorkers, submodules, [&](StatusEntry* entry) {
    open_submodule(repo, *entry, depth);
    return true;
  });
}

// The status of `repo`, with each listed submodule opened and its status read
// below it while the nesting limit allows.
Result<std::vector<StatusEntry>> status_tree(const Repo& repo, std::uint32_t depth) {
  auto entries = status_entries(repo);
  if (!entries) return entries;
  std::vector<StatusEntry*> submodules;
  for (StatusEntry& entry : *entries) {
    if (entry.submodule) submodules.push_back(&entry);
  }
  open_submodules(repo, submodules, depth);
  return entries;
}

// The status of the top repository. git's status looks into each submodule
// one after another, so the few that ".gitmodules" lists are opened
// meanwhile; a submodule the status does not list is left unread.
Result<std::vector<StatusEntry>> top_status_tree(const Repo& repo) {
  std::vector<std::string> listed = submodule_paths(repo.root());
  std::ranges::sort(listed);
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  if (listed.size() > kWorkers) listed.clear();
  std::vector<StatusEntry> early(listed.size());
  std::vector<StatusEntry*> opening;
  for (std::size_t at = 0; at < listed.size(); ++at) {
    early[at].path = std::move(listed[at]);
    opening.push_back(&early[at]);
  }
  std::optional<Result<std::vector<StatusEntry>>> entries;
  {
    std::jthread reading([&] { entries.emplace(status_entries(repo)); });
    open_submodules(repo, opening, 0);
  }
  if (!*entries) return std::move(*entries);
  std::vector<StatusEntry*> rest;
  for (StatusEntry& entry : **entries) {
    if (!entry.submodule) continue;
    auto found = std::ranges::find(early, entry.path, &StatusEntry::path);
    if (found != early.end() && found->opened) {
      entry.children = std::move(found->children);
      entry.opened = std::move(found->opened);
    } else {
      rest.push_back(&entry);
    }
  }
  open_submodules(repo, rest, 0);
  return std::move(*entries);
}

// The patches between two trees of a submodule. Its trees hold no overlays, so
// the snapshot reader gives what a plain diff gives, in far fewer git runs.
Result<std::vector<qv_git::patch::FilePatch>> patches_between(const Repo& repo, const Oid& from, const Oid& to) {
  return repo.snapshot_patches(from, to, qv_git::patch::kViewBudget);
}

bool touches_link(const qv_git::patch::FilePatch& patch) {
  return patch.change.old_mode == qv_git::overlay::kGitlinkMode ||
         patch.change.new_mode == qv_git::overlay::kGitlinkMode;
}

// Whether the status of the submodule lists the patch's path.
bool listed(const std::vector<StatusEntry>& children, const std::string& path) {
  return std::ranges::any_of(children, [&](const StatusEntry& child) {
    if (child.orig_path == path) return true;
    if (child.submodule) return false;
    return child.path == path || (child.path.ends_with('/') && path.starts_with(child.path));
  });
}

void worktree_submodule(const std::string& prefix, const StatusEntry& entry, std::uint32_t depth, DiffView& into) {
  SubmoduleDiffView view{.path = prefix + entry.path};
  const std::string files_prefix = view.path + "/";
  const Opened& opened = *entry.opened;
  if (!opened.repo) {
    view.note = "not checked out here";
    into.submodules.push_back(std::move(view));
    return;
  }
  const Repo* repo = &*opened.repo;
  view.branch = opened.branch;
  const std::optional<Oid>& from = opened.from;
  const std::optional<Oid>& to = opened.to;
  if (from) view.from = from->text();
  if (to) view.to = to->text();

  if (from && to && *from != *to) {
    view.unrecorded = true;
    if (repo->has_commit(from->text())) {
      if (auto commits = repo->log_oneline(from->text(), to->text(), kCommits)) view.commits = std::move(*commits);
      auto from_tree = repo->tree_of(from->text());
      auto to_tree = repo->tree_of(to->text());
      if (from_tree && to_tree) {
        if (auto patches = patches_between(*repo, *from_tree, *to_tree)) {
          for (auto& patch : *patches) {
            if (!touches_link(patch)) into.files.push_back(file_view(std::move(patch), files_prefix, std::nullopt, false));
          }
        }
      }
    } else {
      view.note = "the recorded commit " + short_(*from) + " is not in this checkout";
    }
  }

  const auto& snapshot = *opened.snapshot;
  if (to && snapshot) {
    if (auto patches = patches_between(*repo, *to, snapshot->commit)) {
      for (auto& patch : *patches) {
        if (touches_link(patch) || !listed(entry.children, patch.change.path)) continue;
        ++view.uncommitted;
        into.files.push_back(file_view(std::move(patch), files_prefix, std::nullopt, true));
      }
    }
  }
  into.submodules.push_back(std::move(view));

  if (depth + 1 < kLevels) {
    for (const StatusEntry& child : entry.children) {
      if (child.submodule) worktree_submodule(files_prefix, child, depth + 1, into);
    }
  }
}

}  // namespace

std::string short_(const Oid& id) { return id.text().substr(0, 10); }

std::vector<std::string> submodule_paths(const std::filesystem::path& folder) {
  std::ifstream in(folder / ".gitmodules", std::ios::binary);
  std::vector<std::string> paths;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view rest = qv_model::utf8::trim(line);
    if (!rest.starts_with("path")) continue;
    rest = qv_model::utf8::trim(rest.substr(4));
    if (!rest.starts_with('=')) continue;
    paths.emplace_back(qv_model::utf8::trim(rest.substr(1)));
  }
  return paths;
}

void committed_submodule(const Repo& top, const std::string& path, const std::optional<Oid>& from,
                         const std::optional<Oid>& to, std::uint32_t depth, DiffView& into) {
  const std::string files_prefix = path + "/";
  SubmoduleDiffView view{.path = path};
  if (from) view.from = from->text();
  if (to) view.to = to->text();
  auto repo = open_inside(top.root(), path);
  if (!repo) {
    view.note = "not checked out here, so its files cannot be shown";
    into.submodules.push_back(std::move(view));
    return;
  }
  if (auto branch = repo->branch()) view.branch = *branch;
  std::vector<std::string> missing;
  for (const auto* end : {&from, &to}) {
    if (*end && !repo->has_commit((*end)->text())) missing.push_back(short_(**end));
  }
  if (!missing.empty()) {
    std::string joined;
    for (const std::string& id : missing) joined += (joined.empty() ? "" : " and ") + id;
    view.note = joined + " not in this checkout; fetch the submodule to see its files";
    into.submodules.push_back(std::move(view));
    return;
  }
  if (to) {
    std::optional<std::string> lower;
    if (from) lower = from->text();
    if (auto commits = repo->log_oneline(lower, to->text(), kCommits)) view.commits = std::move(*commits);
  }

  struct Nested {
    std::string path;
    std::optional<Oid> from;
    std::optional<Oid> to;
  };
  std::vector<Nested> nested;
  auto tree = [&](const std::optional<Oid>& end) { return end ? repo->tree_of(end->text()) : repo->empty_tree(); };
  auto old_tree = tree(from);
  auto new_tree = tree(to);
  if (old_tree && new_tree) {
    if (auto patches = patches_between(*repo, *old_tree, *new_tree)) {
      for (auto& patch : *patches) {
        if (touches_link(patch)) {
          const auto& change = patch.change;
          nested.push_back({change.path,
                            change.old_mode == qv_git::overlay::kGitlinkMode ? change.old_blob : std::nullopt,
                            change.new_mode == qv_git::overlay::kGitlinkMode ? change.new_blob : std::nullopt});
        } else {
          into.files.push_back(file_view(std::move(patch), files_prefix, std::nullopt, false));
        }
      }
    }
  }
  into.submodules.push_back(std::move(view));
  if (depth + 1 < kLevels) {
    for (const Nested& inner : nested) {
      committed_submodule(top, files_prefix + inner.path, inner.from, inner.to, depth + 1, into);
    }
  }
}

Result<DiffView> worktree(const std::filesystem::path& folder) {
  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(repo.error());
  auto head = repo->head();
  if (!head) return std::unexpected(head.error());
  std::optional<Oid> base = *head;
  if (!base) {
    auto empty = repo->empty_tree();
    if (!empty) return std::unexpected(empty.error());
    base = *empty;
  }

  // The status, and what it tells of the submodules, is read while the snapshot is taken and diffed.
  std::optional<Result<std::vector<StatusEntry>>> status;
  std::vector<DiffView> parts;
  std::exception_ptr panicked;
  std::thread reading([&] {
    try {
      status.emplace(top_status_tree(*repo));
      if (!*status) return;
      std::vector<const StatusEntry*> submodules;
      for (const StatusEntry& entry : **status) {
        if (entry.submodule) submodules.push_back(&entry);
      }
      parts = qv_git::parallel::par_map_on(kWorkers, submodules, [&](const StatusEntry* entry) {
        DiffView into;
        worktree_submodule("", *entry, 0, into);
        return into;
      });
    } catch (...) {
      panicked = std::current_exception();
    }
  });
  auto computed = [&]() -> Result<DiffView> {
    auto snapshot = repo->snapshot(without_overlays(), std::nullopt, "worktree");
    if (!snapshot) return std::unexpected(snapshot.error());
    DiffRange range = DiffRange::between(repo->root().string(), base->text(), snapshot->commit.text());
    return compute_in(*repo, range, false);
  }();
  reading.join();
  if (panicked) throw std::runtime_error("reading the status panicked");
  if (!computed) return std::unexpected(computed.error());
  if (!*status) return std::unexpected(status->error());

  DiffView view = std::move(*computed);
  for (FileDiffView& file : view.files) file.uncommitted = true;
  for (DiffView& part : parts) {
    std::ranges::move(part.files, std::back_inserter(view.files));
    std::ranges::move(part.submodules, std::back_inserter(view.submodules));
  }
  std::ranges::stable_sort(view.files, [](const FileDiffView& a, const FileDiffView& b) {
    if (a.path != b.path) return a.path < b.path;
    return !a.uncommitted && b.uncommitted;
  });
  return view;
}

DiffView without_build_output(DiffView view, const std::set<std::string>& made) {
  std::erase_if(view.files, [&](const FileDiffView& file) {
    return file.submodule && file.uncommitted && !file.pointer && file.op == "A" && !made.contains(file.path);
  });
  for (SubmoduleDiffView& submodule : view.submodules) {
    submodule.uncommitted = static_cast<std::uint64_t>(std::ranges::count_if(view.files, [&](const FileDiffView& file) {
      return file.uncommitted && file.submodule == submodule.path;
    }));
  }
  std::erase_if(view.submodules, [](const SubmoduleDiffView& submodule) {
    return submodule.uncommitted == 0 && submodule.from == submodule.to && submodule.commits.empty() &&
           !submodule.unrecorded && !submodule.note;
  });
  return view;
}

}  // namespace qv_client_core::history::diff
