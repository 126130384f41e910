/*
 * Computes the diff view of a range and writes such views out as JSON. A range whose ends are
 * fixed is first looked up in a small cache shared behind a lock; on a miss the repository is
 * opened, the range is settled, and the result goes to the function that builds the view. That one
 * picks the tree to start from, replaying it when asked, reads the patches, looks inside
 * submodules whose pointer moved, and then assigns remaining files to the submodule whose folder
 * holds them. Settling has to come before building, since the builder parses both ends as object
 * ids.
 */
#include <algorithm>
#include <deque>
#include <utility>

#include "qv_client_core/history/diff.hpp"
#include "qv_git/overlay.hpp"
#include "inside.hpp"
#include "qv_git/parallel.hpp"
#include "qv_model/locked.hpp"
#include "qv_model/or_null.hpp"

namespace qv_client_core::history::diff {

using qv_git::GitError;
using qv_git::Oid;
using qv_git::Repo;
using qv_git::Result;
using Json = nlohmann::ordered_json;

namespace {

// The most views kept at once; storing a seventeenth drops the one stored first.
constexpr std::size_t kRecentCapacity = 16;
constexpr std::size_t kSubmoduleWorkers = 8;

using Recent = std::deque<std::pair<std::string, DiffView>>;

// Built on first use, and C++ makes that initialisation thread-safe. `compute` and `forget_recent`
// share this one instance.
qv_model::Locked<Recent>& recent() {
  static qv_model::Locked<Recent> cache("recent diffs");
  return cache;
}


// Accepts 40 or 64 hex digits in either case, the lengths of SHA-1 and SHA-256 ids. A branch name,
// a short id such as "abc1234" or an empty string is turned down, because what those name can
// change or is not yet decided.
bool full_id(const std::string& text) {
  return (text.size() == 40 || text.size() == 64) &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// Ends that still follow the work tree or a branch tip, and replays, are computed every time.
bool cacheable(const DiffRange& range) {
  // A turn's settle passes here but still needs two full ids on the next line, so a turn whose
  // `from` was left empty is computed every time.
  if (range.settle && !std::holds_alternative<SettleTurn>(*range.settle)) return false;
  return !range.replay && full_id(range.from) && full_id(range.to);
}

// An empty optional equals no mode, so a side that does not exist counts as not being a link.
bool is_link(const std::optional<std::uint32_t>& mode) { return mode == qv_git::overlay::kGitlinkMode; }

// The replay of the change from `base` to `head` onto `onto`; the from tree and the note when it conflicts.
Result<std::pair<Oid, std::optional<std::string>>> replay_onto(const Repo& repo, const Oid& from_tree, const Oid& base,
                                                               const Oid& head, const Oid& onto,
                                                               std::string_view note) {
  // Two layers come back: an outer error means the replay could not run and is passed on, while an
  // empty inner value means it conflicted. A conflict is no failure here: the diff goes ahead from
  // the tree as it was, with the note to say so.
  auto merged = repo.replay(base, head, onto);
  if (!merged) return std::unexpected(merged.error());
  if (*merged) return std::pair{**merged, std::optional<std::string>()};
  return std::pair{from_tree, std::optional<std::string>(note)};
}

}  // namespace

Json to_json(const FileDiffView& view) {
  // `ordered_json` keeps keys in the order they are assigned, so moving a line changes the output.
  Json out;
  out["path"] = view.path;
  out["oldPath"] = qv_model::or_null<Json>(view.old_path);
  out["op"] = view.op;
  out["source"] = qv_model::or_null<Json>(view.source);
  out["binary"] = view.binary;
  out["patch"] = view.patch;
  out["additions"] = view.additions;
  out["deletions"] = view.deletions;
  out["truncated"] = view.truncated;
  out["patchLines"] = view.patch_lines;
  out["submodule"] = qv_model::or_null<Json>(view.submodule);
  out["uncommitted"] = view.uncommitted;
  out["pointer"] = view.pointer;
  out["newBlob"] = qv_model::or_null<Json>(view.new_blob);
  out["oldBlob"] = qv_model::or_null<Json>(view.old_blob);
  return out;
}

Json to_json(const SubmoduleDiffView& view) {
  Json out;
  out["path"] = view.path;
  out["branch"] = qv_model::or_null<Json>(view.branch);
  out["from"] = qv_model::or_null<Json>(view.from);
  out["to"] = qv_model::or_null<Json>(view.to);
  out["commits"] = view.commits;
  out["unrecorded"] = view.unrecorded;
  out["uncommitted"] = view.uncommitted;
  out["note"] = qv_model::or_null<Json>(view.note);
  return out;
}

Json to_json(const DiffView& view) {
  Json out;
  out["from"] = view.from;
  out["to"] = view.to;
  // Starts as an array because a default Json is null, and an empty list would then be written as
  // null instead of [].
  Json files = Json::array();
  for (const FileDiffView& file : view.files) files.push_back(to_json(file));
  out["files"] = std::move(files);
  out["note"] = qv_model::or_null<Json>(view.note);
  Json submodules = Json::array();
  for (const SubmoduleDiffView& submodule : view.submodules) submodules.push_back(to_json(submodule));
  out["submodules"] = std::move(submodules);
  return out;
}

// Takes the patch by value and empties it into the view. The prefix is joined to the path
// directly, so it must bring its own slash: "libs/a/" with "x.c" gives path "libs/a/x.c" and
// submodule "libs/a". An empty prefix leaves the submodule unset, which `compute_in` relies on
// when it assigns files later.
FileDiffView file_view(qv_git::patch::FilePatch patch, const std::string& prefix, std::optional<std::string> source,
                       bool uncommitted) {
  qv_git::Change& change = patch.change;
  using Status = qv_git::Change::Status;
  // Only the patch text is moved out here; `change` refers to another member of the same patch, so
  // it can still be read below.
  FileDiffView view{.path = prefix + change.path,
                    .op = std::string(qv_git::changes::status_letter(change.status)),
                    .source = std::move(source),
                    .binary = patch.binary,
                    .patch = std::move(patch.patch),
                    .additions = patch.additions,
                    .deletions = patch.deletions,
                    .truncated = patch.truncated,
                    .patch_lines = patch.patch_lines,
                    .uncommitted = uncommitted};
  if (change.old_path) view.old_path = prefix + *change.old_path;
  // A blob id is given only for a side that has file content. A deleted file has no new side and
  // an added one no old side, and a gitlink's id names a commit, which cannot be read as a file.
  if (change.new_blob && change.status != Status::Deleted && !is_link(change.new_mode)) {
    view.new_blob = change.new_blob->text();
  }
  if (change.old_blob && change.status != Status::Added && !is_link(change.old_mode)) {
    view.old_blob = change.old_blob->text();
  }
  if (!prefix.empty()) {
    std::string trimmed = prefix;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    view.submodule = std::move(trimmed);
  }
  return view;
}

// Sorting the entries makes equal ranges give equal keys whatever order the sources are iterated
// in. A NUL parts path from source because a git path cannot contain one. With root "/r", ends A
// and B and no sources the key is "/r", A and B, each followed by a newline.
std::string recent_key(const DiffRange& range) {
  std::vector<std::string> entries;
  entries.reserve(range.sources.size());
  for (const auto& [path, source] : range.sources) entries.push_back(path + '\0' + source);
  std::ranges::sort(entries);
  std::string key = range.root + "\n" + range.from + "\n" + range.to + "\n";
  for (std::size_t at = 0; at < entries.size(); ++at) {
    if (at) key += '\n';
    key += entries[at];
  }
  return key;
}

// Views already returned are copies, so clearing the cache does not touch them.
void forget_recent() { recent().lock()->clear(); }

// The key is made from the range as asked, before settling, and only a finished view is stored. An
// error returns earlier, so a failed diff is tried again on the next call.
Result<DiffView> compute(const DiffRange& range) {
  std::optional<std::string> key;
  if (cacheable(range)) {
    key = recent_key(range);
    // This lock ends with the block, so no git work below runs while it is held.
    auto held = recent().lock();
    for (const auto& [entry_key, view] : *held) {
      if (entry_key == *key) return view;
    }
  }
  // Ends given as commit ids need no settling, so their changes are read while the repository is opened.
  std::optional<std::vector<qv_git::Change>> found;
  auto repo = [&]() -> Result<Repo> {
    if (range.settle || range.replay || !full_id(range.from) || !full_id(range.to)) return Repo::open(range.root);
    auto opened = Repo::open_with_changes(range.root, range.from, range.to);
    if (!opened) return std::unexpected(opened.error());
    // Set only on this path. After a plain open it stays empty and `compute_in` passes that
    // emptiness on to `snapshot_patches`.
    found = std::move(opened->second);
    return std::move(opened->first);
  }();
  if (!repo) return std::unexpected(repo.error());
  auto settled = range.settled();
  if (!settled) return std::unexpected(settled.error());
  auto view = compute_in(*repo, *settled, true, std::move(found));
  if (!view) return std::unexpected(view.error());
  if (key) {
    // Locked again just for the insert. Dropping the front before appending keeps the size at 16
    // or less, and since a hit does not move its entry, the order is by time of storing and not by
    // last use.
    auto held = recent().lock();
    if (held->size() >= kRecentCapacity) held->pop_front();
    held->emplace_back(std::move(*key), *view);
  }
  return view;
}

// Gives the tree the diff starts from, plus a note when a replay conflicted. Without a replay this
// is the tree of `from` itself; otherwise the old change is carried onto the new base first, so
// that the diff does not show what the new base brought in.
Result<std::pair<Oid, std::optional<std::string>>> replayed_from(const Repo& repo, const DiffRange& range) {
  auto from = Oid::parse(range.from);
  if (!from) return std::unexpected(from.error());
  auto from_tree = repo.tree_of(from->text());
  if (!from_tree) return std::unexpected(from_tree.error());
  if (!range.replay) return std::pair{*from_tree, std::optional<std::string>()};

  if (const auto* rebased = std::get_if<Rebased>(&*range.replay)) {
    auto base = repo.merge_base(rebased->old_base, rebased->new_base);
    if (!base) return std::unexpected(base.error());
    auto new_base = Oid::parse(rebased->new_base);
    if (!new_base) return std::unexpected(new_base.error());
    // With no common ancestor, or with the new base already contained in the old one, there is
    // nothing newer to carry over. For history 1-2-3, old base 3 and new base 2 meet at 2 and stop
    // here; old base 2 and new base 3 also meet at 2, which is not 3, so the replay runs.
    if (!*base || **base == *new_base) return std::pair{*from_tree, std::optional<std::string>()};
    auto base_tree = repo.tree_of((*base)->text());
    if (!base_tree) return std::unexpected(base_tree.error());
    auto new_tree = repo.tree_of(new_base->text());
    if (!new_tree) return std::unexpected(new_tree.error());
    // The change from the common base to the old version is put onto the new base's tree, giving
    // the old version as it would look there.
    return replay_onto(repo, *from_tree, *base_tree, *from_tree, *new_tree, kRebasedNote);
  }
  // `std::get` throws for any other alternative, so a new kind of replay needs its own branch
  // above. The ids held here are parsed as trees directly, with no lookup through a commit.
  const auto& reviewed = std::get<Reviewed>(*range.replay);
  auto base_tree = Oid::parse(reviewed.base_tree);
  if (!base_tree) return std::unexpected(base_tree.error());
  auto head_tree = Oid::parse(reviewed.head_tree);
  if (!head_tree) return std::unexpected(head_tree.error());
  auto onto = Oid::parse(reviewed.new_base_tree);
  if (!onto) return std::unexpected(onto.error());
  return replay_onto(repo, *from_tree, *base_tree, *head_tree, *onto, kReviewedNote);
}

// Expects a settled range. `found` may hand over changes already read for the same two ends;
// `committed_submodules` decides whether moved submodules are looked into.
Result<DiffView> compute_in(const Repo& repo, const DiffRange& range, bool committed_submodules,
                            std::optional<std::vector<qv_git::Change>> found) {
  // Without a replay both ends are compared as given: git reads a commit's
  // tree itself, which spares two runs on the way to the first patch.
  auto from = [&]() -> Result<std::pair<Oid, std::optional<std::string>>> {
    if (range.replay) return replayed_from(repo, range);
    auto id = Oid::parse(range.from);
    if (!id) return std::unexpected(id.error());
    return std::pair{*id, std::optional<std::string>()};
  }();
  if (!from) return std::unexpected(from.error());
  auto to_tree = Oid::parse(range.to);
  if (!to_tree) return std::unexpected(to_tree.error());

  // The view reports the ends as given in the range, even when the comparison below starts from a
  // replayed tree.
  DiffView view{.from = range.from, .to = range.to, .note = std::move(from->second)};
  auto patches = repo.snapshot_patches(from->first, *to_tree, qv_git::patch::kViewBudget, std::move(found));
  if (!patches) return std::unexpected(patches.error());

  struct Moved {
    std::string path;
    std::optional<Oid> from;
    std::optional<Oid> to;
  };
  std::vector<Moved> moved;
  view.files.reserve(patches->size());
  for (qv_git::patch::FilePatch& patch : *patches) {
    std::optional<std::string> source;
    if (auto found = range.sources.find(patch.change.path); found != range.sources.end()) source = found->second;
    const bool pointer = is_link(patch.change.old_mode) || is_link(patch.change.new_mode);
    if (pointer) {
      // A side that is not a gitlink is passed as empty, so a newly added submodule has no `from`
      // and a removed one no `to`.
      moved.push_back({patch.change.path, is_link(patch.change.old_mode) ? patch.change.old_blob : std::nullopt,
                       is_link(patch.change.new_mode) ? patch.change.new_blob : std::nullopt});
    }
    // The patch is given up here, so the source lookup and the mode checks above have to come
    // first.
    FileDiffView file = file_view(std::move(patch), "", std::move(source), false);
    file.pointer = pointer;
    view.files.push_back(std::move(file));
  }

  if (committed_submodules && !moved.empty()) {
    // Each task fills a view of its own and the parts are joined afterwards on this thread, so the
    // shared view needs no lock.
    auto inner = qv_git::parallel::par_map_on(kSubmoduleWorkers, moved, [&](const Moved& one) {
      DiffView into;
      committed_submodule(repo, one.path, one.from, one.to, 0, into);
      return into;
    });
    for (DiffView& part : inner) {
      std::ranges::move(part.files, std::back_inserter(view.files));
      std::ranges::move(part.submodules, std::back_inserter(view.submodules));
    }
  }

  // Files under a submodule that no pointer move explains come from the
  // submodule's work tree, as the snapshot's overlay captured it.
  const std::vector<std::string> listed = submodule_paths(repo.root());
  // A set, so each submodule is handled once and in path order.
  std::set<std::string> dirty;
  for (FileDiffView& file : view.files) {
    if (file.submodule || file.pointer) continue;
    const std::string* longest = nullptr;
    for (const std::string& path : listed) {
      // The slash check keeps "libs/ab.c" out of submodule "libs/a", and the size check before it
      // keeps the index in range. With "libs" and "libs/a" both listed, the longer one wins for
      // "libs/a/x.c", as that is the innermost submodule.
      if (file.path.size() > path.size() && file.path.starts_with(path) && file.path[path.size()] == '/' &&
          (!longest || path.size() > longest->size())) {
        longest = &path;
      }
    }
    if (!longest) continue;
    file.submodule = *longest;
    file.uncommitted = true;
    dirty.insert(*longest);
  }
  for (const std::string& path : dirty) {
    auto count = static_cast<std::uint64_t>(std::ranges::count_if(
        view.files, [&](const FileDiffView& file) { return file.uncommitted && file.submodule == path; }));
    auto entry = std::ranges::find(view.submodules, path, &SubmoduleDiffView::path);
    if (entry != view.submodules.end()) {
      // A submodule already listed for its moved pointer keeps the larger of the two counts: 3
      // stays 3 when 2 files are counted here.
      entry->uncommitted = std::max(entry->uncommitted, count);
      continue;
    }
    SubmoduleDiffView added{.path = path, .uncommitted = count};
    // The branch is extra: if the checkout does not open, the submodule is still listed with its
    // count.
    if (auto checkout = open_inside(repo.root(), path)) {
      if (auto branch = checkout->branch()) added.branch = *branch;
    }
    view.submodules.push_back(std::move(added));
  }

  // Runs after the submodules are assigned, because only files outside a submodule may be left
  // out. The stable sort then merges the parts by path and keeps entries with the same path in the
  // order they were added.
  std::erase_if(view.files, [&](const FileDiffView& file) { return !file.submodule && range.left_out.contains(file.path); });
  std::ranges::stable_sort(view.files, {}, &FileDiffView::path);
  return view;
}

}  // namespace qv_client_core::history::diff
