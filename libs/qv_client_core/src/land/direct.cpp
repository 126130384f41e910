/*
 * Lands a stream's branch by moving its target forward to the branch's head, and prepares the run
 * for projects whose agent does the landing. land, rebase_for_landing and landing_run each make a
 * fresh plan and test it themselves, so they do not lean on what a caller saw earlier. Submodules
 * land before the top level, and work that changed the checkout is followed by look, so that the
 * engine observes the new state.
 */
#include "qv_client_core/land/direct.hpp"

#include <algorithm>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/land/landings.hpp"
#include "qv_client_core/land/resolution.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/track/submodule_rebase.hpp"
#include "qv_client_core/track/observe.hpp"

namespace qv_client_core::land {

namespace {

EngineError refused(std::string text) { return EngineError::refused(std::move(text)); }

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += (all.empty() ? "" : " ") + text;
  return all;
}

// Only success or failure is passed on; what the observation returns is dropped.
EngineResult<void> look(qv_model::Locked<Engine>& engine, const qv_git::Repo& checkout) {
  auto looked = track::observe(engine, checkout.root().string(), now_ms());
  if (!looked) return std::unexpected(looked.error());
  return {};
}

}  // namespace

// Moves nothing until the plan has passed each test: ready, not the agent's to land, and neither
// the target nor a submodule's target moved on. Rebasing is left to the caller, through
// rebase_for_landing.
EngineResult<LandOutcome> land(qv_model::Locked<Engine>& engine, std::string_view stream, bool switch_after) {
  auto plan = land_plan(engine, stream);
  if (!plan) return std::unexpected(plan.error());
  if (!plan->ready) return std::unexpected(refused("not ready to land: " + joined(plan->blockers)));
  if (plan->by_agent) return std::unexpected(refused("the project lands through its landing skill; the stream's agent does it"));
  if (plan->behind > 0) {
    return std::unexpected(refused(plan->target + " moved since " + plan->branch + " left it; rebase onto it first"));
  }
  auto to_rebase = std::ranges::find_if(plan->submodules, [](const land::SubmoduleLanding& sub) {
    return sub.state == land::LandingState::Rebase;
  });
  if (to_rebase != plan->submodules.end()) {
    return std::unexpected(refused(to_rebase->target + " moved since the branch left it; rebase first"));
  }

  auto found = place(engine, stream);
  if (!found) return std::unexpected(found.error());
  const qv_git::Repo& checkout = found->repo;
  // Read before anything moves, and handed on as the value the target is expected to still have. A
  // target that does not exist yet gives no commit, which the push receives as an empty string.
  auto old = checkout.resolve(plan->target);
  if (!old) return std::unexpected(EngineError::git(old.error()));
  // Submodules go first because the top level's commits point at theirs: landed the other way
  // round, a failure would leave the target naming submodule commits that are not on their own
  // targets. A failure here leaves the top level where it was.
  if (auto landed = land::land_submodules(checkout, plan->submodules); !landed) {
    return std::unexpected(refused(landed.error()));
  }

  if (plan->local) {
    if (auto moved = land_locally(checkout, *plan, *old); !moved) return std::unexpected(moved.error());
  } else {
    // The push moves the tracking branch along itself: no fetch is needed after it.
    auto pushed = checkout.push_fast_forward(plan->remote, plan->head, plan->target_branch, *old ? (*old)->text() : "");
    if (!pushed) {
      return std::unexpected(refused(plan->remote + " refused the push, so nothing landed. Its " + plan->target_branch +
                                     " may be protected against direct pushes; then land through your git server. "
                                     "What it said: " + pushed.error().text()));
    }
  }
  if (auto looked = look(engine, checkout); !looked) return std::unexpected(looked.error());

  LandOutcome outcome{.landed = plan->head, .target = plan->target, .switched = false};
  // The switch is an extra: when it is not possible or fails, the landing still counts and
  // switched stays false. A remote target also needs the pull, as the push moved the tracking
  // branch and not the local one.
  if (switch_after && plan->on_branch && !plan->dirty && checkout.switch_(plan->target, std::nullopt)) {
    if (plan->local || checkout.pull()) {
      if (auto looked = look(engine, checkout); !looked) return std::unexpected(looked.error());
      outcome.switched = true;
    }
  }
  return outcome;
}

// Moves a local target branch in one of two ways, depending on whether this checkout has it
// checked out.
EngineResult<void> land_locally(const qv_git::Repo& checkout, const LandPlan& plan, const std::optional<qv_git::Oid>& old) {
  auto branch = checkout.branch();
  if (!branch) return std::unexpected(EngineError::git(branch.error()));
  // Moving only the ref of the checked-out branch would leave the index and files at the old
  // commit, so here a fast-forward merge moves all of them together.
  if (*branch == plan.target_branch) {
    if (auto merged = checkout.merge_fast_forward(plan.head); !merged) return std::unexpected(EngineError::git(merged.error()));
    return {};
  }
  auto head = qv_git::Oid::parse(plan.head);
  if (!head) return std::unexpected(EngineError::git(head.error()));
  // Passing the old commit makes the update fail if the branch has moved since land read it, so a
  // commit added in between is not dropped.
  if (auto updated = checkout.update_ref("refs/heads/" + plan.target_branch, *head, old); !updated) {
    return std::unexpected(refused(plan.target_branch + " moved while landing, so nothing landed: " + updated.error().text()));
  }
  return {};
}

