/*
 * Carries a stream into and out of the landing queue. place works out the repository, target,
 * remote and rules that belong to a stream, and the queue operations build on it: they find the
 * place, make a client, tell the queue, then sync the stream. enqueue first refuses whatever could
 * not land, while leave_queue also cleans up the candidate branch through drop_candidate. Errors
 * from git and the engine are wrapped as sync errors, so callers handle one error type.
 */
#include "qv_client_core/land/queue/queue.hpp"

#include <algorithm>
#include <filesystem>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/land/landings.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/listing.hpp"
#include "qv_client_core/sync/mirror.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/sync/queue.hpp"
#include "qv_client_core/track/plan.hpp"
#include "qv_git/replay.hpp"
#include "qv_git/tree.hpp"

namespace qv_client_core::land::queue {
namespace {

using engine::sync::SyncError;
using engine::sync::SyncResult;
using qv_sync::wire::QueueAction;
using qv_sync::wire::QueueListing;

SyncError engine_failure(EngineError error) { return SyncError::engine_failure(std::move(error)); }
SyncError refused(std::string text) { return engine_failure(EngineError::refused(std::move(text))); }

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += (all.empty() ? "" : ", ") + text;
  return all;
}

// The candidate branch on the checkout's remote when there is one, else the local one.
void delete_candidate(const qv_git::Repo& repo, const std::optional<std::string>& remote, const std::string& branch) {
  // Both results are dropped: the deletion is a best effort, and a branch that is already gone
  // does not stop the caller.
  if (remote) {
    (void)qv_git::replay::delete_remote_branch(repo, *remote, branch);
  } else {
    (void)repo.delete_ref("refs/heads/" + branch);
  }
}

}  // namespace

std::string Place::queue_path() const { return sync::queue_path(project, target); }

// Resolves where a stream lands. An own stream uses its checkout; someone else's uses the folder
// that fetch_snapshots returns. The engine lock is taken in short blocks and let go before the
// fetch, which is handed the lockable engine itself, and before the git reads at the end.
SyncResult<Place> place(qv_model::Locked<Engine>& engine, std::string_view stream) {
  bool own = false;
  {
    auto locked = engine.lock();
    auto log = locked->log(stream);
    if (!log) return std::unexpected(engine_failure(log.error()));
    own = owned(**log, locked->device(), locked->account());
  }
  std::string folder;
  if (own) {
    auto repo = engine.lock()->driver_repo(stream);
    if (!repo) return std::unexpected(engine_failure(repo.error()));
    if (!*repo) return std::unexpected(refused("the stream has no checkout"));
    folder = std::move(**repo);
  } else {
    auto fetched = sync::fetch_snapshots(engine, stream);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    folder = std::move(*fetched);
  }
  // Read only after the fetch above, so for another's stream the branch, target and policy are
  // looked up once the fetch has succeeded.
  qv_model::StreamMeta meta;
  review::QueueRules rules;
  {
    auto locked = engine.lock();
    auto found = locked->meta(stream);
    if (!found) return std::unexpected(engine_failure(found.error()));
    meta = std::move(*found);
    if (!meta.branch) return std::unexpected(refused("the stream has no branch yet"));
    if (!meta.target) return std::unexpected(refused("the stream has no target branch"));
    if (!meta.project) return std::unexpected(refused("the stream has no project"));
    std::optional<std::string> policy;
    // The policy text comes from the latest recorded head; with no head or no policy the default
    // rules stay.
    if (auto head = engine::review::latest_head(**locked->log(stream))) policy = head->first.policy;
    // A text that does not parse queues by the default rules.
    if (policy) {
      if (auto parsed = review::Policy::parse(*policy)) rules = parsed->queue_rules();
    }
  }
  auto repo = qv_git::Repo::open(folder);
  if (!repo) return std::unexpected(engine_failure(EngineError::git(repo.error())));
  auto remotes = repo->remote_names();
  if (!remotes) return std::unexpected(engine_failure(EngineError::git(remotes.error())));
  std::string remote;
  std::string target_branch = *meta.target;
  // Only a first part that names an existing remote is split off. With a remote "origin",
  // "origin/team/main" gives the remote "origin" and the branch "team/main"; "release/2" with no
  // remote "release" stays whole and counts as a local branch.
  if (auto slash = meta.target->find('/'); slash != std::string::npos) {
    std::string before = meta.target->substr(0, slash);
    if (std::ranges::find(*remotes, before) != remotes->end()) {
      remote = std::move(before);
      target_branch = meta.target->substr(slash + 1);
    }
  }
  // An empty remote means the target is a local branch, which exists as such only in the owner's
  // repository, so a helper is turned away here.
  if (remote.empty() && !own) {
    return std::unexpected(refused("the project has no remote here, so only its author's computer can land it"));
  }
  return Place{.repo = std::move(*repo), .branch = *meta.branch, .target = *meta.target, .remote = std::move(remote),
               .target_branch = std::move(target_branch), .project = *meta.project, .queue_rules = std::move(rules),
               .helping = !own};
}

SyncResult<sync::Client> client(qv_model::Locked<Engine>& engine) { return sync::configured_client(engine); }

SyncResult<QueueListing> tell(sync::Client& client, std::string_view stream, const QueueAction& action) {
  return sync::tell_queue(client, stream, action);
}

SyncResult<QueueListing> queue_listing(qv_model::Locked<Engine>& engine, std::string_view stream) {
  auto found = place(engine, stream);
  if (!found) return std::unexpected(std::move(found.error()));
  auto made = client(engine);
  if (!made) return std::unexpected(std::move(made.error()));
  return sync::fetch_queue(*made, found->project, found->target);
}

