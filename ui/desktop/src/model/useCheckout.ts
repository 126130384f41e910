// The open checkout's git state: its status, the branch's own commits and the
// last commit, read together. Opening a checkout and asking for it read at once;
// the program's events ask in the background, at most once a second, and those
// results land in the page's batches so that they never redraw under typing.

import { useCallback, useEffect, useMemo } from "react";

import type { BranchCommitsView, LastCommitView, StatusFileView } from "../git/types";
import type { Backend, BatchUpdate, Checkout, CheckoutStatus, Errors, Nav } from "./app";
import { errorText } from "./frame";
import type { HandlerMap } from "./hub";
import { keepIfEqual, KeyedThrottle, RequestOrder } from "./pacing";
import { useLatest, useSyncedState } from "./syncedState";
import type { WorkspaceState } from "./types";

export const STATUS_GAP_MS = 1000;

export interface CheckoutDeps {
  backend: Backend;
  nav: Pick<Nav, "workspace" | "streams"> & Partial<Pick<Nav, "wsState">>;
  errors: Pick<Errors, "setError">;
  batchUpdate: BatchUpdate;
}

export interface CheckoutRead {
  workspace: string;
  status: CheckoutStatus;
  branchCommits: BranchCommitsView | null;
  lastCommit: LastCommitView | null;
}

// Every changed path, those inside a submodule under the submodule's path; submodules themselves left out.
export function uncommittedPaths(files: readonly StatusFileView[] | undefined, prefix = "", into = new Set<string>()): Set<string> {
  for (const file of files ?? []) {
    if (file.submodule !== null && file.submodule !== undefined) uncommittedPaths(file.children, prefix + file.path.replace(/\/$/, "") + "/", into);
    else into.add(prefix + file.path);
  }
  return into;
}

const NO_PATHS: ReadonlySet<string> = new Set();

export function useCheckout({ backend, nav, errors, batchUpdate }: CheckoutDeps): Checkout {
  const [read, setRead] = useSyncedState<CheckoutRead | null>(null);
  const latest = useLatest(nav);
  const { setError } = errors;

  const load = useMemo(() => {
    const order = new RequestOrder();
    return async (workspace: string, background: boolean) => {
      const n = order.begin();
      const current = () => latest.current.workspace === workspace;
      let next: CheckoutRead;
      try {
        const [status, branchCommits, lastCommit] = await Promise.all([
          backend.workspaceStatus!(workspace) as Promise<CheckoutStatus>,
          (backend.branchCommits?.(workspace, null) as Promise<BranchCommitsView> | undefined)?.catch(() => null) ?? null,
          // No last commit to show is as good as none.
          (backend.gitLastCommit?.(workspace) as Promise<LastCommitView | null> | undefined)?.catch(() => null) ?? null,
        ]);
        next = { workspace, status, branchCommits: branchCommits ?? null, lastCommit: lastCommit ?? null };
      } catch (error) {
        if (!current() || !order.fresh(n)) return;
        setRead(null);
        setError(errorText(error));
        return;
      }
      const apply = () => {
        // A reply for a checkout no longer open, or older than one already shown, is dropped.
        if (!current() || !order.fresh(n)) return;
        setRead((old) => (old === null || old.workspace !== workspace ? next : keepParts(old, next)));
      };
      if (background) batchUpdate(apply);
      else apply();
    };
  }, [backend, latest, setRead, setError, batchUpdate]);

  const background = useMemo(() => new KeyedThrottle<string>(STATUS_GAP_MS, (workspace) => load(workspace, true)), [load]);
  useEffect(() => () => background.stop(), [background]);

  const workspace = nav.workspace;
  useEffect(() => {
    setRead(null);
    if (workspace && backend.workspaceStatus) void load(workspace, false);
  }, [workspace, backend, load, setRead]);

  const refresh = useCallback(() => {
    const open = latest.current.workspace;
    if (open && backend.workspaceStatus) void load(open, false);
  }, [latest, backend, load]);

  // A checkout whose changes the program sees late is read again when the user
  // comes back to the window, as from an editor where its files were changed.
  useEffect(() => {
    const back = () => {
      const { workspace: open, wsState } = latest.current;
      if (open && wsState?.workspace === open && wsState.seenLate && backend.workspaceStatus) void load(open, false);
    };
    window.addEventListener("focus", back);
    return () => window.removeEventListener("focus", back);
  }, [latest, backend, load]);

  const later = useCallback(() => {
    const open = latest.current.workspace;
    if (open && backend.workspaceStatus) background.call(open);
  }, [latest, backend, background]);

  const on = useMemo<HandlerMap>(() => {
    const inCheckout = (stream: string | undefined) => {
      const open = latest.current.workspace;
      const found = latest.current.streams.find((s) => s.id === stream);
      return open !== null && !!found && (found.repo === open || found.checkout === open);
    };
    return {
      "stream-changed": ({ stream }) => inCheckout(stream) && later(),
      // A turn may have committed or switched branches in any checkout.
      "turn-finished": () => later(),
      "workspace-changed": ({ state }) => {
        if ((state as WorkspaceState | null)?.workspace === latest.current.workspace) later();
      },
    };
  }, [latest, later]);

  const status = read?.status ?? null;
  const branchCommits = read?.branchCommits ?? null;
  const lastCommit = read?.lastCommit ?? null;
  const paths = useMemo(() => (status ? uncommittedPaths(status.files) : NO_PATHS), [status]);
  return useMemo(
    () => ({ status, branchCommits, lastCommit, uncommittedPaths: paths, refresh, on }),
    [status, branchCommits, lastCommit, paths, refresh, on],
  );
}

// Each part that came back the same keeps its old object, so only what changed redraws.
function keepParts(old: CheckoutRead, next: CheckoutRead): CheckoutRead {
  const kept: CheckoutRead = {
    workspace: next.workspace,
    status: keepIfEqual(old.status, next.status),
    branchCommits: keepIfEqual(old.branchCommits, next.branchCommits),
    lastCommit: keepIfEqual(old.lastCommit, next.lastCommit),
  };
  return kept.status === old.status && kept.branchCommits === old.branchCommits && kept.lastCommit === old.lastCommit ? old : kept;
}
