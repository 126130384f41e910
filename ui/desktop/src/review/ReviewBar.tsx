// The review bar between the stream's header and its transcript: one line of how
// far the stream is from landing with the viewer's action, and the checklist
// behind it.

import { useCallback, useRef, useState, type ReactNode } from "react";

import { useDismiss } from "../app/useDismiss";
import { SHARE_POLICY } from "../model/useNewStream";
import type { AppModel } from "../model/app";
import type { StreamSummary } from "../model/types";
import { clockTime } from "../stream/transcript/text";
import {
  approveTitle,
  asStatus,
  badgeOf,
  checkBadge,
  checkRuns,
  conflictsOf,
  GATE_MARKS,
  headLine,
  landAloneAdvice,
  landButton,
  landIntentLine,
  landingOf,
  othersLine,
  pillsOf,
  queueButton,
  queueEntries,
  queuePosition,
  runButton,
  stopWaitingTitle,
  targetName,
  verdictText,
  withPlan,
  type ReviewStatus,
  type QueueEntry,
  type Tone,
} from "./status";
import { useBarPlan, wantsPlan } from "./useBarPlan";

type Work = "approve" | "request" | "withdraw" | "stop" | "leave" | "queue" | null;

interface Personal {
  folder: string;
  ignored: boolean;
}

const asPersonal = (value: unknown): Personal | null => {
  const record = value as Partial<Personal> | null;
  return record && typeof record.folder === "string" ? { folder: record.folder, ignored: record.ignored === true } : null;
};

export function shownFor(stream: StreamSummary, status: ReviewStatus | null): status is ReviewStatus {
  return status !== null && !!stream.branch && !stream.landed && !stream.earlier && !stream.branchGone;
}

