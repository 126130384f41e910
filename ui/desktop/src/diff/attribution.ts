// Which step of the stream made each changed row of a shown patch, by the
// signature lines each step's own patch added or removed.

import { isSignature, hunksOf } from "./explain";
import type { PatchRow } from "./patch";
import type { StepView } from "./types";

const key = (row: PatchRow) => `${row.kind}\0${row.text.slice(1).trim()}`;

// The step of each row (null for context rows and rows no step made), in the rows' order.
export function stepsOfRows(steps: readonly StepView[], path: string, rows: readonly PatchRow[]): (StepView | null)[] {
  const byText = new Map<string, StepView>();
  for (const step of steps) {
    if (step.undone) continue;
    for (const file of step.diff.files) {
      if (file.path !== path && file.oldPath !== path) continue;
      for (const hunk of hunksOf(file.patch)) for (const row of hunk) if (isSignature(row)) byText.set(key(row), step);
    }
  }
  const found = rows.map((row) => (isSignature(row) ? (byText.get(key(row)) ?? null) : null));
  const changed = (at: number) => rows[at]?.kind === "add" || rows[at]?.kind === "del";
  return rows.map((_, at) => {
    if (!changed(at) || found[at]) return found[at];
    // The run of changed rows around it lends the nearest step it knows.
    for (let far = 1; ; far++) {
      const back = at - far;
      const ahead = at + far;
      const inBack = back >= 0 && rows.slice(back, at).every((_, i) => changed(back + i));
      const inAhead = ahead < rows.length && rows.slice(at + 1, ahead + 1).every((_, i) => changed(at + 1 + i));
      if (!inBack && !inAhead) return null;
      if (inBack && found[back]) return found[back];
      if (inAhead && found[ahead]) return found[ahead];
    }
  });
}

// The tag a row carries in the question: the turn or hand edit that made it.
export function stepTag(step: StepView | null, time: (ms: number) => string): string {
  if (!step) return "";
  if (step.kind === "turn") return ` [turn ${time(step.atMs)}]`;
  if (step.kind === "edit") return ` [by hand ${time(step.atMs)}]`;
  return "";
}
