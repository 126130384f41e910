// A stream's commits that reached the target as other commits: rebased,
// cherry-picked or squashed onto it. Looked for from the cheapest way to the
// dearest: authorship, patch id, the fingerprint of the whole change.

#include <algorithm>
#include <atomic>
#include <map>

#include "qv_client_core/track/plan.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::track {
namespace {

using qv_git::Result;
using qv_git::ops::CommitInfo;

// Each commit's own change, by commit id: a commit never changes, so neither does its fingerprint.
qv_model::Locked<std::map<std::string, std::string, std::less<>>>& fingerprint_cache() {
  // Built on the first call and then shared by every repository, since the commit id alone is the
  // key.
  static qv_model::Locked<std::map<std::string, std::string, std::less<>>> cache(kFingerprintLock);
  return cache;
}

// Goes up only when git has worked out a fingerprint; a cache hit or a failure leaves it as it
// was.
std::atomic<std::size_t> computed{0};

// The fingerprint of `commit`'s change against its first parent; none for a root or on any failure.
std::optional<std::string> fingerprint_of(const qv_git::Repo& repo, const std::string& commit) {
  {
    // The lock ends with this block, so it is not held while git runs. Two threads may then work
    // out the same commit, and the later insert_or_assign just writes the same text again.
    auto cache = fingerprint_cache().lock();
    if (auto found = cache->find(commit); found != cache->end()) return found->second;
  }
  auto id = qv_git::Oid::parse(commit);
  if (!id) return std::nullopt;
  auto parent = repo.resolve(id->text() + "^");
  if (!parent || !*parent) return std::nullopt;
  auto fingerprint = repo.fingerprint(**parent, *id);
  if (!fingerprint) return std::nullopt;
  ++computed;
  std::string text = fingerprint->to_hex();
  fingerprint_cache().lock()->insert_or_assign(commit, text);
  return text;
}

}  // namespace

std::size_t fingerprints_computed() { return computed.load(); }

// Ids that match nothing are left out of the result, and plan() goes on treating those as missing.
// The first two ways give one change per id, so several ids may name the same target commit.
Result<std::vector<engine::track::Change>> landed_elsewhere(
    const qv_git::Repo& repo, const engine::track::Commits& commits, const std::vector<std::string>& ids,
    std::string_view target, const std::optional<std::string>& base, const std::optional<std::string>& fingerprint) {
  std::vector<engine::track::Change> found;
  if (ids.empty()) return found;
  std::string range(target);
  if (base) {
    // A base that parses and is known here cuts the history to the commits after it; otherwise the
    // whole target is read, up to kTargetHistory.
    auto parsed = qv_git::Oid::parse(*base);
    auto known = parsed ? repo.resolve_commit(parsed->text()) : Result<std::optional<qv_git::Oid>>();
    if (parsed && known && *known) range = (*known)->text() + ".." + std::string(target);
  }
  auto history = repo.log(range, kTargetHistory);
  // Falls back to the plain target, but only when a narrower range was tried, so a failing call is
  // not repeated unchanged.
  if (!history && range != target) history = repo.log(target, kTargetHistory);
  if (!history) return std::unexpected(history.error());

  // Newest first; of two commits with one key the older is kept.
  std::map<std::string, const CommitInfo*> by_key;
  for (const CommitInfo& commit : *history) by_key.insert_or_assign(commit.authorship(), &commit);

  std::vector<std::string> missing;
  for (const std::string& id : ids) {
    auto identity = commits.identities.find(id);
    if (identity != commits.identities.end()) {
      if (auto hit = by_key.find(identity->second.authorship()); hit != by_key.end()) {
        found.push_back({engine::track::Change::Landed{"found", {id}, *hit->second}});
        continue;
      }
    }
    missing.push_back(id);
  }

  std::vector<const CommitInfo*> candidates;
  for (const CommitInfo& commit : *history) {
    // Only target commits with the author and authored time of a missing one go on to patch ids,
    // which keeps that dearer step small.
    bool alike = std::any_of(missing.begin(), missing.end(), [&](const std::string& id) {
      auto identity = commits.identities.find(id);
      return identity != commits.identities.end() && identity->second.author == commit.email &&
             identity->second.authored == commit.authored;
    });
    if (alike) candidates.push_back(&commit);
  }
  if (!candidates.empty()) {
    std::vector<std::string> candidate_ids;
    for (const CommitInfo* commit : candidates) candidate_ids.push_back(commit->sha);
    auto patches = repo.patch_ids(candidate_ids);
    if (!patches) return std::unexpected(patches.error());
    std::map<std::string, std::string> patch_of(patches->begin(), patches->end());
    // Records the match and drops the id in one pass. Candidates keep the history's order, so the
    // newest commit with the same patch wins.
    std::erase_if(missing, [&](const std::string& id) {
      auto identity = commits.identities.find(id);
      if (identity == commits.identities.end() || !identity->second.patch) return false;
      for (const CommitInfo* commit : candidates) {
        auto patch = patch_of.find(commit->sha);
        if (patch != patch_of.end() && patch->second == *identity->second.patch) {
          found.push_back({engine::track::Change::Landed{"found", {id}, *commit}});
          return true;
        }
      }
      return false;
    });
  }

  // With nothing found, no id has left `missing`, so the single squash change names all of them.
  if (found.empty() && fingerprint && !history->empty()) {
    for (const CommitInfo& commit : *history) {
      // A commit without a fingerprint compares unequal. If the second of three commits matches,
      // the third is never computed.
      if (fingerprint_of(repo, commit.sha) == *fingerprint) {
        found.push_back({engine::track::Change::Landed{"squash", missing, commit}});
        break;
      }
    }
  }
  return found;
}

}  // namespace qv_client_core::track
