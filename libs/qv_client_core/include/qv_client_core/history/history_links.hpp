#pragma once
// Which streams made the commits of a list read from git: found by id or
// authorship in the engine's commit index under the engine lock, then by patch
// id with only the repository, so that git runs after the lock is released.

#include <map>
#include <string>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/identity.hpp"
#include "qv_client_core/history/page.hpp"
#include "qv_git/log.hpp"
#include "qv_git/repo.hpp"

// Still in `track`, the namespace the engine's header declares it in.
namespace qv_client_core::history {

// Owns copies of all it holds, so it outlives the engine lock it was made under.
struct HistoryLinks {
  history::identity::Lookup lookup;
  std::map<std::string, std::string, std::less<>> titles;  // of every stream the engine lists, by id

  // One view per commit, in their order, each with the streams that made it;
  // a stream without a title (removed) is left out. `patches`, when given,
  // takes the patch ids the patch step computed, by commit id.
  std::vector<history::CommitView> link(const qv_git::Repo& repo, const std::vector<qv_git::ops::CommitInfo>& commits,
                                        std::map<std::string, std::string>* patches = nullptr) &&;
};

// Which streams made the commits, by id and authorship; the patch step is
// left to `HistoryLinks::link`, which runs git and needs no lock.
HistoryLinks history_links(Engine& engine, const std::vector<qv_git::ops::CommitInfo>& commits);
// Both steps at once, git included: for callers that hold the lock for their whole operation.
std::vector<history::CommitView> link_history(Engine& engine, const qv_git::Repo& repo,
                                              std::vector<qv_git::ops::CommitInfo> commits);

}  // namespace qv_client_core::history