export function ReviewBar({ model, stream }: { model: AppModel; stream: StreamSummary }) {
  const given = asStatus(model.content.review);
  const landPlan = model.backend.landPlan;
  const planned = useBarPlan(landPlan, stream.id, given, shownFor(stream, given) && wantsPlan(given, stream.own, !!model.dialogs.openLanding));
  const { status, blockers } = given ? withPlan(given, planned) : { status: given, blockers: [] };
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [note, setNote] = useState("");
  const [work, setWork] = useState<Work>(null);
  const bar = useRef<HTMLElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, bar, close, inDialog);
  if (!shownFor(stream, status)) return null;

  const { backend, errors, actions, account, changes, content } = model;
  const id = stream.id;
  const own = stream.own;
  const busy = model.activity.busy[id] ?? false;
  const me = account.me;
  const viewer = { me, own, canReview: !!backend.review };
  const entries = queueEntries(content.queue);
  const position = queuePosition(entries, id);
  const badge = badgeOf(status, position);
  const pills = pillsOf(status, badge, blockers);
  const others = own ? null : othersLine(status, viewer);
  const intentLine = landIntentLine(status, own);
  const head = status.head;

  const { landWhenReady, enqueueStream, leaveQueue } = backend;
  const intent = status.landIntent;
  // One author action at a time, through the error guard; the bar keeps its state when it fails.
  const authorAction = (kind: Work, task: () => Promise<unknown>) => async () => {
    setWork(kind);
    try {
      await errors.guard(task);
    } finally {
      setWork(null);
    }
  };
  const setIntent = (on: boolean, switchAfter: boolean) => async () => {
    await landWhenReady!(id, on, switchAfter);
    await content.reloadEvents(id);
    await model.nav.refreshStreams();
  };
  // The queue's own answer is the listing shown until the content reloads.
  const moveInQueue = (command: (stream: string) => Promise<unknown>) => async () => {
    content.setQueue(await command(id));
    await content.reloadEvents(id);
  };
  const stopWaiting = own && intent && !status.queue && landWhenReady ? authorAction("stop", setIntent(false, intent.switchAfter)) : null;
  const leave = own && status.queue && leaveQueue ? authorAction("leave", moveInQueue(leaveQueue)) : null;
  const signedIn = account.account !== null;
  const join = own ? queueButton(status, { signedIn, enqueue: !!enqueueStream, whenReady: !!landWhenReady }) : null;
  const joinQueue =
    join?.action === "enqueue"
      ? authorAction("queue", moveInQueue(enqueueStream!))
      : join?.action === "whenReady"
        ? authorAction("queue", setIntent(true, false))
        : async () => setOpen(true);
  const openLanding = model.dialogs.openLanding;
  const land = own && openLanding ? landButton(status, blockers) : null;
  const advice = own ? landAloneAdvice(status, planned?.plan?.local ?? null) : null;

  const verdict = async (kind: Exclude<Work, null>, name: string, text: string | null) => {
    setWork(kind);
    try {
      return await actions.reviewStream(name, text);
    } finally {
      setWork(null);
    }
  };
  const requestChanges = async () => {
    if (await verdict("request", "request_changes", note.trim())) {
      setAsking(false);
      setNote("");
    }
  };
  const runCheck = backend.runCheck
    ? (check: string) => {
        model.activity.markBusy(id, true);
        // A check that did not start leaves the agent as free as it was.
        void errors.guard(() => backend.runCheck!(id, check)).then((started) => started || model.activity.markBusy(id, false));
      }
    : undefined;
  const openUrl = backend.openUrl ? (url: string) => void errors.guard(() => backend.openUrl!(url)) : undefined;

  return (
    <section className="review-bar" ref={bar} aria-label="Review">
      <div className="review-line">
        <button
          type="button"
          className="fold-toggle"
          title={open ? "Hide the checklist" : "Show the checklist"}
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          {open ? "▾" : "▸"}
        </button>
        {badge && <Tag tone={badge.tone} className="badge">{badge.text}</Tag>}
        {pills.map((pill) => (
          <span key={pill.text} className="pill" title={pill.title ?? undefined}>
            {pill.text}
          </span>
        ))}
        <span className="review-actions">
          {head && changes && (
            <button type="button" className="link" title="The branch against where it left the target" onClick={() => changes.showChanges(id, "branch", null)}>
              What lands
            </button>
          )}
          {leave && (
            <button type="button" disabled={work !== null} onClick={() => void leave()}>
              {work === "leave" ? "Leaving…" : "Leave the queue"}
            </button>
          )}
          {stopWaiting && (
            <button type="button" className="link" title={stopWaitingTitle(intent!)} disabled={work !== null} onClick={() => void stopWaiting()}>
              {work === "stop" ? "Stopping…" : "Stop waiting"}
            </button>
          )}
          {join && (
            <button
              type="button"
              className={join.primary ? "primary" : undefined}
              title={join.title}
              disabled={work !== null || !signedIn}
              onClick={() => void joinQueue()}
            >
              {work === "queue" ? "Queueing…" : join.label}
            </button>
          )}
          {land && (
            <button type="button" className={land.primary ? "primary" : undefined} title={land.title} disabled={work !== null} onClick={() => openLanding!(id)}>
              {land.label}
            </button>
          )}
          {others?.changedSince && changes && (
            <button type="button" className="link" onClick={() => changes.showChanges(id, "since-review", null)}>
              Changed since your review
            </button>
          )}
          {others?.readyTag && <Tag tone="ok">{others.readyTag}</Tag>}
          {others?.approved && (
            <>
              <Tag tone="ok">{others.approved}</Tag>
              <button type="button" className="link" disabled={work !== null} onClick={() => void verdict("withdraw", "revoke", null)}>
                Withdraw
              </button>
            </>
          )}
          {others?.verdictButtons && (
            <>
              <button
                type="button"
                disabled={work !== null}
                onClick={() => {
                  setOpen(true);
                  setAsking(true);
                }}
              >
                Request changes…
              </button>
              <button
                type="button"
                className="primary"
                disabled={work !== null || busy}
                title={approveTitle(busy)}
                onClick={() => void verdict("approve", "approve", null)}
              >
                {work === "approve" ? "Approving…" : "Approve"}
              </button>
            </>
          )}
        </span>
      </div>
      {intentLine && <p className={`land-intent ${intentLine.tone}`}>{intentLine.text}</p>}
      {open && (
        <div className="checklist">
          {asking && (
            <form
              className="request-form"
              onSubmit={(event) => {
                event.preventDefault();
                if (note.trim() !== "" && work === null) void requestChanges();
              }}
            >
              <label>
                What should change?
                <textarea rows={3} autoFocus value={note} onChange={(event) => setNote(event.target.value)} />
              </label>
              <button type="button" onClick={() => setAsking(false)}>
                Cancel
              </button>
              <button type="submit" className="primary" disabled={note.trim() === "" || work !== null}>
                {work === "request" ? "Sending…" : "Request changes"}
              </button>
            </form>
          )}
          {head && <p className="head-line">{headLine(head, own, status.author)}</p>}
          {advice && <p className="policy-advice">{advice}</p>}
          {head && <PersonalNote model={model} stream={stream} status={status} />}
          <Section part={conflictsOf(status, targetName(head))} />
          <Section part={landingOf(status)} />
          <QueuePart status={status} entries={entries} position={position} stream={id} own={own} me={me} />
          <h4>Gates</h4>
          <ul className="gates">
            {status.gates.map((gate) => {
              const check = gate.id.startsWith("check:") ? status.checks.find((one) => `check:${one.name}` === gate.id) : undefined;
              return (
                <li key={gate.id} className={`gate ${gate.state}`}>
                  <span className="mark">{GATE_MARKS[gate.state] ?? ""}</span> {gate.label}
                  {gate.detail && <span className="muted"> {gate.detail}</span>}
                  {check && <RunButton check={check} status={status} own={own} busy={busy} run={runCheck} />}
                </li>
              );
            })}
          </ul>
          {status.reviews.length > 0 && (
            <>
              <h4>Reviews</h4>
              <ul className="reviews">
                {status.reviews.map((review) => (
                  <li key={`${review.by}-${review.atMs}`}>
                    <strong>{review.by}</strong> {verdictText(review)} <span className="muted">{clockTime(review.atMs)}</span>
                    {!review.current && <Tag tone="warn">earlier version</Tag>}
                    {!review.onServer && <Tag tone="">not synced yet</Tag>}
                    {review.note && <p className="note">{review.note}</p>}
                  </li>
                ))}
              </ul>
            </>
          )}
          {status.checks.length > 0 && (
            <>
              <h4>Checks</h4>
              <ul className="checks">
                {status.checks.map((check) => {
                  const shown = checkBadge(check);
                  return (
                    <li key={check.name}>
                      <strong>{check.name}</strong> {check.skill && <code>{check.skill}</code>} <span className="muted">{checkRuns(check)}</span>
                      <Tag tone={shown.tone} className="badge">{shown.text}</Tag>
                      {check.summary && <p className="note">{check.summary}</p>}
                      {check.atMs !== null && <span className="muted">{clockTime(check.atMs)}</span>}
                      {check.recheckMs !== null && <span className="muted"> looks again at {clockTime(check.recheckMs)}</span>}
                      {check.url && openUrl && (
                        <button type="button" className="link" title={check.url} onClick={() => openUrl(check.url!)}>
                          Open the build
                        </button>
                      )}
                      <RunButton check={check} status={status} own={own} busy={busy} run={runCheck} />
                    </li>
                  );
                })}
              </ul>
            </>
          )}
          {status.policyError && <p className="notice danger">{status.policyError}</p>}
          <button type="button" className="link" onClick={close}>
            ▴ Hide the checklist
          </button>
        </div>
      )}
    </section>
  );
}

