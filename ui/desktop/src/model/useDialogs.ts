// Which frame dialog is open and what it is about.

import { useCallback, useMemo, useState } from "react";

import type { Backend, Dialogs } from "./app";
import type { HandlerMap } from "./hub";

export const CHECKOUT_LOG_LINES = 41;

export interface DialogsDeps {
  backend: Backend;
}

type Where = Dialogs["where"];

export function useDialogs({ backend }: DialogsDeps): Dialogs {
  const [removing, setRemoving] = useState<string | null>(null);
  const [where, setWhere] = useState<Where>(null);
  const [accountOpen, setAccountOpen] = useState(false);
  const [accountTab, setAccountTab] = useState<"you" | "app">("you");
  const [getting, setGetting] = useState(false);
  const [checkoutLog, setCheckoutLog] = useState<string[]>([]);
  const [foldFrom, setFoldFrom] = useState<string | null>(null);
  const [relabelOf, setRelabelOf] = useState<string | null>(null);
  const [redoOf, setRedoOf] = useState<string | null>(null);

  const showAccount = useCallback((tab: "you" | "app" = "you") => {
    setAccountTab(tab);
    setAccountOpen(true);
  }, []);
  const closeAccount = useCallback(() => setAccountOpen(false), []);
  const getProject = useCallback(() => {
    setCheckoutLog([]);
    setGetting(true);
  }, []);
  const closeGetProject = useCallback(() => setGetting(false), []);

  const on = useMemo<HandlerMap>(
    () => ({
      "checkout-progress": ({ line }) => setCheckoutLog((log) => [...log, String(line ?? "")].slice(-CHECKOUT_LOG_LINES)),
    }),
    [],
  );

  // A dialog whose calls the backend lacks is not offered, so nothing opens it.
  const canRemove = !!backend.streamRemoval && !!backend.removeStream;
  const canPlace = !!backend.startProject && !!backend.moveStream;
  const canGet = !!backend.getProject;
  return useMemo(
    () => ({
      removing,
      setRemoving,
      where,
      setWhere,
      accountOpen,
      accountTab,
      showAccount,
      closeAccount,
      getting,
      checkoutLog,
      closeGetProject,
      foldFrom,
      setFoldFrom,
      relabelOf,
      setRelabelOf,
      redoOf,
      setRedoOf,
      openRemoval: canRemove ? setRemoving : undefined,
      openWhere: canPlace ? setWhere : undefined,
      getProject: canGet ? getProject : undefined,
      on,
    }),
    [removing, where, accountOpen, accountTab, showAccount, closeAccount, getting, checkoutLog, closeGetProject, foldFrom, relabelOf, redoOf, canRemove, canPlace, canGet, getProject, on],
  );
}
