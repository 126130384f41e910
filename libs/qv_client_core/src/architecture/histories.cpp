#include "qv_client_core/architecture/histories.hpp"

#include <deque>
#include <string>
#include <utility>

#include "qv_client_core/architecture/kept.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

struct KeptHistory {
  std::string key;  // the repository's root and the commit, joined by "@"
  SharedHistory history;
};

qv_model::Locked<std::deque<KeptHistory>>& kept_histories() {
  static auto* kept = emptied_with_kept(new qv_model::Locked<std::deque<KeptHistory>>("histories"));
  kept_used();
  return *kept;
}

}  // namespace

SharedHistory history_at(const qv_git::Repo& repo, std::string_view commit) {
  // The commit comes from recorded events, a teammate's among them: git only
  // ever sees it as an object id.
  auto id = qv_git::Oid::parse(commit);
  if (!id) return nullptr;
  const std::string key = repo.root().string() + "@" + id->text();
  {
    auto kept = kept_histories().lock();
    for (const auto& entry : *kept) {
      if (entry.key == key) return entry.history;
    }
  }
  auto log = repo.files_log(id->text(), kHistoryCommits);
  if (!log) return nullptr;
  auto history = std::make_shared<const qv_arch::History>(qv_arch::History::from_log(*log));
  auto kept = kept_histories().lock();
  if (kept->size() >= kKeptHistories) kept->pop_front();
  kept->push_back(KeptHistory{key, history});
  return history;
}

}  // namespace qv_client_core::architecture