// Checks run from the cheapest to the dearest: the review status first, then the place and its
// submodules, and only then the request to the queue. Nothing is sent to the queue unless they all
// pass.
SyncResult<QueueListing> enqueue(qv_model::Locked<Engine>& engine, std::string_view stream) {
  auto status = review::review_status(*engine.lock(), stream, now_ms());
  if (!status) return std::unexpected(engine_failure(status.error()));
  if (!status->uses_queue) return std::unexpected(refused("the policy lands this stream directly, not through the queue"));
  if (!status->ready) {
    std::vector<std::string> missing;
    // Names each gate that has not passed, whatever other state it is in, so the refusal says what
    // is still open.
    for (const review::GateView& gate : status->gates) {
      if (gate.state != "pass") missing.push_back(gate.label);
    }
    return std::unexpected(refused("not ready for the queue: " + joined(missing)));
  }
  // Asked apart from readiness, since gates can all pass under a policy that wants no approvals.
  if (status->approvals_needed == 0) {
    return std::unexpected(refused(
        "nobody reviews it in Quorvell (the policy asks for no approvals), so the queue cannot land it; ask for "
        "approvals, or set up how the project lands ([land])"));
  }
  if (!status->head) return std::unexpected(refused("the branch has no commits yet"));
  // The head that the status judged is the one queued and the one whose submodules are examined,
  // so a commit made meanwhile does not slip in unreviewed.
  const std::string head = status->head->head;
  auto found = place(engine, stream);
  if (!found) return std::unexpected(std::move(found.error()));
  auto landings = land::submodule_landings(found->repo, found->target, head, true);
  if (!landings) return std::unexpected(engine_failure(EngineError::git(landings.error())));
  for (const land::SubmoduleLanding& landing : *landings) {
    // The builder rebases these itself when it builds the candidate.
    if (landing.state == land::LandingState::Rebase) continue;
    if (auto blocker = landing.blocker()) return std::unexpected(refused(*blocker));
  }
  // This second pass also covers the submodules in the Rebase state that the loop above skipped:
  // one of those with unpushed commits gets past the first loop and is refused here. Those already
  // landed are exempt. All paths are gathered before refusing, so the user sees the whole list at
  // once.
  std::vector<std::string> unpushed;
  for (const land::SubmoduleLanding& landing : *landings) {
    if (!landing.pushed && landing.state != land::LandingState::Landed) unpushed.push_back(landing.path);
  }
  if (!unpushed.empty()) {
    return std::unexpected(refused("the commits it records in " + joined(unpushed) +
                                   " are only on this computer, so its builds could not fetch them; push them first "
                                   "(Push all on the Git page)"));
  }
  auto made = client(engine);
  if (!made) return std::unexpected(std::move(made.error()));
  auto listing = tell(*made, stream,
                      QueueAction{QueueAction::Enqueue{.project = found->project, .target = found->target, .head = head}});
  if (!listing) return std::unexpected(std::move(listing.error()));
  // The queue already holds it; the error still tells that the stream did not sync.
  if (auto synced = sync::sync_one(engine, stream); !synced) return std::unexpected(std::move(synced.error()));
  return listing;
}

// The queue is told first, and the candidate goes only once it has accepted; when telling it
// fails, the candidate branch is left as it was. As in enqueue, a failed sync is returned as an
// error although the queue has already acted.
SyncResult<QueueListing> leave_queue(qv_model::Locked<Engine>& engine, std::string_view stream, std::string reason) {
  auto found = place(engine, stream);
  if (!found) return std::unexpected(std::move(found.error()));
  auto made = client(engine);
  if (!made) return std::unexpected(std::move(made.error()));
  auto listing = tell(*made, stream, QueueAction{QueueAction::Leave{.reason = std::move(reason), .conflict = std::nullopt}});
  if (!listing) return std::unexpected(std::move(listing.error()));
  drop_candidate(*found, std::nullopt);
  if (auto synced = sync::sync_one(engine, stream); !synced) return std::unexpected(std::move(synced.error()));
  return listing;
}

// Deletes the candidate branch in the main repository and in each submodule whose recorded commit
// the stream moved. It reports nothing back: what cannot be read or opened is passed over. Without
// a tip, the stream's local branch tells which submodules moved.
void drop_candidate(const Place& place, const std::optional<std::string>& tip) {
  const std::string candidate = place.candidate_branch();
  // A name that is not a branch of its own, or that is the target or the stream's branch, is never deleted.
  if (!place.queue_rules.branch_prefix.ends_with('/') || candidate == place.target_branch || candidate == place.branch ||
      !track::checked_branch(place.repo, candidate)) {
    return;
  }
  // Done before the submodules are worked out, so the main candidate is deleted even when no merge
  // base is found below.
  delete_candidate(place.repo, place.remote.empty() ? std::nullopt : std::optional(place.remote), candidate);
  const std::string from_tip = tip.value_or("refs/heads/" + place.branch);
  // The full target is used here, such as "origin/main", because the shortened target_branch may
  // not exist as a local branch.
  auto base = place.repo.merge_base(place.target, from_tip);
  if (!base || !*base) return;
  // Comparing from the merge base leaves out submodules that only the target has moved since the
  // stream forked.
  auto moved = place.repo.moved_gitlinks((*base)->text(), from_tip);
  if (!moved) return;
  for (const auto& link : *moved) {
    auto sub = qv_git::Repo::open(place.repo.root() / link.path);
    if (!sub) continue;
    // Each submodule is asked for its own remote, as its name may differ from the main
    // repository's; with none, the local branch is deleted.
    auto remote = sub->remote();
    std::optional<std::string> named;
    if (remote && *remote) named = (*remote)->first;
    delete_candidate(*sub, named, candidate);
  }
}

}  // namespace qv_client_core::land::queue
