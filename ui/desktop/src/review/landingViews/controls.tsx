// What every view of the landing dialog is given and gives back, and the small
// controls they share. A view gives elements, not a component of its own, so
// that a change of view keeps the nodes it shares with the last one, and the
// focus on them.

import type { ReactNode } from "react";

import type { ReviewStatus } from "../status";
import type { Landing, LandingActions } from "../useLanding";

export interface LandingGiven {
  landing: Landing;
  status: ReviewStatus | null;
  actions: LandingActions;
  onClose(): void;
}

// What a view shows above the error, and its buttons below it.
export interface LandingParts {
  body: ReactNode;
  buttons: ReactNode;
}

export const closeButton = (onClose: () => void, primary = false, disabled = false, label = "Close") => (
  <button type="button" className={primary ? "primary" : undefined} disabled={disabled} onClick={onClose}>
    {label}
  </button>
);

export const switchBox = (label: string, checked: boolean, disabled: boolean, onChange: (on: boolean) => void) => (
  <label className="check">
    <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
    {label}
  </label>
);

export function DoneButton({ onClose }: { onClose(): void }) {
  return (
    <button type="button" className="primary" autoFocus onClick={onClose}>
      Done
    </button>
  );
}

export function Blockers({ items }: { items: string[] }) {
  return (
    <ul className="blockers">
      {items.map((item) => (
        <li key={item}>{item}</li>
      ))}
    </ul>
  );
}
