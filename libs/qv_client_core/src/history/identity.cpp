/*
 * Decides which streams a git commit belongs to, trying an exact key before looser ones: the
 * commit id, then the authorship, then author and time together with an equal patch id. The index
 * of these keys is built from the events in the logs and kept in the engine's area state until a
 * log changes. A lookup settles the first two keys from the index alone and leaves the third
 * pending, so that git is run only for commits that need their patch compared.
 */
#include "qv_client_core/history/identity.hpp"

#include <algorithm>
#include <set>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::history::identity {
namespace {

using qv_git::ops::CommitInfo;
using qv_model::CommitIdentity;

template <class T>
void add_once(std::vector<T>& list, T value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

qv_git::Result<std::map<std::string, CommitIdentity>> identities(const qv_git::Repo& repo,
                                                                 const std::vector<std::string>& ids) {
  std::map<std::string, CommitIdentity> found;
  if (ids.empty()) return found;
  auto read = repo.commits_with_patch_ids(ids);
  if (!read) return std::unexpected(read.error());
  // git shows them in the order asked; an id that is no full one is matched by that place.
  for (std::size_t at = 0; at < ids.size(); ++at) {
    const std::string& id = ids[at];
    auto hit = std::ranges::find(*read, id, [](const qv_git::ops::CommitWithPatch& each) { return each.commit.sha; });
    // For a short id no full sha is equal, so its place decides, but only if git returned one
    // commit per id. With fewer the places have shifted, and the id is left out of the result.
    if (hit == read->end() && read->size() == ids.size()) hit = read->begin() + static_cast<std::ptrdiff_t>(at);
    if (hit == read->end()) continue;
    // Keyed by the id as it was asked, which may be a short one.
    found.insert_or_assign(id, identity_of(*hit));
  }
  return found;
}

CommitIdentity identity_of(const qv_git::ops::CommitWithPatch& read) {
  const CommitInfo& commit = read.commit;
  return CommitIdentity{.author = commit.email, .authored = commit.authored, .message = commit.message_hash,
                        .patch = read.patch};
}

CommitIndex CommitIndex::of(const std::map<qv_model::StreamId, qv_log::StreamLog>& logs) {
  CommitIndex index;
  const qv_model::Kind kinds[] = {qv_model::KnownKind::commit_observed, qv_model::KnownKind::rewrite};
  for (const auto& [id, log] : logs) {
    const std::string stream = id.to_string();
    // A commit a step took over from the one before stays that step's work when
    // a rebase or a reword replaces it, so its new id is inherited too.
    std::set<std::string, std::less<>> inherited;
    // Both kinds come in one ordered list, because a rewrite is judged by the inherited ids noted
    // before it.
    for (const qv_model::Event* event : log.ordered_of_kinds(kinds)) {
      if (event->header().kind == qv_model::KnownKind::commit_observed) {
        auto seen = qv_log::decoded<qv_model::CommitObserved>(log, *event);
        if (!seen) continue;
        if (seen->relation == "inherited") inherited.insert(seen->sha);
        if (seen->relation == "inherited" || seen->relation == "dropped") continue;
        index.add(stream, seen->sha, seen->identity);
      } else if (auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *event)) {
        // `all_of` holds for an empty list, hence the first test. With `a` inherited, a rewrite of
        // `a` to `b` makes `b` inherited, and a later one of `b` to `c` makes `c` so too. A
        // rewrite that joins `a` with the stream's own `x` counts for this stream.
        if (!rewrite->old.empty() && std::ranges::all_of(rewrite->old, [&](const std::string& old) { return inherited.contains(old); })) {
          inherited.insert(rewrite->new_);
          continue;
        }
        index.add(stream, rewrite->new_, rewrite->identity);
      }
    }
  }
  return index;
}

void CommitIndex::add(const std::string& stream, const std::string& commit,
                      const std::optional<CommitIdentity>& identity) {
  add_once(by_commit[commit], stream);
  // Without an identity the commit can be found by its id only.
  if (!identity) return;
  add_once(by_authorship[identity->authorship()], stream);
  add_once(by_author_time[{identity->author, identity->authored}], std::pair(identity->patch, stream));
}

// Commit ids and authorships share one set, and callers test a commit against both. Matches that
// need a patch are not covered.
std::set<std::string> CommitIndex::keys_of(const std::set<std::string>& streams) const {
  std::set<std::string> keys;
  for (const auto* table : {&by_commit, &by_authorship}) {
    for (const auto& [key, listed] : *table) {
      if (std::ranges::any_of(listed, [&](const std::string& id) { return streams.contains(id); })) keys.insert(key);
    }
  }
  return keys;
}

// Pushes one result per commit, an empty one if nothing matched, so results stay parallel to
// `commits` and `pending` can refer to them by position.
Lookup Lookup::of(const CommitIndex& index, const std::vector<CommitInfo>& commits) {
  Lookup lookup;
  for (std::size_t at = 0; at < commits.size(); ++at) {
    const CommitInfo& commit = commits[at];
    if (auto hit = index.by_commit.find(commit.sha); hit != index.by_commit.end()) {
      lookup.results.push_back({hit->second, Found::Commit});
    } else if (auto alike = index.by_authorship.find(commit.authorship()); alike != index.by_authorship.end()) {
      lookup.results.push_back({alike->second, Found::Authorship});
    } else {
      lookup.results.push_back({});
      if (auto same = index.by_author_time.find({commit.email, commit.authored}); same != index.by_author_time.end()) {
        lookup.pending.emplace_back(at, same->second);
      }
    }
  }
  return lookup;
}

std::vector<Lookup::Result> Lookup::finish(const qv_git::Repo& repo, const std::vector<CommitInfo>& commits,
                                           std::map<std::string, std::string>* patches) && {
  if (pending.empty()) return std::move(results);
  std::vector<std::string> ids;
  for (const auto& [at, candidates] : pending) ids.push_back(commits[at].sha);
  auto found = repo.patch_ids(ids);
  // If git fails, the matches already found through the index still stand.
  if (!found) return std::move(results);
  std::map<std::string, std::string> patch_of(found->begin(), found->end());
  for (const auto& [at, candidates] : pending) {
    auto patch = patch_of.find(commits[at].sha);
    if (patch == patch_of.end()) continue;
    std::vector<std::string> streams;
    for (const auto& [recorded, stream] : candidates) {
      // One author and time can fit several commits, so only candidates with the same patch count.
      if (recorded == patch->second) add_once(streams, stream);
    }
    if (!streams.empty()) results[at] = {std::move(streams), Found::Patch};
  }
  // Comes last because `merge` moves entries out of `patch_of`. Keys the caller's map already has
  // keep their value there.
  if (patches) patches->merge(patch_of);
  return std::move(results);
}

std::shared_ptr<const CommitIndex> commit_index(Engine& engine) {
  // Every recorded event and every stream added or removed changes a log's
  // generation or the list itself, so a stale index is never handed out.
  std::vector<std::pair<StreamId, std::uint64_t>> key;
  key.reserve(engine.logs().size());
  for (const auto& [id, log] : engine.logs()) key.emplace_back(id, log.generation());
  auto& kept = engine.area_state<KeptIndex>();
  if (!kept.index || key != kept.key) {
    kept.index = std::make_shared<const CommitIndex>(CommitIndex::of(engine.logs()));
    kept.key = std::move(key);
  }
  // Shared ownership keeps this index alive for its holder even after a newer one replaces it
  // here.
  return kept.index;
}

}  // namespace qv_client_core::history::identity
