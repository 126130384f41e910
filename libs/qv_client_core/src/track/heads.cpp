/*
 * Finds the streams whose branches a checkout should watch, works out each branch's current head
 * against the target, and records the ones that changed. note_heads drives it in three steps:
 * followed_heads copies what is needed out of the engine under its lock, plan_heads does the git
 * work with that lock released, and a second lock takes the results in. The copies in FollowedHead
 * are what let the middle step run without the engine.
 */
#include "qv_client_core/track/heads.hpp"

#include <tuple>

#include "qv_client_core/context/personal.hpp"
#include "qv_client_core/review/digest.hpp"
#include "qv_client_core/review/policy_source.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_client_core::track {

using qv_model::BranchHead;

EngineResult<std::vector<FollowedHead>> followed_heads(Engine& engine, const Checkout& checkout) {
  std::vector<FollowedHead> followed;
  for (StreamSummary& summary : engine.streams()) {
    if (!summary.own || summary.earlier || summary.project != checkout.key || !summary.branch) continue;
    // A landed stream is followed only while the checkout still stands on its branch.
    if (summary.landed && checkout.branch != summary.branch) continue;
    auto log = engine.log(summary.id);
    if (!log) return std::unexpected(log.error());
    std::optional<BranchHead> head;
    // A stream with no head yet keeps nullopt here, which plan_heads treats as changed.
    if (auto latest = review::latest_head(**log)) head = std::move(latest->first);
    followed.push_back({std::move(summary.id), std::move(*summary.branch), std::move(head)});
  }
  return followed;
}

qv_git::Result<std::vector<std::pair<std::string, BranchHead>>> plan_heads(const Checkout& checkout,
                                                                          const std::vector<FollowedHead>& followed,
                                                                          std::optional<std::string> personal) {
  std::vector<std::pair<std::string, BranchHead>> heads;
  if (!checkout.target) return heads;
  const std::string& target = *checkout.target;
  const qv_git::Repo& repo = checkout.repo;
  // Read once before the loop, so every stream in this pass is planned under the same policies.
  auto governing = review::governing_policy(repo, target, std::move(personal));
  if (!governing) return std::unexpected(governing.error());

  for (const FollowedHead& stream : followed) {
    auto head = repo.resolve("refs/heads/" + stream.branch);
    if (!head) return std::unexpected(head.error());
    // A branch that no longer exists is skipped, not reported as an error.
    if (!*head) continue;
    auto base = repo.merge_base(target, (*head)->text());
    if (!base) return std::unexpected(base.error());
    // Skips a branch that shares no history with the target or has nothing beyond it: if the
    // target is at C and the branch at its ancestor B, the merge base is B, equal to the head.
    if (!*base || **base == **head) continue;
    // The trees and the fingerprint stay unset until the comparison below has passed. They follow
    // from head and base, so comparing them would add nothing, and an unchanged stream is spared
    // the git calls.
    BranchHead planned{.branch = stream.branch, .target = target, .head = (*head)->text(), .base = (*base)->text(),
                       .policy = governing->policy, .personal_policy = governing->personal_policy};
    // A change of policy alone is a new head, so the review follows it.
    if (const auto& latest = stream.head;
        latest && std::tie(latest->head, latest->base, latest->branch, latest->target, latest->policy,
                           latest->personal_policy) == std::tie(planned.head, planned.base, planned.branch,
                                                                planned.target, planned.policy,
                                                                planned.personal_policy)) {
      continue;
    }
    // Runs before the head is handed back, so a failure here keeps it from reaching the engine.
    if (auto kept = repo.record_head(qv_git::snapshot::heads_ref(stream.stream), **head, **base); !kept) {
      return std::unexpected(kept.error());
    }
    auto head_tree = repo.tree_of(planned.head);
    if (!head_tree) return std::unexpected(head_tree.error());
    auto base_tree = repo.tree_of(planned.base);
    if (!base_tree) return std::unexpected(base_tree.error());
    auto fingerprint = repo.fingerprint(**base, **head);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    planned.head_tree = head_tree->text();
    planned.base_tree = base_tree->text();
    planned.fingerprint = fingerprint->to_hex();
    heads.emplace_back(stream.stream, std::move(planned));
  }
  return heads;
}

EngineResult<std::vector<std::string>> note_heads(qv_model::Locked<Engine>& engine, const Checkout& checkout,
                                                  std::uint64_t now_ms) {
  std::optional<std::string> personal;
  std::vector<FollowedHead> followed;
  {
    auto locked = engine.lock();
    personal = personal::personal_policy_text(*locked, checkout.key);
    auto found = followed_heads(*locked, checkout);
    if (!found) return std::unexpected(found.error());
    followed = std::move(*found);
  }
  auto planned = plan_heads(checkout, followed, std::move(personal));
  if (!planned) return std::unexpected(EngineError::git(planned.error()));
  std::vector<std::string> changed;
  // Nothing to record, so the engine is not locked a second time.
  if (planned->empty()) return changed;
  auto locked = engine.lock();
  for (auto& [stream, head] : *planned) {
    // An error here ends the loop, but streams noted earlier in it stay noted.
    auto noted = locked->note_branch_head(stream, std::move(head), now_ms);
    if (!noted) return std::unexpected(noted.error());
    // Only streams for which the engine reports a change are returned, which can be fewer than
    // were planned.
    if (*noted) changed.push_back(stream);
  }
  return changed;
}

}  // namespace qv_client_core::track
