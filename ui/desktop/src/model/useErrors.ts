// The error bar's state: one text at a time, set by guarded actions.

import { useMemo, useState } from "react";

import type { Errors } from "./app";
import { makeGuard } from "./frame";

export function useErrors(): Errors {
  const [error, setError] = useState<string | null>(null);
  const guard = useMemo(() => makeGuard(setError), []);
  return useMemo(() => ({ error, setError, guard }), [error, guard]);
}
