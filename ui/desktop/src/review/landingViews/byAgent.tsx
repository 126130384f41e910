// Landed by the stream's agent, through the project's landing skill or instructions, and how its latest run went.

import { landingRunText, startLandingLabel, type LandPlan } from "../landing";
import { closeButton, type LandingGiven, type LandingParts } from "./controls";

export function byAgentParts({ landing, actions, onClose }: LandingGiven, plan: LandPlan): LandingParts {
  const { busy, target } = landing;
  const moving = plan.submodules.filter((sub) => sub.state !== "landed").map((sub) => sub.path);
  const runText = landingRunText(plan.landing, target);
  const runState = plan.landing?.state;
  return {
    body: (
      <>
        <p>
          This project lands through{" "}
          {plan.skill ? (
            <>
              the <code>{plan.skill}</code> skill
            </>
          ) : (
            "the landing instructions of its policy"
          )}
          : the stream's agent follows it, for example opening the pull requests, waiting for their reviews and the build, and merging them.
          {moving.length > 0 ? ` The submodule branches land with it: ${moving.join(", ")}.` : ""}
        </p>
        {runText &&
          (runText.waits ? (
            <p className="notice warn">
              <strong>It waits for you.</strong> {runText.text}
            </p>
          ) : (
            <p className={runText.warn ? "notice warn" : undefined}>{runText.text}</p>
          ))}
        <p className="muted">The agent reports back, and while something is still pending, Quorvell has it look again later by itself. You can close this.</p>
      </>
    ),
    buttons: (
      <>
        {closeButton(onClose, false, busy)}
        {actions.startLanding && (
          <button type="button" className="primary" disabled={busy || runState === "running" || runState === "pending"} onClick={() => void landing.start()}>
            {startLandingLabel(plan.landing)}
          </button>
        )}
      </>
    ),
  };
}
