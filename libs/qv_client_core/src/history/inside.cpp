/*
 * Opens a repository below a root folder in three steps: the path's text is checked, the opened
 * repository must have that very folder as its top, and its resolved place must lie strictly below
 * the resolved root.
 */
#include "inside.hpp"

#include <algorithm>
#include <system_error>

namespace qv_client_core::history::diff {

std::optional<qv_git::Repo> open_inside(const std::filesystem::path& root, std::string_view path) {
  const std::filesystem::path relative(path);
  if (path.empty() || relative.has_root_path()) return std::nullopt;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  const std::filesystem::path folder = root / relative;
  std::error_code error;
  const auto wanted = std::filesystem::weakly_canonical(folder, error);
  if (error) return std::nullopt;
  auto repo = qv_git::Repo::open(folder);
  if (!repo) return std::nullopt;
  const auto top = std::filesystem::weakly_canonical(repo->root(), error);
  if (error || top != wanted) return std::nullopt;
  // A link inside may lead out: the repository's real place must lie within the root's.
  const auto outer = std::filesystem::weakly_canonical(root, error);
  if (error) return std::nullopt;
  auto [left, right] = std::mismatch(outer.begin(), outer.end(), top.begin(), top.end());
  // Compared part by part: for root `/w`, `/w/sub` passes, while `/w` itself has no part left and
  // `/web/sub` differs at the second part.
  if (left != outer.end() || right == top.end()) return std::nullopt;
  return std::move(*repo);
}

}  // namespace qv_client_core::history::diff
