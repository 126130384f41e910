// Landed: here, with the commit the target is now at, or before the dialog opened.

import { shortId } from "../landing";
import { DoneButton, type LandingGiven, type LandingParts } from "./controls";

export function landedParts({ landing, onClose }: LandingGiven): LandingParts {
  const { outcome, target } = landing;
  return {
    body: (
      <>
        <p>
          Landed. <span className="chip branch">{target}</span> is at <span className="chip commit">{shortId(outcome!.landed)}</span>, the commit that was
          reviewed.
        </p>
        <p className="muted">
          The stream now shows it landed and is open to the whole team.{outcome!.switched ? ` This checkout is on ${target} again.` : ""}
        </p>
      </>
    ),
    buttons: <DoneButton onClose={onClose} />,
  };
}

export function landedBeforeParts({ onClose }: LandingGiven): LandingParts {
  return {
    body: <p>Landed. The stream shows it landed and is open to the whole team.</p>,
    buttons: <DoneButton onClose={onClose} />,
  };
}
