/*
 * Reads a repository together with its submodules as one tree of prefixed paths. parts lists the
 * files at one tree and changed_paths the paths that differ between two; both recurse through
 * submodule, which decides whether a linked folder may be opened, and both stop at the same depth.
 * build_files picks the build files out of a part, and texts fetches blob contents through a cache
 * shared by the whole process.
 */
#include "qv_client_core/architecture/parts.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ranges>

#include "qv_arch/readers/skipped.hpp"
#include "qv_arch/readers/table.hpp"
#include "qv_client_core/architecture/kept.hpp"
#include "qv_git/parallel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

// With the first repository at depth 0, submodules are opened at depths 1 to 3; a link found at
// depth 3 is not followed.
constexpr int kDepthBound = 3;
constexpr std::size_t kSubmoduleWorkers = 8;
constexpr std::uint64_t kTextBudget = 256ull * 1024 * 1024;
constexpr std::uint32_t kLinkMode = 0160000;

// canonical resolves symbolic links and fails on a path that does not exist, so a submodule folder
// that is not there gives none.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  std::error_code failed;
  auto resolved = std::filesystem::canonical(path, failed);
  if (failed) return std::nullopt;
  return resolved;
}

// Compares whole path components, not characters: /a/bc is not inside /a/b. A folder equal to the
// root counts as inside, which is why submodule tests for that case separately.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& root) {
  auto [end, _] = std::ranges::mismatch(root, folder);
  return end == root.end();
}

qv_model::Locked<std::unique_ptr<Kept<std::string>>>& text_cache() {
  static auto* cache = emptied_with_kept(new qv_model::Locked<std::unique_ptr<Kept<std::string>>>("texts"));
  kept_used();
  return *cache;
}

}  // namespace

