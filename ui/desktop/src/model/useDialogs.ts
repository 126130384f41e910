// Which frame dialog is open and what it is about.

import { useCallback, useMemo, useState } from "react";

import type { Backend, Dialogs } from "./app";
import type { HandlerMap } from "./hub";

export const CHECKOUT_LOG_LINES = 41;

export interface DialogsDeps {
  backend: Backend;
}

type Where = Dialogs["where"];

export function useDialogs(_deps: DialogsDeps): Dialogs {
  const [removing, setRemoving] = useState<string | null>(null);
  const [where, setWhere] = useState<Where>(null);
  const [accountOpen, setAccountOpen] = useState(false);
  const [accountTab, setAccountTab] = useState<"you" | "app">("you");
  const [checkoutLog, setCheckoutLog] = useState<string[]>([]);

  const showAccount = useCallback((tab: "you" | "app" = "you") => {
    setAccountTab(tab);
    setAccountOpen(true);
  }, []);
  const closeAccount = useCallback(() => setAccountOpen(false), []);

  const on = useMemo<HandlerMap>(
    () => ({
      "checkout-progress": ({ line }) => setCheckoutLog((log) => [...log, String(line ?? "")].slice(-CHECKOUT_LOG_LINES)),
    }),
    [],
  );

  return useMemo(
    () => ({ removing, setRemoving, where, setWhere, accountOpen, accountTab, showAccount, closeAccount, checkoutLog, on }),
    [removing, where, accountOpen, accountTab, showAccount, closeAccount, checkoutLog, on],
  );
}
