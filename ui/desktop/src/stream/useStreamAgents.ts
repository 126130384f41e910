// The runs the agents card shows for a stream: asked of `stream_agents` at
// most once a second per stream, whenever the stream's events or its agent's
// activity change; until an answer comes, the runs the activity carries.

import { startTransition, useEffect, useMemo, useRef, useState } from "react";
import type { Backend } from "../model/app";
import { keepIfEqual, KeyedThrottle } from "../model/pacing";
import type { ActivityView } from "../model/types";
import type { AgentRunView } from "./agents";

export const AGENTS_GAP_MS = 1000;

interface Kept {
  stream: string;
  runs: AgentRunView[];
}

export function useStreamAgents(
  backend: Backend,
  stream: string,
  eventCount: number,
  activity: ActivityView | null,
): AgentRunView[] {
  const [kept, setKept] = useState<Kept | null>(null);
  const shown = useRef(stream);
  shown.current = stream;

  const throttle = useMemo(
    () =>
      new KeyedThrottle<string>(AGENTS_GAP_MS, async (key) => {
        const runs = (await backend.streamAgents!(key)) as AgentRunView[];
        if (key !== shown.current) return;
        startTransition(() =>
          setKept((old) => {
            if (old?.stream !== key) return { stream: key, runs };
            const same = keepIfEqual(old.runs, runs);
            return same === old.runs ? old : { stream: key, runs: same };
          }),
        );
      }),
    [backend],
  );
  useEffect(() => () => throttle.stop(), [throttle]);
  useEffect(() => {
    if (backend.streamAgents) throttle.call(stream);
  }, [backend, throttle, stream, eventCount, activity]);

  if (kept?.stream === stream) return kept.runs;
  return (activity?.agents ?? []) as AgentRunView[];
}
