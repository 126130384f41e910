// The last turn of each stream that ended before it was recorded (its agent
// did not start, refused the session, or was stopped while it started): the
// window hears of it only once, so the page keeps its error and its prompt at
// the end of the stream's transcript until a turn of that stream starts or the
// author dismisses it. Nothing of it is recorded.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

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

  // A turn that starts takes the failure's place. The failure often comes while
  // the page still shows its own turn as busy, so only a turn that starts after
  // the stream was seen idle since the failure counts.
  const { busy } = activity;
  const busyNow = useRef(busy);
  busyNow.current = busy;
  const seenIdle = useRef(new Set<string>());
  useEffect(() => {
    for (const [stream, isBusy] of Object.entries(busy)) if (isBusy !== true) seenIdle.current.add(stream);
    setFailures((old) => {
      for (const stream of Object.keys(old)) if (busy[stream] !== true) seenIdle.current.add(stream);
      return without(old, (stream) => busy[stream] === true && seenIdle.current.has(stream));
    });
  }, [busy]);

  const on = useMemo<HandlerMap>(
    () => ({
      "turn-finished": ({ outcome }) => {
        const finished = outcome as Partial<TurnOutcome> | null;
        const stream = finished?.stream;
        if (typeof stream !== "string") return;
        // A recorded turn shows its own end, error and all.
        if (finished?.turn) return dismiss(stream);
        const error = typeof finished?.error === "string" && finished.error !== "" ? finished.error : null;
        const prompt = typeof finished?.prompt === "string" && finished.prompt !== "" ? finished.prompt : null;
        // A prompt never recorded stays with how its turn ended, even a stop.
        if (error === null && prompt === null) return dismiss(stream);
        const agent = typeof finished?.agent === "string" ? finished.agent : null;
        if (busyNow.current[stream] === true) seenIdle.current.delete(stream);
        else seenIdle.current.add(stream);
        setFailures((old) => ({ ...old, [stream]: { error, prompt, agent, atMs: Date.now() } }));
      },
    }),
    [dismiss],
  );

  return useMemo(() => ({ failures, dismiss, on }), [failures, dismiss, on]);
}
