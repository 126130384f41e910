// The list of steps, oldest first, each with its files under it once open.

import { useContext } from "react";

import { shortTime } from "../model/changes";
import { plural } from "../stream/transcript/text";
import { NOT_CROWDED, TurnClock, turnTime, type Crowded } from "./turnClock";
import type { StepView } from "./types";

export function stepTitle(step: StepView, crowded: Crowded = NOT_CROWDED): string {
  if (step.kind === "commit") return "Commit " + step.key.slice(0, 7);
  if (step.kind === "turn") return "Turn at " + turnTime(step.atMs, crowded, shortTime);
  if (step.key === "before") return "Before the first turn";
  return "Edited at " + turnTime(step.atMs, crowded, shortTime);
}

export function stepSubtitle(step: StepView): string {
  if (step.kind === "commit") return `${step.by} · ${shortTime(step.atMs)}`;
  if (step.kind === "turn") return `${step.by} asked`;
  if (step.key === "before") return "committed on the branch before its first turn";
  return step.by ? `${step.by}, between turns` : "between turns, outside the app";
}

// The first line of the turn's prompt as its author wrote it, or of the
// commit's message without markdown's marks.
export function stepLine(step: Pick<StepView, "kind" | "prompt">): string {
  const first = (step.prompt ?? "").split("\n")[0];
  return (step.kind === "turn" ? first : first.replace(/[*_`#>]+/g, "")).trim();
}

// The step's head; its files follow it as rows of their own.
export function StepItem(props: { step: StepView; viewed: number; picked: boolean; onPick(more: boolean): void; slot: string; measure?(element: HTMLElement | null): void }) {
  const { step, viewed, picked, onPick } = props;
  const files = step.diff.files.filter((file) => !file.pointer);
  const added = files.reduce((sum, file) => sum + file.additions, 0);
  const removed = files.reduce((sum, file) => sum + file.deletions, 0);
  const crowded = useContext(TurnClock);
  return (
    <li className={"step" + (picked ? " picked" : "")} ref={props.measure} data-slot={props.slot}>
      <button
        type="button"
        className="step-head"
        disabled={step.undone}
        title="Click to show only this; click again for all. Ctrl+click picks more."
        onClick={(event) => onPick(event.ctrlKey || event.metaKey)}
      >
        <strong>{stepTitle(step, crowded)}</strong>
        <span className="muted">{stepSubtitle(step)}</span>
        {step.prompt && <span className="step-prompt">{stepLine(step)}</span>}
        <span className="muted">
          {step.undone ? "undone" : `${plural(files.length, "file")} · +${added} −${removed}${viewed > 0 ? ` · ${viewed}/${files.length} viewed` : ""}`}
        </span>
      </button>
    </li>
  );
}
