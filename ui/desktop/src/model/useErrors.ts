// The error bar's state: the failure of the last guarded action, under the
// problems the program went on with at its start. Those stay until the bar is
// dismissed: every guarded action clears the bar, and the first ones run while
// the page starts.

import { useCallback, useEffect, useMemo, useState } from "react";

import type { Backend, Errors } from "./app";
import { makeGuard } from "./frame";

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : []);

export function useErrors(backend: Pick<Backend, "startupProblems">): Errors {
  const [failure, setFailure] = useState<string | null>(null);
  const [startup, setStartup] = useState<string | null>(null);
  const guard = useMemo(() => makeGuard(setFailure), []);
  // Clearing the bar on purpose clears all of it.
  const setError = useCallback((error: string | null) => {
    setFailure(error);
    if (error === null) setStartup(null);
  }, []);

  const read = backend.startupProblems;
  useEffect(() => {
    if (!read) return;
    let live = true;
    read().then(
      (problems: unknown) => {
        const lines = texts(problems);
        if (live && lines.length > 0) setStartup(lines.join("\n"));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [read]);

  const error = startup !== null && failure !== null ? startup + "\n" + failure : (startup ?? failure);
  return useMemo(() => ({ error, setError, guard }), [error, setError, guard]);
}
