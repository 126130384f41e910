/*
 * Turns commits into views that name the streams they belong to, in two stages. The first reads
 * the engine and gathers titles and index hits into a `HistoryLinks` value; the second needs only
 * that value and the repository, so a caller can release the engine before git runs. Both stages
 * must get the same commits in the same order.
 */
#include "qv_client_core/history/history_links.hpp"

#include <set>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::history {
namespace {

using qv_git::ops::CommitInfo;

// Without the clamp, -1 would turn into a huge unsigned time.
std::uint64_t not_negative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace

std::vector<history::CommitView> HistoryLinks::link(const qv_git::Repo& repo, const std::vector<CommitInfo>& commits,
                                                    std::map<std::string, std::string>* patches) && {
  // `found[at]` belongs to `commits[at]`. `finish` uses up the lookup, so a `HistoryLinks` serves
  // one call.
  std::vector<history::identity::Lookup::Result> found = std::move(lookup).finish(repo, commits, patches);
  std::vector<history::CommitView> views;
  views.reserve(commits.size());
  for (std::size_t at = 0; at < commits.size(); ++at) {
    // By bytes, each once.
    std::set<std::string> ids(found[at].streams.begin(), found[at].streams.end());
    std::vector<history::StreamRef> refs;
    for (const std::string& id : ids) {
      auto title = titles.find(id);
      // A stream the engine did not list has no title and is left out.
      if (title != titles.end()) refs.push_back({id, title->second});
    }
    const CommitInfo& commit = commits[at];
    // `committed` is in seconds, so 1700 becomes 1700000 ms.
    views.push_back({
        .sha = commit.sha,
        .short_ = commit.short_,
        .subject = commit.subject,
        .author = commit.author,
        .time_ms = not_negative(commit.time_ms),
        .committed_ms = not_negative(commit.committed) * 1000,
        .streams = std::move(refs),
    });
  }
  return views;
}

HistoryLinks history_links(Engine& engine, const std::vector<qv_git::ops::CommitInfo>& commits) {
  HistoryLinks links;
  for (const StreamSummary& summary : engine.streams()) links.titles.insert_or_assign(summary.id, summary.title);
  links.lookup = history::identity::Lookup::of(*history::identity::commit_index(engine), commits);
  return links;
}

std::vector<history::CommitView> link_history(Engine& engine, const qv_git::Repo& repo,
                                              std::vector<qv_git::ops::CommitInfo> commits) {
  return history_links(engine, commits).link(repo, commits);
}

}  // namespace qv_client_core::history
