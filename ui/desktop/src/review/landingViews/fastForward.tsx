// Ready to land as a fast-forward of the target, its submodules' targets first.

import { countOf, shortId, type LandPlan } from "../landing";
import { closeButton, switchBox, type LandingGiven, type LandingParts } from "./controls";

export function fastForwardParts({ landing, actions, onClose }: LandingGiven, plan: LandPlan): LandingParts {
  const { busy, working, target, switchAfter } = landing;
  const subs = plan.submodules.filter((sub) => sub.state === "fast_forward");
  const canSwitch = plan.onBranch && !plan.dirty;
  return {
    body: (
      <>
        <p>
          {countOf(plan.commits, "commit")} from <span className="chip branch">{plan.branch}</span> go onto <span className="chip branch">{plan.target}</span> as
          a fast-forward: {target} then points at <span className="chip commit">{shortId(plan.head)}</span>, exactly the commit that was reviewed and checked.
        </p>
        {subs.length > 0 && (
          <>
            <p>First, each submodule's own target moves forward to what the branch records:</p>
            <ul className="submodule-landings">
              {subs.map((sub) => (
                <li key={sub.path}>
                  <code>{sub.path}</code>: <span className="chip branch">{sub.target}</span> gets {sub.commits} {sub.commits === 1 ? "commit" : "commits"}
                </li>
              ))}
            </ul>
          </>
        )}
        {plan.local && <p className="muted">This repository has no remote, so the stream lands on your local {target} and nothing is pushed.</p>}
        {plan.dirty && <p>Uncommitted changes in the checkout stay there and do not land.</p>}
        {switchBox(`Switch this checkout to ${target} afterwards`, canSwitch && switchAfter, !canSwitch || busy, landing.setSwitchAfter)}
      </>
    ),
    buttons: (
      <>
        {closeButton(onClose, false, busy, "Cancel")}
        {actions.land && (
          <button type="button" className="primary" disabled={busy} onClick={() => void landing.land(canSwitch && switchAfter)}>
            {working === "Landing…" ? "Landing…" : `Land on ${target}`}
          </button>
        )}
      </>
    ),
  };
}