// Refuses empty pieces as well as dots, so "a//b" and "a/" fail along with "../a".
bool plain_relative(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  for (auto piece : std::views::split(path, '/')) {
    std::string_view part(piece.begin(), piece.end());
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

std::optional<qv_git::Repo> submodule(const qv_git::Repo& repo, std::string_view path, std::string_view commit) {
  if (!plain_relative(path)) return std::nullopt;
  const auto folder = repo.root() / std::filesystem::path(std::string(path));
  const auto top = resolved_path(repo.root());
  const auto wanted = resolved_path(folder);
  // The textual check above cannot see symbolic links, so the resolved folder must also lie
  // strictly below the resolved root.
  if (!top || !wanted || !inside(*wanted, *top) || *wanted == *top) return std::nullopt;
  auto opened = qv_git::Repo::open(folder);
  if (!opened) return std::nullopt;
  const auto root = resolved_path(opened->root());
  // The repository opened must be rooted at the folder itself; one rooted elsewhere, such as an
  // enclosing repository, would answer for the wrong files.
  if (root != wanted) return std::nullopt;
  if (!opened->has_commit(commit)) return std::nullopt;
  return std::move(*opened);
}

// Only a failure to list this repository's own tree is an error. A submodule that cannot be read
// is left out and clears complete, so the caller can tell a partial list from a full one.
qv_git::Result<Parts> parts(const qv_git::Repo& repo, std::string_view tree, std::string prefix, int depth) {
  auto entries = repo.tree_entries(tree);
  if (!entries) return std::unexpected(entries.error());
  auto& [files, links] = *entries;
  Parts result;
  result.list.push_back(Part{.repo = repo, .prefix = prefix, .files = std::move(files)});
  if (depth >= kDepthBound) {
    result.complete = links.empty();
    return result;
  }
  auto linked = qv_git::parallel::par_map_on(
      kSubmoduleWorkers, links, [&](const qv_git::tree::TreeLink& link) -> std::optional<Parts> {
        auto sub = submodule(repo, link.path, link.commit.text());
        if (!sub) return std::nullopt;
        auto sub_tree = sub->tree_of(link.commit.text());
        if (!sub_tree) return std::nullopt;
        // The prefix grows with each level: "libs/" and a link at "x" give "libs/x/", so paths
        // stay relative to the outermost repository.
        auto read = parts(*sub, sub_tree->text(), prefix + link.path + "/", depth + 1);
        if (!read) return std::nullopt;
        return std::move(*read);
      });
  for (auto& one : linked) {
    if (!one) {
      result.complete = false;
      continue;
    }
    result.complete = result.complete && one->complete;
    std::ranges::move(one->list, std::back_inserter(result.list));
  }
  return result;
}

qv_git::Result<std::vector<std::string>> changed_paths(const qv_git::Repo& repo, std::string_view old_tree,
                                                       std::string_view new_tree, std::string prefix, int depth) {
  // A checkout's head read against itself: nothing to ask git.
  if (old_tree == new_tree) return std::vector<std::string>{};
  auto changes = repo.changes(old_tree, new_tree);
  if (!changes) return std::unexpected(changes.error());
  std::vector<std::string> paths;
  // The files inside a moved submodule, or none when it cannot be compared.
  auto inside = [&](const qv_git::Change& change) -> std::optional<std::vector<std::string>> {
    // For a link these ids name commits, not blobs. A removed submodule has no new id, so its old
    // commit is used to open it.
    const auto& commit = change.new_blob ? change.new_blob : change.old_blob;
    if (!commit) return std::nullopt;
    auto sub = submodule(repo, change.path, commit->text());
    if (!sub) return std::nullopt;
    auto tree_at = [&](const std::optional<qv_git::Oid>& at) -> std::optional<qv_git::Oid> {
      // A side that does not exist is compared as the empty tree, so adding or removing a
      // submodule reports the files it holds.
      if (!at) {
        auto empty = sub->empty_tree();
        return empty ? std::optional(*empty) : std::nullopt;
      }
      if (!sub->has_commit(at->text())) return std::nullopt;
      auto tree = sub->tree_of(at->text());
      return tree ? std::optional(*tree) : std::nullopt;
    };
    auto old_at = tree_at(change.old_blob);
    auto new_at = tree_at(change.new_blob);
    if (!old_at || !new_at) return std::nullopt;
    auto found = changed_paths(*sub, old_at->text(), new_at->text(), prefix + change.path + "/", depth + 1);
    if (!found) return std::nullopt;
    return std::move(*found);
  };
  for (const auto& change : *changes) {
    const bool link = change.old_mode == kLinkMode || change.new_mode == kLinkMode;
    // The same bound as in parts: from depth 2 a link is still entered at depth 3, and from depth
    // 3 it is not.
    if (link && depth + 1 <= kDepthBound) {
      if (auto found = inside(change)) {
        std::ranges::move(*found, std::back_inserter(paths));
        continue;
      }
    }
    // Also reached by a link that could not be compared, which is then reported as the link's own
    // path so the change is not lost. A rename reports both names.
    paths.push_back(prefix + change.path);
    if (change.old_path) paths.push_back(prefix + *change.old_path);
  }
  return paths;
}

std::vector<std::pair<std::string, qv_git::Oid>> build_files(const Part& part) {
  std::vector<std::pair<std::string, qv_git::Oid>> found;
  for (const auto& file : part.files) {
    std::string path = part.prefix + file.path;
    if (qv_arch::readers::skipped(path)) continue;
    // The table's order is the order the readers are asked in; the first yes decides.
    if (std::ranges::any_of(qv_arch::readers::BUILD_READERS, [&](const auto& reader) { return reader.needs(path); })) {
      found.emplace_back(std::move(path), file.blob);
    }
  }
  return found;
}

// Duplicates are removed first, so a blob asked for twice is read once. An id for which blob_texts
// returns nothing is absent from the result, and a failed read fails the whole call, even when
// some texts were in the cache.
qv_git::Result<std::map<qv_git::Oid, std::string>> texts(const qv_git::Repo& repo, std::vector<qv_git::Oid> ids) {
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  std::map<qv_git::Oid, std::string> result;
  std::vector<qv_git::Oid> to_read;
  {
    // The lock covers only the lookup and is taken again to store, so other callers are not held
    // up while git reads.
    auto cache = text_cache().lock();
    if (!*cache) *cache = std::make_unique<Kept<std::string>>(kTextBudget);
    for (const auto& id : ids) {
      if (const auto* text = (*cache)->get(id.text())) {
        result.emplace(id, *text);
      } else {
        to_read.push_back(id);
      }
    }
  }
  if (to_read.empty()) return result;
  auto read = repo.blob_texts(to_read, kTextLimit);
  if (!read) return std::unexpected(read.error());
  auto cache = text_cache().lock();
  for (auto& [id, text] : *read) {
    (*cache)->insert(id.text(), text, text.size());
    // The text is moved only here, after the cache has been given it and its size.
    result.insert_or_assign(id, std::move(text));
  }
  return result;
}

}  // namespace qv_client_core::architecture
