/*
 * Reads git for what a client shows about commits: those of the checked-out branch, those another
 * branch has on top of it, and one commit with its files. The read functions open the repository
 * and gather plain results without the engine; branch_commits_of and other_branch_of then join
 * those results with what the engine knows. Failures come back as error text, so a caller can tell
 * a failed read from an empty one. In the other-branch path, commits and conflicts run in parallel
 * by index until link pairs them up.
 */
#include "qv_client_core/track/commit_views.hpp"

#include "qv_client_core/history/history_links.hpp"
#include "qv_client_core/track/git_work.hpp"
#include "qv_git/commits.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/parallel.hpp"
#include "qv_git/rework.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track::workspace {
namespace {

using qv_git::Repo;

std::string text_of(const qv_git::GitError& error) { return error.text(); }

}  // namespace

// Works in three steps that feed each other: settle the target, list the commits against it, then
// ask which of them the upstream holds. With no target given, one is derived from the chosen
// remote.
std::expected<BranchRead, std::string> read_branch_commits(const std::filesystem::path& folder,
                                                           const std::optional<std::string>& target) {
  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(text_of(repo.error()));
  BranchRead read{.repo = std::move(*repo), .target = target};
  // Only the upstream is wanted: the status would look at every file of the work tree too.
  std::optional<std::string> upstream;
  if (read.target) {
    auto found = read.repo.upstream();
    if (!found) return std::unexpected(text_of(found.error()));
    upstream = std::move(*found);
  } else {
    // Choosing the remote reads the upstream already.
    auto chosen = read.repo.remote_choice();
    if (!chosen) return std::unexpected(text_of(chosen.error()));
    upstream = std::move(chosen->upstream);
    auto found = read.repo.default_target_of(chosen->remote);
    if (!found) return std::unexpected(text_of(found.error()));
    read.target = *found;
  }
  // With no target even now, the read succeeds with an empty commit list, and the upstream
  // question below is skipped as well.
  if (read.target) {
    auto commits = read.repo.branch_commits(*read.target, kBranchCommits);
    if (!commits) return std::unexpected(text_of(commits.error()));
    read.commits = std::move(*commits);
  }
  if (upstream && !read.commits.empty()) {
    std::vector<std::string> ids;
    for (const auto& commit : read.commits) ids.push_back(commit.sha);
    read.on_remote = qv_git::rework::held_of_tip(read.repo, *upstream, "HEAD", ids);
  }
  return read;
}

// The engine is first touched after the git read has succeeded, so a folder that can't be read
// costs it nothing.
std::expected<BranchCommitsView, std::string> branch_commits_of(const SharedEngine& engine,
                                                                const std::filesystem::path& folder,
                                                                const std::optional<std::string>& target) {
  auto read = read_branch_commits(folder, target);
  if (!read) return std::unexpected(read.error());
  return BranchCommitsView{.target = read->target, .commits = track::git::linked(*engine, read->repo, read->commits),
                           .on_remote = std::move(read->on_remote)};
}

// Consumes the read: branch, conflicts and merge result are moved out, so it is called on an
// rvalue and once. conflicts[i] must belong to commits[i], and there must be an entry for each
// linked commit.
OtherBranchView OtherRead::link(history::HistoryLinks links) && {
  OtherBranchView view{.branch = std::move(branch), .more = more, .merge_conflicts = std::move(merge_conflicts)};
  std::vector<CommitView> linked = std::move(links).link(repo, commits);
  for (std::size_t i = 0; i < linked.size(); ++i) {
    view.commits.push_back({.commit = std::move(linked[i]), .conflicts = std::move(conflicts[i])});
  }
  return view;
}

std::expected<OtherRead, std::string> read_other_branch(const std::filesystem::path& folder, std::string_view branch,
                                                        std::size_t workers) {
  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(text_of(repo.error()));
  // The suffix ^{commit} peels an annotated tag down to its commit and refuses a name that leads
  // to something else, such as a tree. A failed lookup and a name that resolves to nothing are
  // reported apart.
  auto tip = repo->resolve(std::string(branch) + "^{commit}");
  if (!tip) return std::unexpected(text_of(tip.error()));
  if (!*tip) return std::unexpected("there is no branch " + std::string(branch));
  auto head = repo->resolve("HEAD^{commit}");
  if (!head) return std::unexpected(text_of(head.error()));
  if (!*head) return std::unexpected(std::string("there are no commits here to take them onto"));
  // Both ids are fixed here, so the list and the conflict tests speak of the same two commits even
  // if a branch moves meanwhile.
  const std::string theirs = (*tip)->text();
  const std::string ours = (*head)->text();

  OtherRead read{.repo = std::move(*repo), .branch = std::string(branch)};
  // One commit more than the limit is asked for, to learn whether the list goes on. Were the limit
  // 50, 51 found would set more and be cut to 50, while exactly 50 would leave more false.
  auto commits = qv_git::rework::commits_only_in(read.repo, theirs, kOtherCommits + 1);
  if (!commits) return std::unexpected(text_of(commits.error()));
  read.more = commits->size() > kOtherCommits;
  if (read.more) commits->resize(kOtherCommits);
  read.commits = std::move(*commits);
  if (read.commits.empty()) return read;

  // Each commit is tried by itself against the same head, not on top of the ones before it, so one
  // that builds on an earlier commit may clash here though the whole merge is clean. The workers
  // share read.repo by reference.
  read.conflicts = qv_git::parallel::par_map_on(workers, read.commits, [&](const qv_git::ops::CommitInfo& commit) {
    return qv_git::rework::pick_clashes(read.repo, commit.sha, ours);
  });
  // The pick results are stored unexamined, but a merge test that fails makes the whole read fail.
  auto merge = qv_git::rework::merge_clashes(read.repo, ours, theirs);
  if (!merge) return std::unexpected(text_of(merge.error()));
  read.merge_conflicts = std::move(*merge);
  return read;
}

std::expected<OtherBranchView, std::string> other_branch_of(const SharedEngine& engine,
                                                            const std::filesystem::path& folder,
                                                            std::string_view branch, std::size_t workers) {
  auto read = read_other_branch(folder, branch, workers);
  if (!read) return std::unexpected(read.error());
  // The lock is a temporary that ends with this statement. The slow git work comes before it and
  // the linking after it, so the engine is held just while the links are gathered.
  history::HistoryLinks links = history::history_links(*engine->lock(), read->commits);
  return std::move(*read).link(std::move(links));
}

// Has three outcomes: an error when git fails, an empty optional when rev names no commit, and
// otherwise the view.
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
  auto upstream = repo->upstream();
  if (!upstream) return std::unexpected(text_of(upstream.error()));
  // A commit counts as pushed when the upstream's tip descends from it or is it. Without an
  // upstream it stays false.
  bool pushed = false;
  if (*upstream) {
    auto held = repo->is_ancestor(sha, **upstream);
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

// In a repository without a first commit HEAD resolves to nothing, which gives an empty optional,
// not an error.
std::expected<std::optional<LastCommitView>, std::string> last_commit(const std::filesystem::path& folder) {
  return commit_view(folder, "HEAD");
}

}  // namespace qv_client_core::track::workspace
