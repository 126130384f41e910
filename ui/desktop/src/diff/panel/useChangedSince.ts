// Which of a stream's files the checkout holds another version of now, for the
// cards' link to the checkout's own changes. A turn's snapshot holds what was
// not committed then, so a file not committed now changed since only where the
// checkout's version is another; a commit holds none of it. The checkout's
// versions are read only when a file may be so.

import { useEffect, useMemo, useState } from "react";

import type { AppModel } from "../../model/app";
import type { ChangesTarget } from "../../model/changes";
import type { EditTarget } from "../editing";
import type { Entry } from "../entries";
import type { DiffView } from "../types";

export function useChangedSince(model: AppModel, target: ChangesTarget, edit: EditTarget | null, files: readonly Entry[]): (entry: Entry) => boolean {
  const { backend } = model;
  const workspace = model.nav.workspace;
  const uncommittedPaths = useMemo(
    () => new Set(((model.checkout.status?.files ?? []) as { path: string }[]).map((file) => file.path)),
    [model.checkout.status],
  );
  const snapshotEnd = target.turn !== null || target.scope === "turns";
  const mayHaveChanged =
    !!edit && !!target.stream && target.scope !== "open" && !target.worktree && files.some((entry) => !entry.file.uncommitted && uncommittedPaths.has(entry.file.path));
  const [checkoutBlobs, setCheckoutBlobs] = useState<ReadonlyMap<string, string | null> | null>(null);
  const readCheckout = snapshotEnd && mayHaveChanged && workspace && backend.workspaceDiff ? backend.workspaceDiff : null;
  useEffect(() => {
    if (!readCheckout || !workspace) return;
    let live = true;
    readCheckout(workspace).then(
      (open) => live && setCheckoutBlobs(new Map((open as DiffView).files.map((file) => [file.path, file.newBlob]))),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [readCheckout, workspace, model.checkout.status]);
  return (entry) =>
    mayHaveChanged &&
    !entry.file.uncommitted &&
    uncommittedPaths.has(entry.file.path) &&
    (!snapshotEnd || (checkoutBlobs !== null && checkoutBlobs.has(entry.file.path) && checkoutBlobs.get(entry.file.path) !== entry.file.newBlob));
}
