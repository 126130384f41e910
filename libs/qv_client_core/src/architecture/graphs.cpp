#include "qv_client_core/architecture/graphs.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "qv_arch/graph/assemble.hpp"
#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/parts.hpp"
#include "qv_git/parallel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

constexpr std::size_t kChunkFiles = 200;
constexpr std::size_t kChunkWorkers = 8;

struct KeptRead {
  std::string tree;
  Read read;
};

qv_model::Locked<std::deque<KeptRead>>& kept_graphs() {
  static auto* kept = new qv_model::Locked<std::deque<KeptRead>>("graphs");
  return *kept;
}

struct Chunk {
  const Part* part;
  std::vector<std::pair<std::string, qv_git::Oid>> files;  // project path, blob
};

using Texts = std::vector<std::pair<std::string, std::string>>;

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

  std::vector<Chunk> chunks;
  std::uint64_t total = 0;
  for (const auto& part : read_parts->list) {
    auto files = build_files(part);
    total += files.size();
    for (std::size_t at = 0; at < files.size(); at += kChunkFiles) {
      Chunk chunk{.part = &part};
      for (std::size_t taken = at; taken < files.size() && taken < at + kChunkFiles; ++taken) {
        chunk.files.push_back(std::move(files[taken]));
      }
      chunks.push_back(std::move(chunk));
    }
  }
  report("build files", 0, total, "");

  std::atomic<std::uint64_t> done{0};
  auto read_chunks = qv_git::parallel::par_map_on(kChunkWorkers, chunks, [&](const Chunk& chunk) -> qv_git::Result<Texts> {
    std::vector<qv_git::Oid> ids;
    for (const auto& [path, blob] : chunk.files) ids.push_back(blob);
    auto got = texts(chunk.part->repo, std::move(ids));
    if (!got) return std::unexpected(got.error());
    const std::uint64_t now = done.fetch_add(chunk.files.size()) + chunk.files.size();
    report("build files", now, total, place_of(chunk.files.front().first));
    Texts pairs;
    for (const auto& [path, blob] : chunk.files) {
      // A blob over the size limit, or one the repository lacks, has no text.
      if (auto text = got->find(blob); text != got->end()) pairs.emplace_back(path, text->second);
    }
    return pairs;
  });

  qv_arch::project::Project project;
  for (auto& chunk : read_chunks) {
    if (!chunk) return std::unexpected(chunk.error());
    for (auto& [path, text] : *chunk) project.texts.insert_or_assign(std::move(path), std::move(text));
  }
  Read read;
  for (const auto& part : read_parts->list) {
    for (const auto& file : part.files) project.files.insert(part.prefix + file.path);
    if (!part.prefix.empty()) read.submodules.push_back(part.prefix.substr(0, part.prefix.size() - 1));
  }
  read.graph = qv_arch::readers::graph(project);

  if (read_parts->complete) {
    auto kept = kept_graphs().lock();
    if (kept->size() >= kKeptGraphs) kept->pop_front();
    kept->push_back(KeptRead{std::string(tree), read});
  }
  return read;
}

}  // namespace qv_client_core::architecture