// The checklist stays open for a press inside a dialog or a menu, and for Escape while a dialog is open.
function inDialog(event: Event): boolean {
  if (event instanceof KeyboardEvent) return document.querySelector("dialog[open], .dialog, [role=dialog]") !== null;
  return (event.target as Element | null)?.closest?.("dialog, .dialog, [role=dialog], [role=menu], .menu") != null;
}

function Tag({ tone, className = "tag", children }: { tone: Tone; className?: string; children: ReactNode }) {
  return <span className={tone ? `${className} ${tone}` : className}>{children}</span>;
}

function Section({ part }: { part: { heading: string; text: string; tone: Tone } | null }) {
  if (!part) return null;
  return (
    <div className="review-part">
      <h4>{part.heading}</h4>
      <p className={part.tone}>{part.text}</p>
    </div>
  );
}

function RunButton(props: {
  check: ReviewStatus["checks"][number];
  status: ReviewStatus;
  own: boolean;
  busy: boolean;
  run: ((check: string) => void) | undefined;
}) {
  const { check, status, own, busy, run } = props;
  const label = run ? runButton(check, own, !!status.queue?.candidate) : null;
  if (!label) return null;
  return (
    <button type="button" disabled={busy} onClick={() => run!(check.name)}>
      {label}
    </button>
  );
}

