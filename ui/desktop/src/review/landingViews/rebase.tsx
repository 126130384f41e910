// The target moved on: the branch, and the submodules' branches, are rebased before it lands.

import { countOf, type LandPlan } from "../landing";
import { closeButton, switchBox, type LandingGiven, type LandingParts } from "./controls";

export function rebaseParts({ landing, actions, onClose }: LandingGiven, plan: LandPlan): LandingParts {
  const { busy, working, target, conflicts, switchAfter } = landing;
  const { rebase, handOver, switchBranch, resolveConflicts } = actions;
  const canHandOver = !!handOver;
  const subs = plan.submodules.filter((sub) => sub.state === "rebase").map((sub) => sub.path);
  return {
    body: (
      <>
        {plan.behind > 0 && (
          <p>
            <span className="chip branch">{target}</span> has {countOf(plan.behind, "new commit")} since <span className="chip branch">{plan.branch}</span> left
            it. Landing is a fast-forward, so the branch is rebased onto it first.
          </p>
        )}
        {subs.length > 0 && (
          <p>
            {subs.join(", ")} {subs.length === 1 ? "has" : "have"} new commits on {subs.length === 1 ? "its own target" : "their own targets"}. Their branches
            are rebased onto them, and {plan.branch} records the rebased commits.
          </p>
        )}
        <p className="muted">A clean rebase keeps the approvals: the change stays the same. Checks that run on every new commit run again before it can land.</p>
        {!plan.onBranch && (
          <p className="notice warn">
            The checkout is on another branch.{" "}
            {switchBranch && (
              <button type="button" className="link" disabled={busy} onClick={() => void landing.switchTo(plan.branch)}>
                Switch to {plan.branch}
              </button>
            )}
          </p>
        )}
        {plan.dirty && (
          <p className="notice warn">
            Commit or put aside the uncommitted changes in the checkout first{canHandOver ? "; Rebase and land waits for that." : "."}
          </p>
        )}
        {conflicts.length > 0 && (
          <p className="notice warn">
            The rebase stopped on conflicts in {conflicts.join(", ")}; the checkout is as it was.{" "}
            {resolveConflicts && (
              <button
                type="button"
                className="link"
                onClick={() => {
                  resolveConflicts(conflicts);
                  onClose();
                }}
              >
                Ask the agent to rebase and resolve them
              </button>
            )}
          </p>
        )}
        {canHandOver && switchBox(`Switch this checkout to ${target} afterwards, when it has nothing uncommitted`, switchAfter, busy, landing.setSwitchAfter)}
      </>
    ),
    buttons: (
      <>
        {closeButton(onClose, false, busy, "Cancel")}
        {rebase && (
          <button type="button" className={canHandOver ? undefined : "primary"} disabled={busy || !plan.onBranch || plan.dirty} onClick={() => void landing.rebase()}>
            {working === "Rebasing…" ? "Rebasing…" : canHandOver ? "Only rebase" : `Rebase onto ${target}`}
          </button>
        )}
        {canHandOver && (
          <button
            type="button"
            className="primary"
            disabled={busy}
            title="Rebases, waits for the checks that run again on the rebased commits, then lands"
            onClick={() => void landing.handOver(switchAfter)}
          >
            {working === "Handing it over…" ? "Handing it over…" : "Rebase and land"}
          </button>
        )}
      </>
    ),
  };
}
