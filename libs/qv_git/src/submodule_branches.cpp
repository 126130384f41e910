// Opening a submodule's own repository without leaving the checkout, and the
// branches of the submodules a stream worked in.

#include <sys/stat.h>

#include <map>
#include <system_error>

#include "qv_git/ops.hpp"
#include "qv_git/submodules.hpp"
#include "qv_git/tree.hpp"

namespace qv_git::submodules {
namespace {

namespace fs = std::filesystem;

// The submodule of the checkout at `top` whose folder `path` names once links
// are resolved, reached through the pointers each enclosing index records.
// `top_links` holds the top's pointers, read on first need.
std::optional<Repo> recorded_submodule(const Repo& top, const fs::path& top_real, std::string_view path,
                                       std::optional<std::vector<tree::TreeLink>>& top_links) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code error;
  const fs::path real = fs::canonical(top.root() / fs::path(std::string(path)), error);
  if (error) return std::nullopt;
  const fs::path relative = real.lexically_relative(top_real);
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  std::string rest = relative.generic_string();

  std::optional<Repo> inner;
  // Each step takes a recorded folder off the front, so the walk ends with the path.
  for (;;) {
    const Repo& at = inner ? *inner : top;
    std::vector<tree::TreeLink> read;
    if (inner || !top_links) {
      auto listed = at.gitlinks();
      if (!listed) return std::nullopt;
      (inner ? read : top_links.emplace()) = std::move(*listed);
    }
    const std::vector<tree::TreeLink>& links = inner ? read : *top_links;
    const tree::TreeLink* hit = nullptr;
    for (const tree::TreeLink& link : links) {
      if (rest == link.path || (rest.starts_with(link.path) && rest[link.path.size()] == '/')) {
        hit = &link;
        break;
      }
    }
    if (!hit) return std::nullopt;
    auto sub = open_submodule(at, hit->path);
    if (!sub) return std::nullopt;
    if (rest.size() == hit->path.size()) return sub;
    rest.erase(0, hit->path.size() + 1);
    inner = std::move(*sub);
  }
}

}  // namespace

std::optional<fs::path> folder_inside(const Repo& parent, std::string_view path) {
  fs::path at = parent.root();
  for (const fs::path& part : fs::path(std::string(path)).lexically_normal()) {
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
    at /= part;
    struct stat info;
    if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  }
  return at;
}

std::optional<Repo> open_submodule(const Repo& parent, std::string_view path) {
  auto folder = folder_inside(parent, path);
  if (!folder) return std::nullopt;
  auto repo = Repo::open(*folder);
  if (!repo) return std::nullopt;
  std::error_code error;
  if (!fs::equivalent(repo->root(), *folder, error) || error) return std::nullopt;
  return std::move(*repo);
}

std::vector<SubmoduleBranchView> submodule_branches(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<SubmoduleBranchView> views;
  auto top = Repo::open(root);
  if (!top) return views;
  std::error_code error;
  const fs::path top_real = fs::canonical(top->root(), error);
  if (error) return views;
  std::optional<std::vector<tree::TreeLink>> top_links;
  for (const std::string& path : paths) {
    auto sub = recorded_submodule(*top, top_real, path, top_links);
    if (!sub) continue;
    auto status = sub->status();
    if (!status) continue;
    views.push_back({.path = path, .branch = status->branch, .ahead = status->ahead,
                     .pushed = status->branch && status->upstream && status->ahead == 0});
  }
  return views;
}

}  // namespace qv_git::submodules