function PersonalNote({ model, stream, status }: { model: AppModel; stream: StreamSummary; status: ReviewStatus }) {
  const personal = asPersonal(model.content.personal);
  const [copied, setCopied] = useState(false);
  const [removing, setRemoving] = useState<"ask" | "run" | null>(null);
  const own = stream.own;
  const queueNote = status.usesQueue
    ? own
      ? " The merge queue moves this stream only while this app is open: other computers do not have your skills."
      : ` The merge queue moves it only while ${status.author ?? "its author"}'s app is open.`
    : "";
  const head = status.head!;
  if (own && personal?.ignored) {
    const remove = model.backend.removePersonalPolicy;
    return (
      <p className="personal-note">
        The target branch has its own policy now, so yours on this computer is not used.{" "}
        {remove && removing === null && (
          <button type="button" className="link" onClick={() => setRemoving("ask")}>
            Remove yours
          </button>
        )}
        {remove && removing !== null && (
          <span>
            Remove your policy and skills from this computer?{" "}
            <button
              type="button"
              disabled={removing === "run"}
              onClick={() => {
                setRemoving("run");
                void model.errors
                  .guard(async () => {
                    await remove(stream.id);
                    await model.content.reloadEvents(stream.id);
                  })
                  .finally(() => setRemoving(null));
              }}
            >
              {removing === "run" ? "Removing…" : "Remove"}
            </button>{" "}
            <button type="button" onClick={() => setRemoving(null)}>
              Keep them
            </button>
          </span>
        )}
      </p>
    );
  }
  if (!head.personalPolicy) return null;
  if (!own) return queueNote ? <p className="personal-note">{queueNote.trim()}</p> : null;
  const copy = () =>
    personal &&
    navigator.clipboard?.writeText(personal.folder).then(
      () => setCopied(true),
      () => undefined,
    );
  const share = model.newStream?.openNewStreamWith;
  return (
    <p className="personal-note">
      Your own policy and skills, on this computer.{" "}
      {personal && (
        <button type="button" className="link" onClick={() => void copy()}>
          {copied ? "Path copied" : "Copy the path"}
        </button>
      )}
      {share && (
        <>
          {" · "}
          <button
            type="button"
            className="link"
            title="Start a stream whose agent adds your policy and skills to the repository, for the team to review"
            onClick={() => share({ preset: SHARE_POLICY })}
          >
            Share with the team…
          </button>
        </>
      )}
      {queueNote}
    </p>
  );
}

function QueuePart(props: { status: ReviewStatus; entries: QueueEntry[] | null; position: number; stream: string; own: boolean; me: string }) {
  const { status, entries, position, stream, own, me } = props;
  const { queue, leftQueue } = status;
  if (!status.usesQueue || !(queue || leftQueue !== null || status.ready)) return null;
  const target = targetName(status.head);
  const ahead = position > 0 ? entries![position - 1] : null;
  const worker = position >= 0 ? entries![position].worker : null;
  // On the author's own stream this computer moving it is the usual case, not the author being away.
  const mover = !queue
    ? ""
    : own && (!worker || worker === me)
      ? " This computer builds and lands it while the app is open; when it is closed, a reviewer's computer with the project open takes over."
      : worker === me
        ? " Your computer moves it through the queue while its author is away."
        : worker
          ? ` ${worker}'s computer moves it through the queue now.`
          : "";
  const onto = ahead ? (ahead.title ?? "the stream ahead") : target;
  return (
    <div className="review-part">
      <h4>Merge queue for {target}</h4>
      {leftQueue !== null && !queue && <p className="warn">Left the queue. {leftQueue}</p>}
      {queue &&
        (queue.candidate ? (
          <p>
            Candidate {queue.candidate.slice(0, 10)}
            {queue.branch ? ` on ${queue.branch}` : ""}, the branch rebased onto {onto}. When its queue checks pass and everything ahead of it has
            landed, {target} fast-forwards to exactly this commit.{mover}
          </p>
        ) : (
          <p>Waiting for its candidate: the branch rebased onto what lands before it.{mover}</p>
        ))}
      {!queue && status.ready && own && (
        <p>
          The queue rebases the branch onto whatever is queued ahead of it, runs the queue checks on that commit, and lands it on {target} by
          fast-forward. Your approvals carry over. This computer does the building and landing while the app is open; when it is closed, a
          reviewer's computer with the project open takes over, with their agent and git access.
        </p>
      )}
      {entries && entries.length > 0 && (
        <ol className="queue-entries">
          {entries.map((entry) => (
            <li key={entry.stream}>
              <Tag tone={entry.state === "green" ? "ok" : entry.state === "building" ? "working" : ""} className="badge">
                {entry.state}
              </Tag>{" "}
              {entry.title ?? "a stream you are not invited to"} <span className="muted">by {entry.ownerHandle ?? "someone"}</span>
              {entry.worker && <span className="muted"> · on {entry.worker}'s computer</span>}
              {entry.stream === stream && <Tag tone="">this stream</Tag>}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
