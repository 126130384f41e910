/*
 * Fetches the text of one file at either end of a range, following submodule links when the path
 * leads into one. A git failure is an error, while a path with no text to show gives an empty
 * optional.
 */
#include "qv_client_core/architecture/file_text.hpp"

#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/architecture/parts.hpp"

namespace qv_client_core::architecture {

namespace {

// Depths 0 to 2 may follow a link. A file at depth 3 is still read, but no link is followed from
// there.
constexpr int kDeepestLink = 2;

}  // namespace

qv_git::Result<std::optional<std::string>> text_in(const qv_git::Repo& repo, std::string_view tree,
                                                   std::string_view path, int depth) {
  // The path comes from the window: it reaches git only as a path inside the tree.
  if (!plain_relative(path) || path.starts_with('-')) return std::optional<std::string>();
  auto text = repo.file_at(tree, path);
  if (!text) return std::unexpected(text.error());
  if (*text || depth > kDeepestLink) return text;
  // Tries folders from the shortest. For "libs/x/src/a.c" with a link at "libs/x", it checks
  // "libs", then "libs/x", and goes on with "src/a.c" inside the submodule.
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    const auto folder = path.substr(0, slash);
    auto link = repo.link_at(tree, folder);
    if (!link) return std::unexpected(link.error());
    if (!*link) continue;
    auto sub = submodule(repo, folder, (*link)->text());
    // A submodule that cannot be opened means no text, not a failure.
    if (!sub) return std::optional<std::string>();
    auto sub_tree = sub->tree_of((*link)->text());
    if (!sub_tree) return std::unexpected(sub_tree.error());
    return text_in(*sub, sub_tree->text(), path.substr(slash + 1), depth + 1);
  }
  return std::optional<std::string>();
}

qv_git::Result<std::optional<std::string>> file_text(const qv_client_core::history::diff::DiffRange& range, std::string_view path,
                                                     bool before) {
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  auto trees = ends(*repo, range);
  if (!trees) return std::unexpected(trees.error());
  return text_in(*repo, (before ? trees->first : trees->second).text(), path);
}

}  // namespace qv_client_core::architecture
