/*
 * Reads file contents and diff text by blob id, looking in a submodule's repository before the
 * folder's own. One lookup finds the repository that holds all the blobs asked for together with
 * their sizes, and the partial reads, the search for a change and the hunks build on it; reading a
 * whole text tries the repositories itself. Hunks are served in windows from a few diff texts kept
 * behind a lock, each with a cursor so that reading onward does not start over.
 */
#include "qv_client_core/history/files.hpp"

#include <algorithm>
#include <deque>
#include <memory>

#include "inside.hpp"
#include "qv_git/patch.hpp"
#include "qv_git/tree.hpp"
#include "qv_model/locked.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::history::diff {

using qv_git::GitError;
using qv_git::Oid;
using qv_git::Repo;
using qv_git::Result;

namespace {

// How many whole diff texts are kept. A hit does not move its entry, so the one stored longest ago
// goes first.
constexpr std::size_t kHunksKept = 4;

// The submodule's repository first when it opens, then the folder's.
Result<std::vector<Repo>> candidates(const std::filesystem::path& folder, const std::optional<std::string>& submodule) {
  // The folder must open even when a submodule is named, because the submodule's path is resolved
  // from its root. A submodule that does not open is only skipped.
  auto top = Repo::open(folder);
  if (!top) return std::unexpected(top.error());
  std::vector<Repo> repos;
  if (submodule) {
    std::string_view path = *submodule;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    // A path that would leave the workspace opens nothing, and the folder's own repository is asked.
    if (!path.empty()) {
      if (auto inner = open_inside(top->root(), path)) repos.push_back(std::move(*inner));
    }
  }
  repos.push_back(std::move(*top));
  return repos;
}

// One id that does not parse fails the whole list, so on success the ids match the input one to
// one and in order.
Result<std::vector<Oid>> parsed(const std::vector<std::string>& blobs) {
  std::vector<Oid> ids;
  for (const std::string& blob : blobs) {
    auto id = Oid::parse(blob);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

// One cached diff. `next_line` and `next_offset` describe the same place in `text`, as a line
// number and as a byte offset, and must change together.
struct Hunks {
  std::string root;
  std::string key;  // old id, ":", new id; "-" for a missing side
  std::shared_ptr<const std::string> text;
  std::uint64_t next_line = 0;
  std::uint64_t next_offset = 0;
};

qv_model::Locked<std::deque<Hunks>>& hunks_cache() {
  static qv_model::Locked<std::deque<Hunks>> cache("hunks lock");
  return cache;
}

// Cuts the window from the entry and moves its cursor; under the hunks lock.
HunksWindow cut(Hunks& entry, std::uint64_t first_line, std::uint64_t budget) {
  const std::string& text = *entry.text;
  std::uint64_t offset = 0;
  std::uint64_t skip = first_line;
  if (first_line >= entry.next_line) {
    offset = entry.next_offset;
    skip = first_line - entry.next_line;
  }
  const std::string_view rest = std::string_view(text).substr(offset);
  auto [start, end, reached] = qv_git::patch::lines_from(rest, skip, std::min(budget, kHunksWindowLimit));
  std::string_view window = rest.substr(start, end - start);
  std::uint64_t lines = static_cast<std::uint64_t>(std::ranges::count(window, '\n'));
  // A last line without a newline is still a line: "a\nb" holds one newline but counts as 2.
  if (!window.empty() && window.back() != '\n') ++lines;
  entry.next_line = first_line + lines;
  // `end` is relative to `rest`, so the offset where `rest` began is added back.
  entry.next_offset = offset + end;
  return HunksWindow{std::string(window), reached};
}

}  // namespace

// Finds the first repository that holds every blob asked for; blobs spread over two repositories
// count as missing. The pairs come back in the order asked, which callers use to tell the old side
// from the new.
Result<std::pair<Repo, std::vector<std::pair<Oid, std::uint64_t>>>> blobs_in(const std::filesystem::path& folder,
                                                                           const std::optional<std::string>& submodule,
                                                                           const std::vector<std::string>& blobs) {
  auto repos = candidates(folder, submodule);
  if (!repos) return std::unexpected(repos.error());
  auto ids = parsed(blobs);
  if (!ids) return std::unexpected(ids.error());
  for (Repo& repo : *repos) {
    // One git run asks for every size.
    auto sizes = repo.blob_sizes(*ids);
    // A failed size query ends the search, whereas a blob that is merely absent lets the next
    // repository be tried.
    if (!sizes) return std::unexpected(sizes.error());
    std::vector<std::pair<Oid, std::uint64_t>> found;
    for (const Oid& id : *ids) {
      auto size = sizes->find(id);
      if (size == sizes->end()) break;
      found.emplace_back(id, size->second);
    }
    if (found.size() == ids->size()) return std::pair{std::move(repo), std::move(found)};
  }
  return std::unexpected(GitError::message(std::string(kVersionMissing)));
}

Result<std::string> blob_text(const std::filesystem::path& folder, const std::optional<std::string>& submodule,
                              const std::string& blob) {
  auto repos = candidates(folder, submodule);
  if (!repos) return std::unexpected(repos.error());
  auto id = Oid::parse(blob);
  if (!id) return std::unexpected(id.error());
  for (const Repo& repo : *repos) {
    auto read = repo.blob(*id, kWholeTextLimit);
    if (!read) return std::unexpected(read.error());
    // An empty result means this repository does not have the blob, so the next one is asked.
    if (!*read) continue;
    // The blob exists but came without its bytes because it is over the limit. The size is whole
    // KB rounded down: 5000000 bytes reads as 4882 KB.
    if (!(*read)->bytes) {
      return std::unexpected(
          GitError::message("the file is too large to show whole (" + std::to_string((*read)->size / 1024) + " KB)"));
    }
    const qv_git::Bytes& bytes = *(*read)->bytes;
    // A single zero byte anywhere makes the file binary, so UTF-16 text with ASCII letters is
    // turned down too.
    if (std::ranges::find(bytes, std::uint8_t{0}) != bytes.end()) {
      return std::unexpected(GitError::message("it is a binary file"));
    }
    return qv_model::utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return std::unexpected(GitError::message(std::string(kVersionMissing)));
}

Result<std::pair<std::uint64_t, qv_git::Bytes>> blob_part(const std::filesystem::path& folder,
                                                          const std::optional<std::string>& submodule,
                                                          const std::string& blob, std::uint64_t start,
                                                          std::uint64_t length,
                                                          const std::optional<std::filesystem::path>& cache) {
  auto found = blobs_in(folder, submodule, {blob});
  if (!found) return std::unexpected(found.error());
  // One id was asked for, so a successful lookup holds exactly one pair.
  const auto& [id, size] = found->second.front();
  // The length is capped, so a caller may get less than it asked for; the full size is returned
  // with the bytes to show how much remains.
  auto bytes = found->first.blob_part(id, size, start, std::min(length, kPartLimit), cache);
  if (!bytes) return std::unexpected(bytes.error());
  return std::pair{size, std::move(*bytes)};
}

Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> blob_change(
    const std::filesystem::path& folder, const std::optional<std::string>& submodule, const std::string& old_blob,
    const std::string& new_blob, std::uint64_t from, const std::optional<std::filesystem::path>& cache) {
  auto found = blobs_in(folder, submodule, {old_blob, new_blob});
  if (!found) return std::unexpected(found.error());
  // Index 0 is the old blob and 1 the new one, as listed in the call above.
  const auto& sides = found->second;
  return found->first.blob_change(sides[0].first, sides[0].second, sides[1].first, sides[1].second, from, cache);
}

// Returns one window of the diff between two blobs, either of which may be absent for an added or
// deleted file. The lookup runs even when the text is cached, because the cache entry is matched
// by the root of the repository that holds the blobs.
Result<HunksWindow> hunks_part(const std::filesystem::path& folder, const std::optional<std::string>& submodule,
                               const std::optional<std::string>& old_blob, const std::optional<std::string>& new_blob,
                               std::uint64_t first_line, std::uint64_t budget) {
  std::vector<std::string> asked;
  for (const auto* blob : {&old_blob, &new_blob}) {
    if (*blob) asked.push_back(**blob);
  }
  auto found = blobs_in(folder, submodule, asked);
  if (!found) return std::unexpected(found.error());
  const Repo& repo = found->first;
  const std::string key = old_blob.value_or("-") + ":" + new_blob.value_or("-");
  const std::string root = qv_model::utf8::lossy(repo.root().string());
  auto same = [&](const Hunks& entry) { return entry.root == root && entry.key == key; };

  {
    auto held = hunks_cache().lock();
    // The window is cut while the lock is held, since cutting also moves the entry's cursor.
    if (auto hit = std::ranges::find_if(*held, same); hit != held->end()) return cut(*hit, first_line, budget);
  }
  // git runs with the lock let go, so one slow diff keeps no other reader waiting.
  std::optional<Oid> old_id;
  std::optional<Oid> new_id;
  // With both sides asked, the front is the old one and the back the new one. With one side asked,
  // front and back are the same pair, and only the side that was given reads it.
  if (old_blob) old_id = found->second.front().first;
  if (new_blob) new_id = found->second.back().first;
  auto text = repo.hunks(old_id, new_id);
  if (!text) return std::unexpected(text.error());

  auto held = hunks_cache().lock();
  // Another reader may have computed the same pair meanwhile; its cursor is as good.
  auto hit = std::ranges::find_if(*held, same);
  if (hit == held->end()) {
    held->push_front(Hunks{root, key, std::make_shared<const std::string>(std::move(*text))});
    while (held->size() > kHunksKept) held->pop_back();
    // Adding to the front of a deque invalidates its iterators, so `hit` is taken again from the
    // new first entry.
    hit = held->begin();
  }
  return cut(*hit, first_line, budget);
}

}  // namespace qv_client_core::history::diff
