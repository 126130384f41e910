// Handed over to land when ready: what it still waits for, or why it waits for the author.

import { landingPhrase, rebasePrompt, stillWaiting, waitingOf } from "../landing";
import { Blockers, type LandingGiven, type LandingParts } from "./controls";

export function waitingParts({ landing, status, actions, onClose }: LandingGiven): LandingParts {
  const { intent, plan, asked, busy, working } = landing;
  const { handOver, ask } = actions;
  const waiting = waitingOf(intent, plan, status);
  const stuck = intent?.state === "stuck";
  const reason = stuck ? (intent?.reason ?? "") : null;
  const left = stillWaiting(plan, reason);
  return {
    body: (
      <>
        <p>
          <span className="badge working">{waiting.queue ? "queues when ready" : "lands when ready"}</span>{" "}
          {waiting.queue ? (
            <>
              It joins the merge queue for <span className="chip branch">{waiting.target}</span> by itself once ready.
            </>
          ) : (
            <>
              It lands on <span className="chip branch">{waiting.target}</span> by itself once ready.
            </>
          )}
        </p>
        {plan && !waiting.queue && <p>When nothing is missing, {landingPhrase(plan)}.</p>}
        {stuck && (
          <div className="notice warn" role="alert">
            <strong>It waits for you.</strong> {reason}
            {reason!.startsWith("Rebasing onto") && ask && (
              <>
                {" "}
                <button
                  type="button"
                  className="link"
                  onClick={() => {
                    ask(rebasePrompt(intent!.target));
                    onClose();
                  }}
                >
                  Ask the agent to rebase and resolve them
                </button>
              </>
            )}
          </div>
        )}
        {left.length > 0 && (
          <>
            <p>Still waiting for:</p>
            <Blockers items={left} />
          </>
        )}
        {left.length === 0 && plan && !stuck && <p>Nothing is missing: it goes ahead in a moment.</p>}
        {intent?.note && <p className="muted">{intent.note}</p>}
        <p className="muted">
          {asked ? "Handing it over… " : ""}You can close this: a notification tells you when it landed or needs you.
        </p>
      </>
    ),
    buttons: (
      <>
        {handOver && (
          <button type="button" disabled={busy} onClick={() => void landing.stop()}>
            {working === "Stopping…" ? "Stopping…" : "Stop waiting"}
          </button>
        )}
        <button type="button" className="primary" autoFocus onClick={onClose}>
          Close
        </button>
      </>
    ),
  };
}
