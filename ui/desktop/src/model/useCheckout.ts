// The open checkout's git status, read again when its streams or its files change.

import { useCallback, useEffect, useMemo } from "react";

import type { Backend, Checkout, CheckoutStatus, Nav } from "./app";
import type { HandlerMap } from "./hub";
import { keepIfEqual, KeyedThrottle } from "./pacing";
import { useLatest, useSyncedState } from "./syncedState";
import type { TurnOutcome, WorkspaceState } from "./types";

export const STATUS_GAP_MS = 1000;

export interface CheckoutDeps {
  backend: Backend;
  nav: Pick<Nav, "workspace" | "streams">;
}

export function useCheckout({ backend, nav }: CheckoutDeps): Checkout {
  const [status, setStatus] = useSyncedState<CheckoutStatus | null>(null);
  const latest = useLatest(nav);

  const reads = useMemo(
    () =>
      new KeyedThrottle<string>(STATUS_GAP_MS, async (workspace) => {
        const next = (await backend.workspaceStatus!(workspace)) as CheckoutStatus;
        // A reply for a checkout that is no longer open is dropped; a failure keeps the old status.
        if (latest.current.workspace === workspace) setStatus((old) => keepIfEqual(old, next));
      }),
    [backend, latest, setStatus],
  );
  useEffect(() => () => reads.stop(), [reads]);

  const workspace = nav.workspace;
  useEffect(() => {
    setStatus(null);
    if (workspace) reads.call(workspace);
  }, [workspace, reads, setStatus]);

  const refresh = useCallback(() => {
    const open = latest.current.workspace;
    if (open) reads.call(open);
  }, [latest, reads]);

  const on = useMemo<HandlerMap>(() => {
    const inCheckout = (stream: string | undefined) => {
      const open = latest.current.workspace;
      const found = latest.current.streams.find((s) => s.id === stream);
      return open !== null && !!found && (found.repo === open || found.checkout === open);
    };
    return {
      "stream-changed": ({ stream }) => inCheckout(stream) && refresh(),
      "turn-finished": ({ outcome }) => inCheckout((outcome as TurnOutcome | null)?.stream) && refresh(),
      "workspace-changed": ({ state }) => {
        if ((state as WorkspaceState | null)?.workspace === latest.current.workspace) refresh();
      },
    };
  }, [latest, refresh]);

  return useMemo(() => ({ status, refresh, on }), [status, refresh, on]);
}
