#include "qv_client_core/track/commit_views.hpp"

#include "qv_client_core/track/git_work.hpp"
#include "qv_git/commits.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/rework.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::workspace {
namespace {

using qv_git::Repo;

std::string text_of(const qv_git::GitError& error) { return error.text(); }

}  // namespace

std::expected<BranchRead, std::string> read_branch_commits(const std::filesystem::path& folder,
                                                           const std::optional<std::string>& target) {
  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(text_of(repo.error()));
  BranchRead read{.repo = std::move(*repo), .target = target};
  if (!read.target) {
    auto found = read.repo.default_target();
    if (!found) return std::unexpected(text_of(found.error()));
    read.target = *found;
  }
  if (read.target) {
    auto commits = read.repo.branch_commits(*read.target, kBranchCommits);
    if (!commits) return std::unexpected(text_of(commits.error()));
    read.commits = std::move(*commits);
  }
  auto status = read.repo.status();
  if (!status) return std::unexpected(text_of(status.error()));
  if (status->upstream && !read.commits.empty()) {
    std::vector<std::string> ids;
    for (const auto& commit : read.commits) ids.push_back(commit.sha);
    read.on_remote = qv_git::rework::held_by(read.repo, *status->upstream, ids);
  }
  return read;
}

std::expected<BranchCommitsView, std::string> branch_commits_of(const SharedEngine& engine,
                                                                const std::filesystem::path& folder,
                                                                const std::optional<std::string>& target) {
  auto read = read_branch_commits(folder, target);
  if (!read) return std::unexpected(read.error());
  return BranchCommitsView{.target = read->target, .commits = git::linked(*engine, read->repo, read->commits),
                           .on_remote = std::move(read->on_remote)};
}

std::expected<std::optional<LastCommitView>, std::string> commit_view(const std::filesystem::path& folder,
                                                                      std::string_view rev) {
  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(text_of(repo.error()));
  auto id = repo->resolve(std::string(rev) + "^{commit}");
  if (!id) return std::unexpected(text_of(id.error()));
  if (!*id) return std::optional<LastCommitView>();
  const std::string sha = (*id)->text();
  auto files = repo->commit_files(sha);
  if (!files) return std::unexpected(text_of(files.error()));
  auto status = repo->status();
  if (!status) return std::unexpected(text_of(status.error()));
  bool pushed = false;
  if (status->upstream) {
    auto held = repo->is_ancestor(sha, *status->upstream);
    if (!held) return std::unexpected(text_of(held.error()));
    pushed = *held;
  }
  auto message = repo->message(sha);
  if (!message) return std::unexpected(text_of(message.error()));
  LastCommitView view{.sha = sha, .message = std::string(qv_model::utf8::trim_end(*message)), .pushed = pushed};
  for (auto& file : *files) {
    view.files.push_back({.path = qv_model::utf8::lossy(file.path), .op = std::move(file.status),
                          .additions = file.additions, .deletions = file.deletions});
  }
  return view;
}

std::expected<std::optional<LastCommitView>, std::string> last_commit(const std::filesystem::path& folder) {
  return commit_view(folder, "HEAD");
}

}  // namespace qv_client_core::workspace
