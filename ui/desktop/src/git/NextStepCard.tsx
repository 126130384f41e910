// The card at the top of the Git tab: what git expects next, its actions, what
// follows, and the paths a rebase onto the target would stop on.

import { memo, useEffect, useState } from "react";

import type { ActionId, NextStep } from "./nextStep";

export interface ClashNotice {
  paths: string[];
  resolveHere?(): void;
  askAgent?(): void;
}

export interface NextStepCardProps {
  step: NextStep;
  working: boolean;
  run(id: ActionId): void;
  clash: ClashNotice | null;
}

export const NextStepCard = memo(function NextStepCard({ step, working, run, clash }: NextStepCardProps) {
  // The first press of the replacing push only asks for a second; leaving the card forgets it.
  const [armed, setArmed] = useState(false);
  useEffect(() => setArmed(false), [step.title]);

  return (
    <section className={"next-step " + step.tone} aria-label="Next step">
      <h3>{step.title}</h3>
      {(step.actions.length > 0 || working) && (
        <div className="actions">
          {step.actions.map((action) => {
            const replace = action.id === "replace-upstream";
            return (
              <button
                key={action.id}
                type="button"
                className={action.kind ?? undefined}
                title={action.title}
                disabled={working || action.disabled}
                onClick={() => {
                  if (replace && !armed) setArmed(true);
                  else run(action.id);
                }}
              >
                {replace && armed ? "Replace it for sure" : action.label}
              </button>
            );
          })}
          {working && <span className="working">Working…</span>}
        </div>
      )}
      {step.then.length > 0 && <p className="then">{"Then: " + step.then.join(" · ")}</p>}
      {clash && (
        <div className="clash">
          <p>{"The rebase conflicts in " + clash.paths.join(", ") + "."}</p>
          {clash.resolveHere && (
            <button type="button" disabled={working} title="Starts the rebase and stops at the conflicts, for you to settle" onClick={clash.resolveHere}>
              Resolve here
            </button>
          )}
          {clash.askAgent && (
            <button type="button" disabled={working} onClick={clash.askAgent}>
              Ask the agent
            </button>
          )}
        </div>
      )}
    </section>
  );
});
