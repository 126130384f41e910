// The panel for reading what changed: the scope tabs, the file list or step
// rail, the find bar, one card per file and the end section. It slides over the
// window from the right and can be tucked away to a handle.

import { useMemo, type ReactNode } from "react";

import type { AppModel } from "../model/app";
import type { ChangesTarget } from "../model/changes";
import { DiffPanel } from "./panel/DiffPanel";
import { crowdedMinutes, makerTimes, TurnClock } from "./turnClock";

export function DiffViewer({ model }: { model: AppModel }) {
  const target = model.changes.changes;
  if (!target) return null;
  const viewedKey = target.stream ?? model.nav.workspace ?? "";
  return (
    <TurnNames model={model} target={target}>
      <DiffPanel key={viewedKey + "\0" + (target.scope ?? "") + "\0" + (target.turn ?? "")} model={model} target={target} viewedKey={viewedKey} />
    </TurnNames>
  );
}

// Every turn and hand edit the stream knows of, so that two in one minute are named apart.
function TurnNames({ model, target, children }: { model: AppModel; target: ChangesTarget; children: ReactNode }) {
  const events = model.content.stream === target.stream ? (model.content.whole ?? model.content.events) : null;
  const crowded = useMemo(
    () => crowdedMinutes([...makerTimes(events ?? []), ...(target.steps ?? []).filter((step) => step.kind !== "commit").map((step) => step.atMs)]),
    [events, target.steps],
  );
  return <TurnClock.Provider value={crowded}>{children}</TurnClock.Provider>;
}
