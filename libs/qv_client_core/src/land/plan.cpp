/*
 * Works out whether a stream's branch can land on its target now and, if not, what stands in the
 * way. The engine lock is held only to read what the engine knows about the stream; the repository
 * is then opened and fetched without it. The order matters: the remote is fetched first, so that
 * the commit counts and submodule checks compare against the target as it is now, and the review
 * is read under the lock afterwards. Whatever speaks against landing is gathered as a list of
 * sentences, and the plan is ready only when that list is empty.
 */
#include "qv_client_core/land/plan.hpp"

#include <algorithm>
#include <tuple>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_git/ops.hpp"
#include "qv_model/or_null.hpp"

namespace qv_client_core::land {
namespace {

// An absent or empty detail gives the bare label, so that no blocker ends in a dangling colon.
// Label "Checks" with detail "lint failed" gives "Checks: lint failed".
std::string gate_blocker(const review::GateView& gate) {
  if (!gate.detail || gate.detail->empty()) return gate.label;
  return gate.label + ": " + *gate.detail;
}

// With no approvals asked a review changes nothing, so the advice names the keys that do, in the file that holds them.
std::string unreviewed_blocker(const review::ReviewStatus& status, const std::string& target) {
  // A review without a recorded head falls to the project's file on the target, since only a head
  // can say that a personal policy governs.
  const std::string file = status.head && status.head->personal_policy ? "your own policy.toml on this computer"
                                                                         : ".quorvell/policy.toml on " + target;
  return "The policy asks for no approvals and names no landing skill, so nothing says it may land. In " + file +
         ", add a [land] section with the skill or instructions the stream's agent lands it by, or set approvals "
         "under [review] to 1 or more so that a teammate's approval lets it land.";
}

}  // namespace

// A stream that lacks a checkout, branch or target is refused, so a place that comes back has all
// three; errors from the lookups themselves are passed on as they are.
EngineResult<LandingPlace> place(qv_model::Locked<Engine>& engine, std::string_view stream) {
  std::string folder, branch, target;
  {
    auto held = engine.lock();
    auto repo = held->driver_repo(stream);
    if (!repo) return std::unexpected(repo.error());
    if (!*repo) return std::unexpected(EngineError::refused("the stream has no checkout"));
    auto meta = held->meta(stream);
    if (!meta) return std::unexpected(meta.error());
    if (!meta->branch) return std::unexpected(EngineError::refused("the stream has no branch yet"));
    if (!meta->target) return std::unexpected(EngineError::refused("the stream has no target branch"));
    folder = std::move(**repo);
    branch = std::move(*meta->branch);
    target = std::move(*meta->target);
  }
  // Opening runs git, which never waits on the engine lock's holders.
  auto opened = qv_git::Repo::open(folder);
  if (!opened) return std::unexpected(EngineError::git(opened.error()));
  return LandingPlace{.repo = std::move(*opened), .branch = std::move(branch), .target = std::move(target)};
}

EngineResult<LandPlan> land_plan(qv_model::Locked<Engine>& engine, std::string_view stream) {
  auto found = place(engine, stream);
  if (!found) return std::unexpected(found.error());
  const qv_git::Repo& repo = found->repo;
  LandPlan plan{.branch = found->branch, .target = found->target};

  auto remotes = repo.remote_names();
  if (!remotes) return std::unexpected(EngineError::git(remotes.error()));
  // Only the part before the first slash can name a remote, and only if the repository has one so
  // named. With a remote "origin", "origin/release/2" gives remote "origin" and branch
  // "release/2", while "feature/x" stays a local target.
  if (std::size_t slash = plan.target.find('/'); slash != std::string::npos) {
    std::string remote = plan.target.substr(0, slash);
    if (std::ranges::find(*remotes, remote) != remotes->end()) {
      plan.remote = std::move(remote);
      plan.target_branch = plan.target.substr(slash + 1);
      plan.local = false;
    }
  }
  if (plan.local) {
    plan.target_branch = plan.target;
  } else if (auto fetched = repo.fetch_remote(plan.remote); !fetched) {
    // An unreachable remote ends the plan here, since counts against an old copy of the target
    // could call a branch ready that is not.
    return std::unexpected(EngineError::refused("cannot reach " + plan.remote + ": " + fetched.error().text()));
  }

  // The full ref name keeps a tag or remote branch of the same name from being taken for the
  // branch.
  auto head = repo.resolve("refs/heads/" + plan.branch);
  if (!head) return std::unexpected(EngineError::git(head.error()));
  if (!*head) return std::unexpected(EngineError::refused("the branch " + plan.branch + " is not in the checkout"));
  plan.head = (*head)->text();
  auto counts = repo.ahead_behind(plan.target, plan.head);
  if (!counts) return std::unexpected(EngineError::git(counts.error()));
  // The count of the target's own commits comes first: {2, 5} means that the target has 2 commits
  // the branch lacks and the branch brings 5.
  std::tie(plan.behind, plan.commits) = *counts;

  auto current = repo.branch();
  if (!current) return std::unexpected(EngineError::git(current.error()));
  plan.on_branch = *current && **current == plan.branch;
  // Uncommitted files are looked at only while the checkout stands on this branch; on another
  // branch they say nothing about this landing.
  if (plan.on_branch) {
    auto status = repo.status();
    if (!status) return std::unexpected(EngineError::git(status.error()));
    // An untracked file is in the way only where git would overwrite it.
    const bool tracked = std::ranges::any_of(status->files, [](const qv_git::ops::StatusFile& file) { return file.y != '?'; });
    // A single change to a tracked file settles it. Only when all entries are untracked is git
    // asked which of them it would overwrite, so three stray files that the target does not touch
    // leave the plan not dirty.
    if (!tracked && !status->files.empty()) {
      auto in_the_way = repo.untracked_in_the_way(plan.target, plan.head);
      if (!in_the_way) return std::unexpected(EngineError::git(in_the_way.error()));
      plan.dirty = !in_the_way->empty();
    } else {
      plan.dirty = tracked;
    }
  }

  auto status = [&]() {
    auto held = engine.lock();
    return review::review_status(*held, stream, now_ms());
  }();
  if (!status) return std::unexpected(status.error());

  for (const review::GateView& gate : status->gates) {
    // Any state but "pass" blocks, so a gate that is still waiting counts as much as a failed one.
    if (gate.state != "pass") plan.blockers.push_back(gate_blocker(gate));
  }
  // The review may lag behind the branch, so its head is compared with the tip read above;
  // approvals of older commits must not carry over to newer ones.
  if (status->head && status->head->head != plan.head) {
    plan.blockers.push_back("The branch has commits the review has not seen yet.");
  }
  if (plan.commits == 0) plan.blockers.push_back(plan.branch + " has nothing that " + plan.target + " does not have.");
  auto landings = land::submodule_landings(repo, plan.target, plan.head, true);
  if (!landings) return std::unexpected(EngineError::git(landings.error()));
  plan.submodules = std::move(*landings);
  // When an agent does the landing, submodule troubles stay visible in the plan but do not block,
  // and zero approvals are no obstacle. Otherwise a target on a remote needs at least one approval
  // asked for; a local target does not.
  if (!status->lands_by_agent) {
    std::ranges::move(land::blockers_of(plan.submodules), std::back_inserter(plan.blockers));
    if (status->approvals_needed == 0 && !plan.local) {
      plan.blockers.push_back(unreviewed_blocker(*status, plan.target));
      plan.unreviewed = true;
    }
  }
  // This must come after the last push into the blockers, since readiness is nothing but their
  // absence.
  plan.ready = plan.blockers.empty();
  plan.by_agent = status->lands_by_agent;
  plan.skill = status->land_skill;
  plan.landing = status->landing;
  return plan;
}

nlohmann::ordered_json to_json(const LandPlan& plan) {
  nlohmann::ordered_json subs = nlohmann::ordered_json::array();
  for (const auto& landing : plan.submodules) subs.push_back(land::to_json(landing));
  // An absent skill or landing is written as null, not left out, so a reader finds the same keys
  // for each plan.
  return {{"ready", plan.ready},
          {"blockers", plan.blockers},
          {"branch", plan.branch},
          {"target", plan.target},
          {"remote", plan.remote},
          {"targetBranch", plan.target_branch},
          {"local", plan.local},
          {"head", plan.head},
          {"commits", plan.commits},
          {"behind", plan.behind},
          {"onBranch", plan.on_branch},
          {"dirty", plan.dirty},
          {"submodules", std::move(subs)},
          {"byAgent", plan.by_agent},
          {"skill", qv_model::or_null<nlohmann::ordered_json>(plan.skill)},
          {"landing", plan.landing ? review::to_json(*plan.landing) : nlohmann::ordered_json(nullptr)},
          {"unreviewed", plan.unreviewed}};
}

}  // namespace qv_client_core::land
