// Not ready to land: what it waits for, and the hand-over to land when ready where it may be.

import { landingPhrase, SET_UP_LANDING, type LandPlan } from "../landing";
import { landAloneAdvice } from "../status";
import { Blockers, closeButton, switchBox, type LandingGiven, type LandingParts } from "./controls";

export function notReadyParts({ landing, status, actions, onClose }: LandingGiven, plan: LandPlan): LandingParts {
  const { busy, working, target, switchAfter } = landing;
  const { handOver, ask } = actions;
  const canHandOver = !!handOver && !plan.unreviewed && plan.commits > 0;
  const advice = status ? landAloneAdvice(status, plan.local) : null;
  const body = (
    <>
      <p>Not ready to land yet. It is waiting for:</p>
      <Blockers items={plan.blockers} />
      {advice && <p className="policy-advice">{advice}</p>}
      {canHandOver && (
        <p>
          <strong>Land when ready</strong> hands it over: as soon as nothing is missing, {landingPhrase(plan)}. You can close this and need not come
          back; a notification tells you when it landed, or if it needs you.
        </p>
      )}
      {canHandOver &&
        !plan.byAgent &&
        switchBox(`Switch this checkout to ${target} afterwards, when it has nothing uncommitted`, switchAfter, busy, landing.setSwitchAfter)}
    </>
  );
  if (plan.unreviewed && ask)
    return {
      body,
      buttons: (
        <>
          {closeButton(onClose)}
          <button
            type="button"
            className="primary"
            onClick={() => {
              ask(SET_UP_LANDING);
              onClose();
            }}
          >
            Set up landing with the agent
          </button>
        </>
      ),
    };
  if (canHandOver)
    return {
      body,
      buttons: (
        <>
          {closeButton(onClose, false, busy)}
          <button type="button" className="primary" disabled={busy} onClick={() => void landing.handOver(!plan.byAgent && switchAfter)}>
            {working === "Handing it over…" ? "Handing it over…" : "Land when ready"}
          </button>
        </>
      ),
    };
  return { body, buttons: closeButton(onClose, true) };
}
