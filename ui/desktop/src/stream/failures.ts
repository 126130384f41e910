// The last turn of each stream that failed before it was recorded (its agent
// did not start, or refused the session): the window hears of it only once, so
// the page keeps its error at the end of the stream's transcript until a turn
// of that stream starts or the author dismisses it. Nothing of it is recorded.

import { useCallback, useEffect, useMemo, useState } from "react";

import type { Activity, Failures, TurnFailure } from "../model/app";
import type { HandlerMap } from "../model/hub";
import type { TurnOutcome } from "../model/types";

export interface FailuresDeps {
  activity: Pick<Activity, "busy">;
}

type Kept = Record<string, TurnFailure>;

// The failures without those of the streams `gone` names; the same object when none goes.
function without(failures: Kept, gone: (stream: string) => boolean): Kept {
  const kept = Object.entries(failures).filter(([stream]) => !gone(stream));
  return kept.length === Object.keys(failures).length ? failures : Object.fromEntries(kept);
}

export function useFailures({ activity }: FailuresDeps): Failures {
  const [failures, setFailures] = useState<Kept>({});
  const dismiss = useCallback((stream: string) => setFailures((old) => without(old, (each) => each === stream)), []);

  // A turn that starts takes the failure's place.
  const { busy } = activity;
  useEffect(() => setFailures((old) => without(old, (stream) => busy[stream] === true)), [busy]);

  const on = useMemo<HandlerMap>(
    () => ({
      "turn-finished": ({ outcome }) => {
        const finished = outcome as Partial<TurnOutcome> | null;
        const stream = finished?.stream;
        if (typeof stream !== "string") return;
        const error = finished?.error;
        // A recorded turn shows its own end, error and all.
        if (finished?.turn || typeof error !== "string" || error === "") return dismiss(stream);
        setFailures((old) => ({ ...old, [stream]: { error, atMs: Date.now() } }));
      },
    }),
    [dismiss],
  );

  return useMemo(() => ({ failures, dismiss, on }), [failures, dismiss, on]);
}