// Returns the conflicting paths; an empty list means the rebase went through. It does not ask
// whether the plan is ready, only that the branch is checked out with no uncommitted changes.
EngineResult<std::vector<std::string>> rebase_for_landing(qv_model::Locked<Engine>& engine, std::string_view stream) {
  auto plan = land_plan(engine, stream);
  if (!plan) return std::unexpected(plan.error());
  if (!plan->on_branch) return std::unexpected(refused("check out " + plan->branch + " first"));
  if (plan->dirty) return std::unexpected(refused("commit or put aside the uncommitted changes first"));
  auto found = place(engine, stream);
  if (!found) return std::unexpected(found.error());
  auto rebased = track::submodules::rebase_with_submodules(found->repo, plan->target);
  if (!rebased) return std::unexpected(EngineError::git(rebased.error()));
  // Conflicts are a value and not an error, so the engine looks at the checkout after a conflicted
  // rebase as well.
  if (auto looked = look(engine, found->repo); !looked) return std::unexpected(looked.error());
  return std::move(*rebased);
}

// Words the plan for the agent, for example "3 commits land from topic onto origin/main."
// Submodules that have landed are left out, and with none left the text ends after that first
// sentence.
std::string landing_text(const LandPlan& plan, const std::vector<qv_git::submodules::SubmoduleBranchView>& branches) {
  std::string text = std::to_string(plan.commits) + " commits land from " + plan.branch + " onto " + plan.target + ".";
  std::vector<std::string> lines;
  for (const land::SubmoduleLanding& sub : plan.submodules) {
    if (sub.state == land::LandingState::Landed) continue;
    // A submodule without an entry here, or whose entry has no branch, is described as on "no
    // branch".
    auto branch = std::ranges::find(branches, sub.path, &qv_git::submodules::SubmoduleBranchView::path);
    std::string on = branch != branches.end() && branch->branch ? "branch " + *branch->branch : "no branch";
    std::string onto = sub.target.empty() ? "no target branch" : std::to_string(sub.commits) + " commits onto " + sub.target;
    lines.push_back(sub.path + " (commit " + sub.commit.substr(0, 10) + ", on " + on + ", " + onto + ")");
  }
  if (lines.empty()) return text;
  text += " The branch records commits in " + std::to_string(lines.size()) +
          " submodules, which land with it, each on its own target: ";
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "; ") + lines[i];
  return text + ".";
}

// The counterpart of land: it refuses the streams that land takes and accepts those whose plan is
// by_agent, so a stream has one way to land.
EngineResult<review::CheckRun> landing_run(qv_model::Locked<Engine>& engine, std::string_view stream) {
  auto plan = land_plan(engine, stream);
  if (!plan) return std::unexpected(plan.error());
  if (!plan->by_agent) {
    return std::unexpected(refused("the policy names no landing skill ([land]); Quorvell lands the stream itself"));
  }
  if (!plan->ready) return std::unexpected(refused("not ready to land: " + joined(plan->blockers)));
  // The lock lasts for this call alone and is released before place is given the locked engine.
  auto run = review::check_run(*engine.lock(), stream, "landing");
  if (!run) return std::unexpected(run.error());
  auto found = place(engine, stream);
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> paths;
  for (const land::SubmoduleLanding& sub : plan->submodules) {
    if (sub.state != land::LandingState::Landed) paths.push_back(sub.path);
  }
  std::vector<qv_git::submodules::SubmoduleBranchView> branches;
  // The checkout is asked about submodule branches only when some submodule still has to land.
  if (!paths.empty()) branches = qv_git::submodules::submodule_branches(found->repo.root(), paths);
  run->note = landing_text(*plan, branches);
  return run;
}

EngineResult<void> after_landing(qv_model::Locked<Engine>& engine, std::string_view stream) {
  auto found = place(engine, stream);
  if (!found) return std::unexpected(found.error());
  // A slash alone does not make a remote: "origin/main" is fetched from origin if that remote
  // exists, while a local branch "topic/x" is not fetched unless a remote is called topic. A
  // failed fetch is passed over, and the look then goes by what the repository already holds.
  if (auto slash = found->target.find('/'); slash != std::string::npos) {
    auto remotes = found->repo.remote_names();
    if (!remotes) return std::unexpected(EngineError::git(remotes.error()));
    const std::string remote = found->target.substr(0, slash);
    if (std::ranges::find(*remotes, remote) != remotes->end()) (void)found->repo.fetch_remote(remote);
  }
  return look(engine, found->repo);
}

// Ties the two endings of an agent's run to their functions; by_agent hands them to the hub with
// the run.
CheckEnds check_ends() { return CheckEnds{.resolved = land::finish_resolution, .landed = after_landing}; }

nlohmann::ordered_json to_json(const LandOutcome& outcome) {
  return {{"landed", outcome.landed}, {"target", outcome.target}, {"switched", outcome.switched}};
}

}  // namespace qv_client_core::land
