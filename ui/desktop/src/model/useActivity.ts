// What each stream's agent is doing, which agents are busy, and when the user
// last looked at each stream.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import type { Activity, Backend, BatchUpdate, Nav } from "./app";
import type { HandlerMap } from "./hub";
import { keepIfEqual, KeyedThrottle } from "./pacing";
import { readStored, writeStored } from "./prefs";
import { everyWhileShown } from "./shown";
import { useLatest, useSyncedState } from "./syncedState";
import type { ActivityView, AgentDelta, TurnOutcome } from "./types";

export const ACTIVITY_GAP_MS = 1000;
export const WAKE_GRACE_MS = 3000;
const LONGEST_TIMER_MS = 2 ** 31 - 1;

export interface ActivityDeps {
  backend: Backend;
  nav: Pick<Nav, "streams" | "selected">;
  batchUpdate: BatchUpdate;
}

function readSeen(): Record<string, number> {
  try {
    const seen = JSON.parse(readStored("seen") ?? "{}") as unknown;
    return seen && typeof seen === "object" && !Array.isArray(seen) ? (seen as Record<string, number>) : {};
  } catch {
    return {};
  }
}

// Unseen changes count from the very first start of the page on.
function readSeenSince(): number {
  const stored = Number(readStored("seen-since") ?? NaN);
  if (Number.isFinite(stored)) return stored;
  const now = Date.now();
  writeStored("seen-since", String(now));
  return now;
}

const isRunning = (agent: unknown) => (agent as { state?: unknown } | null)?.state === "running";

// How often the selected stream's activity is read while its agent works on; null: not polled.
export function pollInterval(busy: boolean, view: ActivityView | undefined): number | null {
  if (!busy && view?.state !== "background") return null;
  if (view?.log) return 2000;
  if (view?.agents?.some(isRunning)) return 5000;
  return 15000;
}

// When an armed stream is read again: a little after its wake time, at once plus that when it passed.
export const wakeDelay = (wakeMs: number, now: number): number => Math.min(Math.max(wakeMs - now, 0) + WAKE_GRACE_MS, LONGEST_TIMER_MS);

export function useActivity({ backend, nav, batchUpdate }: ActivityDeps): Activity {
  const [activity, setActivity] = useSyncedState<Record<string, ActivityView>>({});
  const [busy, setBusy, busyRef] = useSyncedState<Record<string, boolean>>({});
  const [seen, setSeen] = useSyncedState<Record<string, number>>(readSeen);
  const [seenSince] = useState(readSeenSince);
  const batch = useLatest(batchUpdate);
  const selected = useLatest(nav.selected);

  const markBusy = useCallback(
    (stream: string, flag: boolean) => setBusy((old) => (old[stream] === flag ? old : { ...old, [stream]: flag })),
    [setBusy],
  );

  const markSeen = useCallback(
    (stream: string) =>
      setSeen((old) => {
        const next = { ...old, [stream]: Date.now() };
        writeStored("seen", JSON.stringify(next));
        return next;
      }),
    [setSeen],
  );

  // How many turns of each stream ended; a read asked before the last end
  // answers for the turn that ended and is dropped, the read after it counts.
  const ended = useRef(new Map<string, number>());
  const reads = useMemo(
    () =>
      new KeyedThrottle<string>(ACTIVITY_GAP_MS, async (stream) => {
        const asked = ended.current.get(stream) ?? 0;
        const stale = () => (ended.current.get(stream) ?? 0) !== asked;
        const view = (await backend.agentActivity!(stream)) as ActivityView;
        if (stale()) return;
        batch.current(() => {
          // The batch applies later: a turn may have ended since the answer came.
          if (stale()) return;
          setActivity((old) => {
            const kept = keepIfEqual(old[stream], view);
            return kept === old[stream] ? old : { ...old, [stream]: kept };
          });
          const working = view?.state === "working" || view?.state === "tool";
          setBusy((old) => (old[stream] === working ? old : { ...old, [stream]: working }));
        });
      }),
    [backend, batch, setActivity, setBusy],
  );
  const seenMarks = useMemo(
    () => new KeyedThrottle<string>(ACTIVITY_GAP_MS, (stream) => batch.current(() => markSeen(stream))),
    [batch, markSeen],
  );
  useEffect(
    () => () => {
      reads.stop();
      seenMarks.stop();
    },
    [reads, seenMarks],
  );

  const refreshActivity = useCallback((stream: string) => reads.call(stream), [reads]);

  const listSeen = useRef(false);
  useEffect(() => {
    if (listSeen.current || nav.streams.length === 0) return;
    listSeen.current = true;
    for (const stream of nav.streams) if (stream.own && !stream.landed && !stream.hidden) reads.call(stream.id);
  }, [nav.streams, reads]);

  // Looks at: the wake time of each armed stream, once, when it comes.
  useEffect(() => {
    const now = Date.now();
    const timers = Object.entries(activity)
      .filter(([, view]) => view?.state === "armed" && typeof view.wakeMs === "number")
      .map(([stream, view]) => setTimeout(() => reads.call(stream), wakeDelay(view.wakeMs!, now)));
    return () => timers.forEach(clearTimeout);
  }, [activity, reads]);

  // Looks at: the selected stream's agent while it works or left work running,
  // which sends no event for every line of a log or state of a helper agent;
  // at rest, and while the window is hidden, it asks nothing.
  const chosen = nav.selected;
  const every = chosen ? pollInterval(!!busy[chosen], activity[chosen]) : null;
  useEffect(() => {
    if (!chosen || every === null) return;
    return everyWhileShown(() => reads.call(chosen), every);
  }, [chosen, every, reads]);

  const on = useMemo<HandlerMap>(
    () => ({
      "stream-changed": ({ stream }) => {
        reads.call(stream);
        if (stream === selected.current) seenMarks.call(stream);
      },
      "agent-delta": ({ delta }) => {
        const stream = (delta as AgentDelta | null)?.stream;
        if (stream && !busyRef.current[stream]) markBusy(stream, true);
      },
      "turn-finished": ({ outcome }) => {
        const stream = (outcome as TurnOutcome | null)?.stream;
        if (!stream) return;
        ended.current.set(stream, (ended.current.get(stream) ?? 0) + 1);
        markBusy(stream, false);
        reads.call(stream);
      },
    }),
    [reads, seenMarks, selected, busyRef, markBusy],
  );

  return useMemo(
    () => ({ activity, busy, seen, seenSince, refreshActivity, markSeen, markBusy, on }),
    [activity, busy, seen, seenSince, refreshActivity, markSeen, markBusy, on],
  );
}
