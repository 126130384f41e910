// The landing dialog: the stream's landing plan in words, and the one way on
// that fits it: land it, rebase it first, hand it over to land when ready, or
// start the agent that lands it. Each action is here only where the program
// serves its command.

import { useEffect, useId, useRef, useState, type ReactNode } from "react";

import { Overlay } from "../app/Overlay";
import { errorText } from "../model/frame";
import {
  countOf,
  landingPhrase,
  landingRunText,
  rebasePrompt,
  SET_UP_LANDING,
  shortId,
  startLandingLabel,
  statusSignature,
  stillWaiting,
  targetOf,
  viewOf,
  waitingOf,
  type LandOutcome,
  type LandPlan,
} from "./landing";
import { landAloneAdvice, type ReviewStatus } from "./status";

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

export interface LandingDialogProps {
  title: string;
  status: ReviewStatus | null;
  // The stream list marks the stream landed.
  landed: boolean;
  // The state of the stream's checkout as its watcher last saw it, when it is the open one.
  checkout?: string | null;
  actions: LandingActions;
  onClose(): void;
}

export function LandingDialog({ title, status, landed, checkout = null, actions, onClose }: LandingDialogProps) {
  const heading = useId();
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
  const target = targetOf(plan);
  const view = viewOf({ outcome, landed, intent: intent !== null, asked, plan });
  const { land, rebase, handOver, startLanding, switchBranch, resolveConflicts, ask } = actions;

  const doLand = (after: boolean) =>
    run("Landing…", async () => {
      setOutcome(await land!(after));
    });
  const doHandOver = (after: boolean) =>
    run("Handing it over…", async () => {
      await handOver!(true, after);
      setAsked(true);
    });
  const doStop = () =>
    run("Stopping…", async () => {
      await handOver!(false, false);
      setAsked(false);
    });
  const doRebase = () =>
    run("Rebasing…", async () => {
      const files = await rebase!();
      setConflicts(files);
      if (files.length === 0) setPlan(await latest.current.plan());
    });
  const doStart = async () => {
    await run("Starting…", () => startLanding!());
    await load();
  };
  const doSwitch = (branch: string) =>
    run("Switching…", async () => {
      await switchBranch!(branch);
      setPlan(await latest.current.plan());
    });

  let body: ReactNode = null;
  let buttons: ReactNode = null;
  const close = (primary = false, disabled = false, label = "Close") => (
    <button type="button" className={primary ? "primary" : undefined} disabled={disabled} onClick={onClose}>
      {label}
    </button>
  );
  const switchBox = (label: string, checked: boolean, disabled: boolean, onChange: (on: boolean) => void) => (
    <label className="check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      {label}
    </label>
  );

  if (view === "landed") {
    body = (
      <>
        <p>
          Landed. <span className="chip branch">{target}</span> is at <span className="chip commit">{shortId(outcome!.landed)}</span>, the commit that was
          reviewed.
        </p>
        <p className="muted">
          The stream now shows it landed and is open to the whole team.{outcome!.switched ? ` This checkout is on ${target} again.` : ""}
        </p>
      </>
    );
    buttons = <DoneButton onClose={onClose} />;
  } else if (view === "landed-before") {
    body = <p>Landed. The stream shows it landed and is open to the whole team.</p>;
    buttons = <DoneButton onClose={onClose} />;
  } else if (view === "waiting") {
    const waiting = waitingOf(intent, plan, status);
    const stuck = intent?.state === "stuck";
    const reason = stuck ? (intent?.reason ?? "") : null;
    const left = stillWaiting(plan, reason);
    body = (
      <>
        <p>
          <span className="badge working">{waiting.queue ? "queues when ready" : "lands when ready"}</span>{" "}
          {waiting.queue ? (
            <>
              It joins the merge queue for <span className="chip branch">{waiting.target}</span> by itself once ready.
            </>
          ) : (
            <>
              It lands on <span className="chip branch">{waiting.target}</span> by itself once ready.
            </>
          )}
        </p>
        {plan && !waiting.queue && <p>When nothing is missing, {landingPhrase(plan)}.</p>}
        {stuck && (
          <div className="notice warn" role="alert">
            <strong>It waits for you.</strong> {reason}
            {reason!.startsWith("Rebasing onto") && ask && (
              <>
                {" "}
                <button
                  type="button"
                  className="link"
                  onClick={() => {
                    ask(rebasePrompt(intent!.target));
                    onClose();
                  }}
                >
                  Ask the agent to rebase and resolve them
                </button>
              </>
            )}
          </div>
        )}
        {left.length > 0 && (
          <>
            <p>Still waiting for:</p>
            <Blockers items={left} />
          </>
        )}
        {left.length === 0 && plan && !stuck && <p>Nothing is missing: it goes ahead in a moment.</p>}
        {intent?.note && <p className="muted">{intent.note}</p>}
        <p className="muted">
          {asked ? "Handing it over… " : ""}You can close this: a notification tells you when it landed or needs you.
        </p>
      </>
    );
    buttons = (
      <>
        {handOver && (
          <button type="button" disabled={busy} onClick={() => void doStop()}>
            {working === "Stopping…" ? "Stopping…" : "Stop waiting"}
          </button>
        )}
        <button type="button" className="primary" autoFocus onClick={onClose}>
          Close
        </button>
      </>
    );
  } else if (view === "not-ready" && plan) {
    const canHandOver = !!handOver && !plan.unreviewed && plan.commits > 0;
    const advice = status ? landAloneAdvice(status, plan.local) : null;
    body = (
      <>
        <p>Not ready to land yet. It is waiting for:</p>
        <Blockers items={plan.blockers} />
        {advice && <p className="policy-advice">{advice}</p>}
        {canHandOver && (
          <p>
            <strong>Land when ready</strong> hands it over: as soon as nothing is missing, {landingPhrase(plan)}. You can close this and need not come
            back; a notification tells you when it landed, or if it needs you.
          </p>
        )}
        {canHandOver &&
          !plan.byAgent &&
          switchBox(`Switch this checkout to ${target} afterwards, when it has nothing uncommitted`, switchAfter, busy, setSwitchAfter)}
      </>
    );
    if (plan.unreviewed && ask) {
      buttons = (
        <>
          {close()}
          <button
            type="button"
            className="primary"
            onClick={() => {
              ask(SET_UP_LANDING);
              onClose();
            }}
          >
            Set up landing with the agent
          </button>
        </>
      );
    } else if (canHandOver) {
      buttons = (
        <>
          {close(false, busy)}
          <button type="button" className="primary" disabled={busy} onClick={() => void doHandOver(!plan.byAgent && switchAfter)}>
            {working === "Handing it over…" ? "Handing it over…" : "Land when ready"}
          </button>
        </>
      );
    } else buttons = close(true);
  } else if (view === "agent" && plan) {
    const moving = plan.submodules.filter((sub) => sub.state !== "landed").map((sub) => sub.path);
    const runText = landingRunText(plan.landing, target);
    const runState = plan.landing?.state;
    body = (
      <>
        <p>
          This project lands through{" "}
          {plan.skill ? (
            <>
              the <code>{plan.skill}</code> skill
            </>
          ) : (
            "the landing instructions of its policy"
          )}
          : the stream's agent follows it, for example opening the pull requests, waiting for their reviews and the build, and merging them.
          {moving.length > 0 ? ` The submodule branches land with it: ${moving.join(", ")}.` : ""}
        </p>
        {runText &&
          (runText.waits ? (
            <p className="notice warn">
              <strong>It waits for you.</strong> {runText.text}
            </p>
          ) : (
            <p className={runText.warn ? "notice warn" : undefined}>{runText.text}</p>
          ))}
        <p className="muted">The agent reports back, and while something is still pending, Quorvell has it look again later by itself. You can close this.</p>
      </>
    );
    buttons = (
      <>
        {close(false, busy)}
        {startLanding && (
          <button type="button" className="primary" disabled={busy || runState === "running" || runState === "pending"} onClick={() => void doStart()}>
            {startLandingLabel(plan.landing)}
          </button>
        )}
      </>
    );
  } else if (view === "rebase" && plan) {
    const canHandOver = !!handOver;
    const subs = plan.submodules.filter((sub) => sub.state === "rebase").map((sub) => sub.path);
    body = (
      <>
        {plan.behind > 0 && (
          <p>
            <span className="chip branch">{target}</span> has {countOf(plan.behind, "new commit")} since <span className="chip branch">{plan.branch}</span> left
            it. Landing is a fast-forward, so the branch is rebased onto it first.
          </p>
        )}
        {subs.length > 0 && (
          <p>
            {subs.join(", ")} {subs.length === 1 ? "has" : "have"} new commits on {subs.length === 1 ? "its own target" : "their own targets"}. Their branches
            are rebased onto them, and {plan.branch} records the rebased commits.
          </p>
        )}
        <p className="muted">A clean rebase keeps the approvals: the change stays the same. Checks that run on every new commit run again before it can land.</p>
        {!plan.onBranch && (
          <p className="notice warn">
            The checkout is on another branch.{" "}
            {switchBranch && (
              <button type="button" className="link" disabled={busy} onClick={() => void doSwitch(plan.branch)}>
                Switch to {plan.branch}
              </button>
            )}
          </p>
        )}
        {plan.dirty && (
          <p className="notice warn">
            Commit or put aside the uncommitted changes in the checkout first{canHandOver ? "; Rebase and land waits for that." : "."}
          </p>
        )}
        {conflicts.length > 0 && (
          <p className="notice warn">
            The rebase stopped on conflicts in {conflicts.join(", ")}; the checkout is as it was.{" "}
            {resolveConflicts && (
              <button
                type="button"
                className="link"
                onClick={() => {
                  resolveConflicts(conflicts);
                  onClose();
                }}
              >
                Ask the agent to rebase and resolve them
              </button>
            )}
          </p>
        )}
        {canHandOver && switchBox(`Switch this checkout to ${target} afterwards, when it has nothing uncommitted`, switchAfter, busy, setSwitchAfter)}
      </>
    );
    buttons = (
      <>
        {close(false, busy, "Cancel")}
        {rebase && (
          <button
            type="button"
            className={canHandOver ? undefined : "primary"}
            disabled={busy || !plan.onBranch || plan.dirty}
            onClick={() => void doRebase()}
          >
            {working === "Rebasing…" ? "Rebasing…" : canHandOver ? "Only rebase" : `Rebase onto ${target}`}
          </button>
        )}
        {canHandOver && (
          <button
            type="button"
            className="primary"
            disabled={busy}
            title="Rebases, waits for the checks that run again on the rebased commits, then lands"
            onClick={() => void doHandOver(switchAfter)}
          >
            {working === "Handing it over…" ? "Handing it over…" : "Rebase and land"}
          </button>
        )}
      </>
    );
  } else if (view === "fast-forward" && plan) {
    const subs = plan.submodules.filter((sub) => sub.state === "fast_forward");
    const canSwitch = plan.onBranch && !plan.dirty;
    body = (
      <>
        <p>
          {countOf(plan.commits, "commit")} from <span className="chip branch">{plan.branch}</span> go onto <span className="chip branch">{plan.target}</span> as
          a fast-forward: {target} then points at <span className="chip commit">{shortId(plan.head)}</span>, exactly the commit that was reviewed and checked.
        </p>
        {subs.length > 0 && (
          <>
            <p>First, each submodule's own target moves forward to what the branch records:</p>
            <ul className="submodule-landings">
              {subs.map((sub) => (
                <li key={sub.path}>
                  <code>{sub.path}</code>: <span className="chip branch">{sub.target}</span> gets {sub.commits} {sub.commits === 1 ? "commit" : "commits"}
                </li>
              ))}
            </ul>
          </>
        )}
        {plan.local && <p className="muted">This repository has no remote, so the stream lands on your local {target} and nothing is pushed.</p>}
        {plan.dirty && <p>Uncommitted changes in the checkout stay there and do not land.</p>}
        {switchBox(`Switch this checkout to ${target} afterwards`, canSwitch && switchAfter, !canSwitch || busy, setSwitchAfter)}
      </>
    );
    buttons = (
      <>
        {close(false, busy, "Cancel")}
        {land && (
          <button type="button" className="primary" disabled={busy} onClick={() => void doLand(canSwitch && switchAfter)}>
            {working === "Landing…" ? "Landing…" : `Land on ${target}`}
          </button>
        )}
      </>
    );
  }

  const failedFirst = !plan && !intent && error !== null && !busy && view !== "landed" && view !== "landed-before";
  return (
    <Overlay className="dialog landing" labelledBy={heading} onClose={onClose} working={busy}>
      <p className="eyebrow">Land</p>
      <h2 id={heading}>{title || "Untitled stream"}</h2>
      {!plan && working && <p className="muted">{working}</p>}
      {body}
      {error && (
        <div className="notice error" role="alert">
          <p>{error}</p>
        </div>
      )}
      <div className="actions">
        {failedFirst ? (
          <>
            <button type="button" onClick={() => void load()}>
              Try again
            </button>
            <button type="button" className="primary" onClick={onClose}>
              Close
            </button>
          </>
        ) : (
          buttons
        )}
      </div>
    </Overlay>
  );
}

function DoneButton({ onClose }: { onClose(): void }) {
  return (
    <button type="button" className="primary" autoFocus onClick={onClose}>
      Done
    </button>
  );
}

function Blockers({ items }: { items: string[] }) {
  return (
    <ul className="blockers">
      {items.map((item) => (
        <li key={item}>{item}</li>
      ))}
    </ul>
  );
}
