#include "qv_client_core/architecture/graphs.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "qv_arch/graph/assemble.hpp"
#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/kept.hpp"
#include "qv_client_core/architecture/parts.hpp"
#include "qv_git/fingerprint.hpp"
#include "qv_git/parallel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

// A window's texts are read in chunks by several workers at once.
constexpr std::size_t kChunkFiles = 200;
constexpr std::size_t kChunkWorkers = 8;
constexpr std::size_t kWindowFiles = kChunkFiles * kChunkWorkers;
constexpr std::uint64_t kWindowBytes = 64ull << 20;

struct KeptRead {
  std::string tree;
  qv_git::fingerprint::Fingerprint inputs;
  Read read;
};

qv_model::Locked<std::deque<KeptRead>>& kept_graphs() {
  static auto* kept = emptied_with_kept(new qv_model::Locked<std::deque<KeptRead>>("graphs"));
  kept_used();
  return *kept;
}

// A build file of one part of the tree.
struct BuildFile {
  std::string path;  // project path
  const Part* part;
  qv_git::Oid blob;
  std::uint64_t size = 0;
};

// What the readers see of a tree: every path, and the blob of each file a
// reader reads. Two trees alike in these have the same module graph, so a
// tree that changed only the texts of other files is not read again.
qv_git::fingerprint::Fingerprint inputs_of(const Parts& read_parts) {
  qv_git::fingerprint::Hasher hasher;
  qv_git::fingerprint::feed(hasher, "version", "module-graph-inputs-v1");
  for (const auto& part : read_parts.list) {
    qv_git::fingerprint::feed(hasher, "part", part.prefix);
    for (const auto& file : part.files) qv_git::fingerprint::feed(hasher, "path", file.path);
    for (const auto& [path, blob] : build_files(part)) {
      qv_git::fingerprint::feed(hasher, "build file", path);
      qv_git::fingerprint::feed(hasher, "blob", blob.text());
    }
  }
  return hasher.finish();
}

}  // namespace

bool graph_kept(std::string_view tree) {
  auto kept = kept_graphs().lock();
  return std::ranges::any_of(*kept, [&](const KeptRead& entry) { return entry.tree == tree; });
}

qv_git::Result<Read> graph_at(const qv_git::Repo& repo, std::string_view tree) {
  {
    auto kept = kept_graphs().lock();
    for (const auto& entry : *kept) {
      if (entry.tree == tree) return entry.read;
    }
  }
  auto read_parts = parts(repo, tree);
  if (!read_parts) return std::unexpected(read_parts.error());
  const auto inputs = inputs_of(*read_parts);
  if (read_parts->complete) {
    auto kept = kept_graphs().lock();
    for (const auto& entry : *kept) {
      if (entry.inputs != inputs) continue;
      Read same = entry.read;
      if (kept->size() >= kKeptGraphs) kept->pop_front();
      kept->push_back(KeptRead{std::string(tree), inputs, same});
      return same;
    }
  }

  // The readers ask for texts one file at a time, mostly in path order: each
  // miss reads the window of build files from there, so that at most one
  // window of texts is held, never every build file of the tree (for Python
  // that is every source).
  std::vector<BuildFile> wanted;
  for (const auto& part : read_parts->list) {
    const std::size_t first = wanted.size();
    std::vector<qv_git::Oid> ids;
    for (auto& [path, blob] : build_files(part)) {
      ids.push_back(blob);
      wanted.push_back(BuildFile{.path = std::move(path), .part = &part, .blob = blob});
    }
    if (ids.empty()) continue;
    auto sizes = part.repo.blob_sizes(ids);
    if (!sizes) return std::unexpected(sizes.error());
    for (auto at = wanted.begin() + static_cast<std::ptrdiff_t>(first); at != wanted.end(); ++at) {
      if (auto size = sizes->find(at->blob); size != sizes->end()) at->size = size->second;
    }
  }
  std::ranges::sort(wanted, {}, &BuildFile::path);
  const std::uint64_t total = wanted.size();
  report("build files", 0, total, "");

  std::mutex window_lock;
  std::map<std::string, std::string, std::less<>> window;
  std::optional<qv_git::GitError> failed;
  std::uint64_t done = 0;
  qv_arch::project::Project project;
  project.read = [&](std::string_view path) -> std::optional<std::string> {
    std::lock_guard lock(window_lock);
    if (auto found = window.find(path); found != window.end()) return found->second;
    auto at = std::ranges::lower_bound(wanted, path, {}, &BuildFile::path);
    if (at == wanted.end() || at->path != path || failed) return std::nullopt;
    window.clear();
    std::vector<std::vector<const BuildFile*>> chunks;
    std::size_t taken = 0;
    std::uint64_t bytes = 0;
    for (auto next = at; next != wanted.end() && taken < kWindowFiles && bytes < kWindowBytes; ++next) {
      if (next->part != at->part) continue;
      if (taken % kChunkFiles == 0) chunks.emplace_back();
      chunks.back().push_back(&*next);
      ++taken;
      bytes += next->size;
    }
    auto read_chunks = qv_git::parallel::par_map_on(
        kChunkWorkers, chunks, [&](const std::vector<const BuildFile*>& chunk) {
          std::vector<qv_git::Oid> ids;
          for (const BuildFile* file : chunk) ids.push_back(file->blob);
          return texts(at->part->repo, std::move(ids));
        });
    for (std::size_t index = 0; index < chunks.size(); ++index) {
      const auto& got = read_chunks[index];
      if (!got) {
        failed = got.error();
        return std::nullopt;
      }
      // A blob over the size limit, or one the repository lacks, has no text.
      for (const BuildFile* file : chunks[index]) {
        if (auto text = got->find(file->blob); text != got->end()) window.emplace(file->path, text->second);
      }
    }
    done = std::min(total, done + taken);
    report("build files", done, total, place_of(path));
    if (auto found = window.find(path); found != window.end()) return found->second;
    return std::nullopt;
  };
  Read read;
  for (const auto& part : read_parts->list) {
    for (const auto& file : part.files) project.files.insert(part.prefix + file.path);
    if (!part.prefix.empty()) read.submodules.push_back(part.prefix.substr(0, part.prefix.size() - 1));
  }
  read.graph = qv_arch::readers::graph(project);
  if (failed) return std::unexpected(*failed);

  if (read_parts->complete) {
    auto kept = kept_graphs().lock();
    if (kept->size() >= kKeptGraphs) kept->pop_front();
    kept->push_back(KeptRead{std::string(tree), inputs, read});
  }
  return read;
}

}  // namespace qv_client_core::architecture
