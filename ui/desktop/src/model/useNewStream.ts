// The least of the new-stream flow: a dialog that names the stream and starts
// it in the open checkout.

import { useCallback, useMemo, useState } from "react";

import type { Backend, Errors, Nav, NewStream } from "./app";
import type { StreamSummary } from "./types";

export interface NewStreamDeps {
  backend: Backend;
  errors: Pick<Errors, "guard">;
  nav: Pick<Nav, "workspace" | "refreshStreams" | "openStream">;
}

export function useNewStream({ backend, errors, nav }: NewStreamDeps): NewStream {
  const [open, setOpen] = useState(false);
  const { guard } = errors;
  const { workspace, refreshStreams, openStream } = nav;

  const openNewStream = useCallback(() => setOpen(true), []);
  const close = useCallback(() => setOpen(false), []);

  const create = useCallback(
    async (title: string) => {
      const done = await guard(async () => {
        const stream = (await backend.createStream!(title, workspace)) as StreamSummary;
        await refreshStreams();
        openStream(stream.id);
      });
      if (done) setOpen(false);
      return done;
    },
    [guard, backend, workspace, refreshStreams, openStream],
  );

  return useMemo(() => ({ open, openNewStream, close, create }), [open, openNewStream, close, create]);
}
