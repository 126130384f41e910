// Which frame dialog is open and what it is about.

import { useCallback, useMemo, useRef, useState } from "react";

import type { Backend, Dialogs } from "./app";
import type { HandlerMap } from "./hub";
import { isWebBackend } from "./kind";
import type { ShareFinding } from "./types";

export const CHECKOUT_LOG_LINES = 41;

export interface DialogsDeps {
  backend: Backend;
}

type Where = Dialogs["where"];
type Reviewing = Dialogs["reviewing"];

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
  const [reviewing, setReviewing] = useState<Reviewing>(null);
  const [agents, setAgents] = useState<Dialogs["agents"]>(null);
  const [nextStepOf, setNextStep] = useState<string | null>(null);
  const [landing, setLanding] = useState<string | null>(null);
  const [queueHelp, keepQueueHelp] = useState<boolean | null>(null);
  // Only the latest read of the queue help may fill it.
  const helpReads = useRef(0);

  const readQueueHelp = backend.queueHelp;
  const showAccount = useCallback(
    (tab: "you" | "app" = "you") => {
      setAccountTab(tab);
      setAccountOpen(true);
      if (!readQueueHelp) return;
      const read = ++helpReads.current;
      const fill = (help: boolean | null) => {
        if (read === helpReads.current) keepQueueHelp(help);
      };
      keepQueueHelp(null);
      Promise.resolve(readQueueHelp()).then(
        (answer) => fill(typeof answer === "boolean" ? answer : null),
        () => fill(null),
      );
    },
    [readQueueHelp],
  );
  const setQueueHelp = useCallback((on: boolean) => {
    helpReads.current++;
    keepQueueHelp(on);
  }, []);
  const closeAccount = useCallback(() => setAccountOpen(false), []);
  const getProject = useCallback(() => {
    setCheckoutLog([]);
    setGetting(true);
  }, []);
  const closeGetProject = useCallback(() => setGetting(false), []);
  const openReviewers = useCallback(
    (stream: string) => {
      setReviewing({ stream, findings: null });
      const fill = (findings: ShareFinding[]) =>
        setReviewing((open) => (open?.stream === stream && open.findings === null ? { stream, findings } : open));
      Promise.resolve(backend.sharePreview?.(stream)).then(
        (answer) => fill(Array.isArray(answer) ? (answer as ShareFinding[]) : []),
        () => fill([]),
      );
    },
    [backend],
  );
  const closeReviewers = useCallback(() => setReviewing(null), []);
  const openAgents = useCallback((focus: string | null) => setAgents({ focus }), []);
  const closeAgents = useCallback(() => setAgents(null), []);
  const closeNextStep = useCallback(() => setNextStep(null), []);
  const closeLanding = useCallback(() => setLanding(null), []);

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
  const canReview = !!backend.sharePreview && !!backend.setReviewers;
  // The account dialog's least is the sign-in form, so it needs the program's sign-in.
  const canAccount = !!backend.signIn && !!backend.signUp && !!backend.signOut;
  const canStep = !!backend.nextStep;
  // The landing dialog starts from the plan; a web page never lands.
  const canLand = !!backend.landPlan && !isWebBackend(backend);
  const canManageAgents =
    !!backend.agentRegistry && !!backend.addedAgents && !!backend.addAgent && !!backend.addOwnAgent && !!backend.removeAgent && !!backend.tryAgent;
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
      openAccount: canAccount ? showAccount : undefined,
      queueHelp,
      setQueueHelp,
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
      reviewing,
      openReviewers: canReview ? openReviewers : undefined,
      closeReviewers,
      agents,
      openAgents: canManageAgents ? openAgents : undefined,
      closeAgents,
      nextStepOf,
      setNextStepOf: canStep ? setNextStep : undefined,
      closeNextStep,
      landing,
      openLanding: canLand ? setLanding : undefined,
      closeLanding,
      on,
    }),
    [nextStepOf, canStep, closeNextStep, landing, canLand, closeLanding, agents, openAgents, closeAgents, canManageAgents, removing, where, accountOpen, accountTab, showAccount, closeAccount, canAccount, queueHelp, setQueueHelp, getting, checkoutLog, closeGetProject, foldFrom, relabelOf, redoOf, reviewing, canRemove, canPlace, canGet, canReview, getProject, openReviewers, closeReviewers, on],
  );
}
