// The landing dialog: the stream's landing plan in words, and the one way on
// that fits it: land it, rebase it first, hand it over to land when ready, or
// start the agent that lands it. Each action is here only where the program
// serves its command.

import { useId } from "react";

import { Overlay } from "../app/Overlay";
import { byAgentParts } from "./landingViews/byAgent";
import type { LandingGiven, LandingParts } from "./landingViews/controls";
import { fastForwardParts } from "./landingViews/fastForward";
import { landedBeforeParts, landedParts } from "./landingViews/landed";
import { notReadyParts } from "./landingViews/notReady";
import { rebaseParts } from "./landingViews/rebase";
import { waitingParts } from "./landingViews/waiting";
import type { ReviewStatus } from "./status";
import { useLanding, type LandingActions } from "./useLanding";

export interface LandingDialogProps {
  title: string;
  status: ReviewStatus | null;
  // The stream list marks the stream landed.
  landed: boolean;
  // The state of the stream's checkout as its watcher last saw it, when it is the open one.
  checkout?: string | null;
  actions: LandingActions;
  onClose(): void;
}

export function LandingDialog({ title, status, landed, checkout = null, actions, onClose }: LandingDialogProps) {
  const heading = useId();
  const landing = useLanding(status, landed, checkout, actions);
  const { plan, working, error, busy } = landing;
  const { body, buttons } = partsOf({ landing, status, actions, onClose });
  return (
    <Overlay className="dialog landing" labelledBy={heading} onClose={onClose} working={busy}>
      <p className="eyebrow">Land</p>
      <h2 id={heading}>{title || "Untitled stream"}</h2>
      {!plan && working && <p className="muted">{working}</p>}
      {body}
      {error && (
        <div className="notice error" role="alert">
          <p>{error}</p>
        </div>
      )}
      <div className="actions">
        {landing.failedFirst ? (
          <>
            <button type="button" onClick={() => void landing.load()}>
              Try again
            </button>
            <button type="button" className="primary" onClick={onClose}>
              Close
            </button>
          </>
        ) : (
          buttons
        )}
      </div>
    </Overlay>
  );
}

// The view's parts; nothing while nothing is known yet.
function partsOf(given: LandingGiven): LandingParts {
  const { view, plan } = given.landing;
  if (view === "landed") return landedParts(given);
  if (view === "landed-before") return landedBeforeParts(given);
  if (view === "waiting") return waitingParts(given);
  if (view === "not-ready" && plan) return notReadyParts(given, plan);
  if (view === "agent" && plan) return byAgentParts(given, plan);
  if (view === "rebase" && plan) return rebaseParts(given, plan);
  if (view === "fast-forward" && plan) return fastForwardParts(given, plan);
  return { body: null, buttons: null };
}
