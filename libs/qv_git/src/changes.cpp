// What changed between two trees, as git's raw diff of them tells it.

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/diff_reader.hpp"
#include "driver/object_reader.hpp"
#include "lines.hpp"
#include "qv_git/overlay.hpp"
#include "qv_git/patch.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_git::overlay {
namespace {
// The folders, of (folder, object named) pairs, whose object is the marker blob; asked of git in one run.
Result<std::set<std::string>> holding_marker(const Repo& repo,
                                             const std::vector<std::pair<std::string, std::string>>& asked);
}  // namespace
}  // namespace qv_git::overlay

namespace qv_git::repo {
namespace {

// With `with_folders`, every folder that holds a change comes too, as a change
// of trees, so that the overlay search can ask a folder's trees directly.
Result<std::vector<Change>> raw_changes(const Repo& repo, std::string_view from, std::string_view to,
                                        bool with_folders) {
  // The rename search may cover 2,000 files whatever the repository's own settings say.
  std::vector<std::string> args = {"-c", "diff.renameLimit=2000", "diff-tree", "-r", "-z", "--raw", "-M50%",
                                   "--no-abbrev", "--no-commit-id", "--no-ext-diff", "--no-textconv"};
  if (with_folders) args.push_back("-t");
  // Two commits' trees go to the long-lived diff-tree of the opened repository, which prints the same records.
  auto from_id = Oid::parse(from);
  auto to_id = Oid::parse(to);
  std::optional<std::pair<Oid, Oid>> trees;
  if (!with_folders && from_id && to_id && from_id->text() == from && to_id->text() == to) {
    trees = driver::reader_trees(repo, *from_id, *to_id);
  }
  if (trees) {
    std::vector<std::string> options = args;
    options.insert(std::ranges::find(options, "diff-tree") + 1, "--stdin");
    if (auto found = driver::reader_raw_tree_diff(repo, options, trees->first, trees->second)) {
      if (auto parsed = changes::parse_raw(*found)) return parsed;
    }
  }
  for (std::string_view end : {std::string_view("--end-of-options"), from, to}) args.emplace_back(end);
  auto diff = repo.command(std::move(args));
  diff.set_env("GIT_INDEX_FILE", std::string(driver::kNoIndex));
  auto out = repo.output(diff);
  if (!out) return std::unexpected(out.error());
  return changes::parse_raw(*out);
}

}  // namespace

Result<std::pair<Repo, std::optional<std::vector<Change>>>> Repo::open_with_changes(const std::filesystem::path& folder,
                                                                                    std::string_view from,
                                                                                    std::string_view to) {
  // Two commits compare alike from any folder of their repository.
  std::optional<Result<std::vector<Change>>> found;
  std::optional<Result<Repo>> opened;
  {
    std::jthread reading([&] { found.emplace(raw_changes(Repo(folder), from, to, true)); });
    opened.emplace(open(folder));
  }
  if (!*opened) return std::unexpected(opened->error());
  std::optional<std::vector<Change>> changes;
  if (*found) changes = std::move(**found);
  return std::pair{std::move(**opened), std::move(changes)};
}

Result<std::vector<Change>> Repo::changes(std::string_view from, std::string_view to) const {
  return raw_changes(*this, from, to, false);
}

namespace {
// Between snapshots the plain files go to as few git runs as the command line
// allows: each run walks both trees again, so on a busy machine one full run
// beats several side by side.
constexpr std::size_t kLeastPerBatch = 4096;

using overlay::Overlay;
using overlay::Part;
using overlay::Side;

constexpr std::uint32_t kTreeMode = 040000;

bool is_tree(const std::optional<std::uint32_t>& mode) { return mode == kTreeMode; }

// A folder's tree on each side where it is a folder.
struct FolderTrees {
  std::optional<Oid> a;
  std::optional<Oid> b;
};

// Takes the changes of trees, which diff-tree gives when asked to, out of `changes`.
std::map<std::string, FolderTrees> take_folders(std::vector<Change>& changes) {
  std::map<std::string, FolderTrees> folders;
  std::erase_if(changes, [&](const Change& change) {
    const bool folder = (is_tree(change.old_mode) || is_tree(change.new_mode)) &&
                        (!change.old_mode || is_tree(change.old_mode)) && (!change.new_mode || is_tree(change.new_mode));
    if (folder) {
      folders[change.path] = {is_tree(change.old_mode) ? change.old_blob : std::nullopt,
                              is_tree(change.new_mode) ? change.new_blob : std::nullopt};
    }
    return folder;
  });
  return folders;
}

// The overlay roots that matter to the comparison of `a` and `b`: those that some
// change lies in. A root with none has the same subtree on both sides, so it
// would add nothing, and only the folders above the changed paths are asked about:
// through their own trees where `trees` has them, which spares git a walk from
// the top for each.
Result<std::set<std::string>> changed_roots(const Repo& repo, const Oid& a, const Oid& b,
                                            const std::vector<Change>& changes,
                                            const std::map<std::string, FolderTrees>& trees) {
  std::set<std::string> folders;
  if (overlay::known_markerless(a) && overlay::known_markerless(b)) return folders;
  for (const Change& change : changes) {
    for (const std::string* path : {&change.path, change.old_path ? &*change.old_path : nullptr}) {
      if (!path) continue;
      for (auto slash = path->find('/'); slash != std::string::npos; slash = path->find('/', slash + 1)) {
        folders.insert(path->substr(0, slash));
      }
    }
  }
  if (std::ranges::any_of(folders, [&](const std::string& folder) {
        return !trees.contains(folder) || folder.find('\n') != std::string::npos;
      })) {
    return overlay::roots_among(repo, a, b, folders);
  }
  std::vector<std::pair<std::string, std::string>> asked;
  for (const std::string& folder : folders) {
    const FolderTrees& sides = trees.at(folder);
    for (const std::optional<Oid>* side : {&sides.a, &sides.b}) {
      if (*side && (side == &sides.a || sides.a != sides.b)) {
        asked.emplace_back(folder, (*side)->text() + ":" + std::string(overlay::kMarker));
      }
    }
  }
  return overlay::holding_marker(repo, asked);
}

bool within(std::string_view path, const std::string& root) {
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// The parts between `a` and `b`, from the changes between them and the overlay roots among those.
Result<std::vector<Part>> parts_of(const Repo& repo, const Oid& a, const Oid& b, std::vector<Change> found,
                                   const std::set<std::string>& roots) {
  std::vector<Part> parts;
  for (Change& change : found) {
    if (std::ranges::none_of(roots, [&](const std::string& root) { return within(change.path, root); })) {
      parts.push_back({.change = std::move(change)});
    }
  }
  for (const std::string& root : roots) {
    auto side_a = repo.side(a.text(), root);
    if (!side_a) return std::unexpected(side_a.error());
    auto side_b = repo.side(b.text(), root);
    if (!side_b) return std::unexpected(side_b.error());
    const auto commit_a = side_a->commit();
    const auto commit_b = side_b->commit();
    if (commit_a != commit_b) {
      parts.push_back({.change = {.path = root,
                                  .status = !commit_a   ? Change::Status::Added
                                            : !commit_b ? Change::Status::Deleted
                                                        : Change::Status::Modified,
                                  .old_blob = commit_a,
                                  .new_blob = commit_b,
                                  .old_mode = commit_a ? std::optional(overlay::kGitlinkMode) : std::nullopt,
                                  .new_mode = commit_b ? std::optional(overlay::kGitlinkMode) : std::nullopt}});
    }
    // With the commit moved, only B's own work against its commit can be told file by file.
    const Overlay none;
    const Overlay& over_b = side_b->kind == Side::Kind::Overlay ? side_b->overlay : none;
    const Overlay& over_a = side_a->kind == Side::Kind::Overlay && commit_a == commit_b ? side_a->overlay : none;
    std::set<std::string> paths;
    for (const Overlay* over : {&over_a, &over_b}) {
      for (const auto& [path, entry] : over->files) paths.insert(path);
      paths.insert(over->deleted.begin(), over->deleted.end());
    }
    auto tree_a = overlay::overlay_trees(repo, over_a, over_a, over_b, paths);
    if (!tree_a) return std::unexpected(tree_a.error());
    auto tree_b = overlay::overlay_trees(repo, over_b, over_a, over_b, paths);
    if (!tree_b) return std::unexpected(tree_b.error());
    auto inside = repo.changes(tree_a->text(), tree_b->text());
    if (!inside) return std::unexpected(inside.error());
    const std::string prefix = root + "/";
    for (Change& change : *inside) {
      change.path = prefix + change.path;
      if (change.old_path) *change.old_path = prefix + *change.old_path;
      parts.push_back({.change = std::move(change), .inner = Part::Inner{*tree_a, *tree_b, prefix}});
    }
  }
  std::ranges::stable_sort(parts, {}, [](const Part& part) -> const std::string& { return part.change.path; });
  return parts;
}

// The patches of `parts`: a moved submodule pointer's is made here without git; the rest go to git together.
Result<std::vector<patch::FilePatch>> patches_of(const Repo& repo, const Oid& a, const Oid& b, std::uint64_t budget,
                                                 std::vector<Part> parts, const std::string* whole = nullptr) {
  std::vector<Part> to_git;
  std::vector<std::size_t> to_git_at;
  std::vector<std::optional<patch::FilePatch>> placed(parts.size());
  for (std::size_t at = 0; at < parts.size(); ++at) {
    const Change& change = parts[at].change;
    if (!parts[at].inner && change.old_mode == overlay::kGitlinkMode && change.new_mode == overlay::kGitlinkMode) {
      auto fixed = patch::snapshot_change_patch(repo, a.text(), b.text(), budget, parts[at]);
      if (!fixed) return std::unexpected(fixed.error());
      placed[at] = std::move(*fixed);
    } else {
      to_git.push_back(std::move(parts[at]));
      to_git_at.push_back(at);
    }
  }
  auto patches = patch::item_patches(repo, a.text(), b.text(), to_git, budget, kLeastPerBatch, whole);
  if (!patches) return std::unexpected(patches.error());
  for (std::size_t n = 0; n < to_git_at.size(); ++n) placed[to_git_at[n]] = std::move((*patches)[n]);
  std::vector<patch::FilePatch> all;
  all.reserve(placed.size());
  for (auto& one : placed) all.push_back(std::move(*one));
  return all;
}

}  // namespace

Result<std::vector<Change>> Repo::snapshot_changes(const Oid& a, const Oid& b) const {
  auto parts = snapshot_parts(a, b);
  if (!parts) return std::unexpected(parts.error());
  std::vector<Change> changes;
  changes.reserve(parts->size());
  for (Part& part : *parts) changes.push_back(std::move(part.change));
  return changes;
}

Result<std::vector<Part>> Repo::snapshot_parts(const Oid& a, const Oid& b) const {
  auto found = changes(a.text(), b.text());
  if (!found) return std::unexpected(found.error());
  auto roots = changed_roots(*this, a, b, *found, {});
  if (!roots) return std::unexpected(roots.error());
  return parts_of(*this, a, b, std::move(*found), *roots);
}

Result<std::vector<patch::FilePatch>> Repo::snapshot_patches(const Oid& a, const Oid& b, std::uint64_t budget,
                                                             std::optional<std::vector<Change>> known) const {
  // Git's diff of the whole two trees is read while the changes are found, so
  // that its run need not wait for them: it holds every plain change's patch.
  std::optional<Result<std::string>> whole;
  auto found = [&] {
    if (known) return Result<std::vector<Change>>(std::move(*known));
    std::jthread reading([&] { whole.emplace(whole_diff(a.text(), b.text())); });
    return changes(a.text(), b.text());
  }();
  if (!found) return std::unexpected(found.error());
  // Without it the patches are asked for by path, as when the changes were known already.
  const std::string* read = whole && *whole ? &**whole : nullptr;
  const std::map<std::string, FolderTrees> trees = take_folders(*found);
  // The search for overlays mostly finds none, so the plain patches are made
  // while it runs, and made again from the overlays' parts when it finds some.
  std::optional<Result<std::set<std::string>>> roots;
  std::optional<Result<std::vector<patch::FilePatch>>> plain;
  {
    std::jthread searching([&] { roots.emplace(changed_roots(*this, a, b, *found, trees)); });
    std::vector<Part> parts;
    parts.reserve(found->size());
    for (const Change& change : *found) parts.push_back({.change = change});
    plain.emplace(patches_of(*this, a, b, budget, std::move(parts), read));
  }
  if (!*roots) return std::unexpected(roots->error());
  if ((*roots)->empty()) return std::move(*plain);
  auto parts = parts_of(*this, a, b, std::move(*found), **roots);
  if (!parts) return std::unexpected(parts.error());
  return patches_of(*this, a, b, budget, std::move(*parts));
}

}  // namespace qv_git::repo

namespace qv_git::overlay {

using repo::lossy;
using repo::split_lines;

Result<std::set<std::string>> roots_among(const Repo& repo, const Oid& a, const Oid& b,
                                          const std::set<std::string>& folders) {
  if (folders.empty()) return folders;
  // A line feed in a name would cut git's answers apart in the wrong places.
  if (std::ranges::any_of(folders, [](const std::string& folder) { return folder.find('\n') != std::string::npos; })) {
    auto all = repo.overlay_paths(a.text(), b.text());
    if (!all) return std::unexpected(all.error());
    std::set<std::string> roots;
    std::ranges::set_intersection(*all, folders, std::inserter(roots, roots.end()));
    return roots;
  }
  const std::vector<const Oid*> sides = a == b ? std::vector{&a} : std::vector{&a, &b};
  std::vector<std::pair<std::string, std::string>> asked;
  for (const std::string& folder : folders) {
    for (const Oid* side : sides) asked.emplace_back(folder, side->text() + ":" + folder + "/" + std::string(kMarker));
  }
  return holding_marker(repo, asked);
}

namespace {

Result<std::set<std::string>> holding_marker(const Repo& repo,
                                             const std::vector<std::pair<std::string, std::string>>& asked) {
  std::set<std::string> roots;
  if (asked.empty()) return roots;
  std::vector<driver::ObjectName> names;
  for (const auto& [folder, name] : asked) {
    auto colon = name.find(':');
    auto side = Oid::parse(name.substr(0, colon));
    auto object = side ? driver::ObjectName::at(*side, name.substr(colon + 1)) : Result<driver::ObjectName>(std::unexpected(side.error()));
    if (!object) break;
    names.push_back(std::move(*object));
  }
  if (names.size() == asked.size()) {
    if (auto told = driver::reader_info(repo, names)) {
      for (std::size_t at = 0; at < asked.size(); ++at) {
        if ((*told)[at] && (*told)[at]->type == "blob") roots.insert(asked[at].first);
      }
      return roots;
    }
  }
  Bytes lines_in;
  for (const auto& [folder, name] : asked) {
    lines_in.insert(lines_in.end(), name.begin(), name.end());
    lines_in.push_back('\n');
  }
  auto answers = repo.piped({"cat-file", "--batch-check=%(objecttype)"}, std::nullopt, lines_in);
  if (!answers) return std::unexpected(answers.error());
  const std::string text = lossy(*answers);
  auto lines = split_lines(text);
  if (lines.size() != asked.size()) return std::unexpected(GitError::unexpected("cat-file --batch-check"));
  for (std::size_t at = 0; at < asked.size(); ++at) {
    if (lines[at] == "blob") roots.insert(asked[at].first);
  }
  return roots;
}

}  // namespace
}  // namespace qv_git::overlay
