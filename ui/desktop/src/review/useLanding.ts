// What the landing dialog holds while it is open: the plan, read once and again
// quietly when the status or the checkout changed, what runs and what failed,
// the conflicts of a rebase, the switch wanted afterwards and what landed; and
// the actions that change them.

import { useEffect, useRef, useState } from "react";

import { errorText } from "../model/frame";
import { statusSignature, targetOf, viewOf, type LandOutcome, type LandPlan, type LandView } from "./landing";
import type { LandIntentView, ReviewStatus } from "./status";

export const REFRESH_DELAY_MS = 400;
const LOOKING = "Looking at the target…";

export interface LandingActions {
  plan(): Promise<LandPlan>;
  land?(switchAfter: boolean): Promise<LandOutcome>;
  rebase?(): Promise<string[]>;
  // Land when ready on or off.
  handOver?(on: boolean, switchAfter: boolean): Promise<void>;
  startLanding?(): Promise<void>;
  switchBranch?(branch: string): Promise<void>;
  // These two close the dialog; their failures go to the error bar.
  resolveConflicts?(files: string[]): void;
  ask?(prompt: string): void;
}

export interface Landing {
  plan: LandPlan | null;
  // What runs now, in the words its button shows, or null.
  working: string | null;
  busy: boolean;
  error: string | null;
  // The files the last rebase stopped on.
  conflicts: string[];
  switchAfter: boolean;
  setSwitchAfter(on: boolean): void;
  outcome: LandOutcome | null;
  // The wish to land when ready, as the status carries it.
  intent: LandIntentView | null;
  // Handed over here, and the status does not carry it yet.
  asked: boolean;
  // The target branch as the dialog names it.
  target: string;
  view: LandView | null;
  // The first plan could not be read: the dialog offers to try again.
  failedFirst: boolean;
  load(): Promise<void>;
  land(switchAfter: boolean): Promise<void>;
  handOver(switchAfter: boolean): Promise<void>;
  stop(): Promise<void>;
  rebase(): Promise<void>;
  start(): Promise<void>;
  switchTo(branch: string): Promise<void>;
}

// `landed`: the stream list marks the stream landed; `checkout`: the state of its checkout as its watcher last saw it.
export function useLanding(status: ReviewStatus | null, landed: boolean, checkout: string | null, actions: LandingActions): Landing {
  const [plan, setPlan] = useState<LandPlan | null>(null);
  const [working, setWorking] = useState<string | null>(LOOKING);
  const [error, setError] = useState<string | null>(null);
  const [conflicts, setConflicts] = useState<string[]>([]);
  const [switchAfter, setSwitchAfter] = useState(true);
  const [outcome, setOutcome] = useState<LandOutcome | null>(null);
  const [askedHere, setAsked] = useState(false);
  const latest = useRef(actions);
  latest.current = actions;

  const intent = status?.landIntent ?? null;
  // Once the status carries the wish, the hand-over is no longer pending.
  useEffect(() => {
    if (intent) setAsked(false);
  }, [intent]);
  const asked = askedHere && !intent;
  const run = async (label: string, task: () => Promise<void>) => {
    setError(null);
    setWorking(label);
    try {
      await task();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setWorking(null);
    }
  };
  const load = () =>
    run(LOOKING, async () => {
      setPlan(await latest.current.plan());
    });

  useEffect(() => {
    void load();
    // The first plan, once; later ones come from the actions and the status.
  }, []);

  // A changed status or checkout makes the plan worth reading again, quietly.
  const signature = JSON.stringify([statusSignature(status), checkout]);
  const seen = useRef(signature);
  useEffect(() => {
    if (signature === seen.current) return;
    seen.current = signature;
    const timer = setTimeout(() => {
      setError(null);
      latest.current.plan().then(setPlan, () => undefined);
    }, REFRESH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [signature]);

  const busy = working !== null;
  const view = viewOf({ outcome, landed, intent: intent !== null, asked, plan });
  const { land, rebase, handOver, startLanding, switchBranch } = actions;

  return {
    plan,
    working,
    busy,
    error,
    conflicts,
    switchAfter,
    setSwitchAfter,
    outcome,
    intent,
    asked,
    target: targetOf(plan),
    view,
    failedFirst: !plan && !intent && error !== null && !busy && view !== "landed" && view !== "landed-before",
    load,
    land: (after) =>
      run("Landing…", async () => {
        setOutcome(await land!(after));
      }),
    handOver: (after) =>
      run("Handing it over…", async () => {
        await handOver!(true, after);
        setAsked(true);
      }),
    stop: () =>
      run("Stopping…", async () => {
        await handOver!(false, false);
        setAsked(false);
      }),
    rebase: () =>
      run("Rebasing…", async () => {
        const files = await rebase!();
        setConflicts(files);
        if (files.length === 0) setPlan(await latest.current.plan());
      }),
    start: async () => {
      await run("Starting…", () => startLanding!());
      await load();
    },
    switchTo: (branch) =>
      run("Switching…", async () => {
        await switchBranch!(branch);
        setPlan(await latest.current.plan());
      }),
  };
}
