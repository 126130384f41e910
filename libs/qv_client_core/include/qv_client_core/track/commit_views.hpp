#pragma once
// The Git page's commit lists and single commit: the branch's own commits since
// it left its target, with those the upstream holds; another branch's commits
// that this one lacks, with where taking each, or the whole branch, would
// clash; and one commit with its files and whether it is pushed. Each commit
// carries the streams that made it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/history/page.hpp"
#include "qv_client_core/track/git_page.hpp"
#include "qv_client_core/history/history_links.hpp"
#include "qv_git/log.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::track::workspace {

// A branch view is cut to this many commits, the newest.
inline constexpr std::uint64_t kBranchCommits = 500;

// Another branch's view checks this many of its commits, the newest.
inline constexpr std::uint64_t kOtherCommits = 100;
inline constexpr std::size_t kClashWorkers = 8;

// The branch's commits before streams are attached.
struct BranchRead {
  qv_git::Repo repo;
  std::vector<qv_git::ops::CommitInfo> commits;  // oldest first
  std::vector<std::string> on_remote;            // in the commits' order
  std::optional<std::string> target;
};

// `target` none: the repository's default target; without one the lists are empty.
std::expected<BranchRead, std::string> read_branch_commits(const std::filesystem::path& folder,
                                                           const std::optional<std::string>& target);
std::expected<BranchCommitsView, std::string> branch_commits_of(const SharedEngine& engine,
                                                                const std::filesystem::path& folder,
                                                                const std::optional<std::string>& target);
// Another branch's commits that HEAD lacks, before streams are attached.
struct OtherRead {
  qv_git::Repo repo;
  std::string branch;                                 // as asked
  std::vector<qv_git::ops::CommitInfo> commits;       // newest first, at most `kOtherCommits`
  std::vector<std::vector<std::string>> conflicts;    // per commit: where copying it onto HEAD would clash
  std::vector<std::string> merge_conflicts;           // where merging the branch into HEAD would clash
  bool more = false;                                  // the branch has more such commits

  OtherBranchView link(history::HistoryLinks links) &&;
};

// `branch` is resolved before git sees it, so that no text can pass as an
// option. The per-commit clash checks run on at most `workers` threads.
std::expected<OtherRead, std::string> read_other_branch(const std::filesystem::path& folder, std::string_view branch,
                                                        std::size_t workers = kClashWorkers);
std::expected<OtherBranchView, std::string> other_branch_of(const SharedEngine& engine,
                                                            const std::filesystem::path& folder,
                                                            std::string_view branch,
                                                            std::size_t workers = kClashWorkers);
// None when `rev` names no commit; `rev` is never read as an option.
std::expected<std::optional<LastCommitView>, std::string> commit_view(const std::filesystem::path& folder,
                                                                      std::string_view rev);
std::expected<std::optional<LastCommitView>, std::string> last_commit(const std::filesystem::path& folder);

}  // namespace qv_client_core::track::workspace
