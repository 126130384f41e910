// The branches of the checkout stream's submodules, with whether each is pushed:
// read again when the checkout, its stream or its status changes.

import { useEffect, useState } from "react";

import type { SubmoduleBranchView } from "../git/types";
import type { Backend, Checkout, CurrentStream, Nav } from "./app";
import { keepIfEqual, RequestOrder } from "./pacing";

export interface SubmoduleBranchesDeps {
  backend: Pick<Backend, "streamSubmoduleBranches">;
  nav: Pick<Nav, "workspace">;
  stream: Pick<CurrentStream, "checkoutStream">;
  checkout: Pick<Checkout, "status">;
}

const NONE: SubmoduleBranchView[] = [];

export function useSubmoduleBranches({ backend, nav, stream, checkout }: SubmoduleBranchesDeps): SubmoduleBranchView[] {
  const [found, setFound] = useState<{ key: string; list: SubmoduleBranchView[] } | null>(null);
  const [order] = useState(() => new RequestOrder());
  const read = backend.streamSubmoduleBranches;
  const workspace = nav.workspace;
  const id = stream.checkoutStream?.id ?? null;
  const key = workspace !== null && id !== null ? workspace + "\n" + id : null;

  useEffect(() => {
    if (!read || workspace === null || id === null) return;
    const n = order.begin();
    let live = true;
    (read(workspace, id) as Promise<SubmoduleBranchView[]>).then(
      (list) => {
        if (!live || !order.fresh(n)) return;
        const next = { key: workspace + "\n" + id, list: Array.isArray(list) ? list : NONE };
        setFound((old) => (old && old.key === next.key ? { key: old.key, list: keepIfEqual(old.list, next.list) } : next));
      },
      // A failed read keeps what was known.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [read, workspace, id, checkout.status, order]);

  return found !== null && found.key === key ? found.list : NONE;
}
