#include "qv_client_core/architecture/parts.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ranges>

#include "qv_client_core/architecture/kept.hpp"
#include "qv_git/parallel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

constexpr int kDepthBound = 3;
constexpr std::size_t kSubmoduleWorkers = 8;
constexpr std::uint64_t kTextBudget = 256ull * 1024 * 1024;

// Link paths come from tree contents, which any commit may hold: only a plain
// relative path inside the checkout is ever joined to it.
bool plain_relative(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  for (auto piece : std::views::split(path, '/')) {
    std::string_view part(piece.begin(), piece.end());
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  std::error_code failed;
  auto resolved = std::filesystem::canonical(path, failed);
  if (failed) return std::nullopt;
  return resolved;
}

bool inside(const std::filesystem::path& folder, const std::filesystem::path& root) {
  auto [end, _] = std::ranges::mismatch(root, folder);
  return end == root.end();
}

qv_model::Locked<std::unique_ptr<Kept<std::string>>>& text_cache() {
  static auto* cache = new qv_model::Locked<std::unique_ptr<Kept<std::string>>>("texts");
  return *cache;
}

}  // namespace

std::optional<qv_git::Repo> submodule(const qv_git::Repo& repo, std::string_view path, std::string_view commit) {
  if (!plain_relative(path)) return std::nullopt;
  const auto folder = repo.root() / std::filesystem::path(std::string(path));
  const auto top = resolved_path(repo.root());
  const auto wanted = resolved_path(folder);
  if (!top || !wanted || !inside(*wanted, *top) || *wanted == *top) return std::nullopt;
  auto opened = qv_git::Repo::open(folder);
  if (!opened) return std::nullopt;
  const auto root = resolved_path(opened->root());
  if (root != wanted) return std::nullopt;
  if (!opened->has_commit(commit)) return std::nullopt;
  return std::move(*opened);
}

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

qv_git::Result<std::map<qv_git::Oid, std::string>> texts(const qv_git::Repo& repo, std::vector<qv_git::Oid> ids) {
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  std::map<qv_git::Oid, std::string> result;
  std::vector<qv_git::Oid> to_read;
  {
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
    result.insert_or_assign(id, std::move(text));
  }
  return result;
}

}  // namespace qv_client_core::architecture
