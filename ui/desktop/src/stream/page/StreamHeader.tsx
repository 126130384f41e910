// The top of the stream page: its state, title, steps, branch and actions.

import { useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import type { AppModel } from "../../model/app";
import type { RemoteStream, StreamSummary } from "../../model/types";
import { BranchLine } from "./BranchLine";
import { menuClosedWhy, StreamMenu } from "./StreamMenu";

interface StateLine {
  dot: "live" | "online" | null;
  text: string;
  title?: string;
}

function stateOf(stream: StreamSummary, busy: boolean, remote: RemoteStream | undefined, signedIn: boolean): StateLine {
  if (busy) return { dot: "live", text: "agent working" };
  if (stream.landed) return { dot: "online", text: "landed" };
  if (!stream.own) return { dot: "live", text: "following", title: "Followed from the team: its agent runs on the author's machine" };
  if (remote?.visibility === "team") return { dot: "online", text: "open to the team" };
  const reviewers = remote?.members.length ?? 0;
  if (reviewers > 0) return { dot: "online", text: reviewers + " reviewer" + (reviewers === 1 ? "" : "s") };
  return { dot: null, text: signedIn ? "private" : "on this machine" };
}

export function StreamHeader({ model, stream }: { model: AppModel; stream: StreamSummary }) {
  const { activity, account, dialogs, actions } = model;
  const busy = activity.busy[stream.id] ?? false;
  const remote = account.remoteById.get(stream.id);
  const signedIn = account.account !== null;
  const state = stateOf(stream, busy, remote, signedIn);
  const openReviewers = dialogs.openReviewers;
  const offerReviewers = Boolean(openReviewers && stream.own && stream.repo && signedIn && remote?.visibility !== "team");
  const finished = model.content.stream === stream.id && model.content.events.some((event) => event.kind === "turn_end");
  const offerChanges = finished && (!!stream.repo || model.stream.needsCheckout) && (!!model.backend.streamDiff || !!model.backend.workspaceDiff);

  return (
    <header className="stream-header">
      <div className="stream-heading">
        <div className="eyebrow">
          <span>Stream</span>
          <span className="stream-state" title={state.title}>
            {state.dot && <span className={"dot " + state.dot} aria-hidden="true" />}
            {state.text}
          </span>
        </div>
        <StreamTitle title={stream.title} onRename={model.backend.renameStream ? (title) => actions.rename(title) : undefined} />
        <StepTrail model={model} stream={stream} />
        <BranchLine model={model} stream={stream} busy={busy} />
      </div>
      <div className="stream-actions">
        {actions.streamWork && <span className="stream-work muted">{actions.streamWork}</span>}
        {offerChanges && (
          <button type="button" onClick={() => model.changes.showChanges(stream.id, null, null)}>
            All changes
          </button>
        )}
        {offerReviewers && (
          <button type="button" className="primary" title="Choose who reviews this stream" onClick={() => openReviewers?.(stream.id)}>
            Reviewers…
          </button>
        )}
        <StreamMenu model={model} stream={stream} closedWhy={menuClosedWhy(busy, actions.streamWork)} />
      </div>
    </header>
  );
}

function StreamTitle({ title, onRename }: { title: string; onRename?(title: string): unknown }) {
  const [editing, setEditing] = useState<string | null>(null);
  // Enter and the blur that follows it must rename once.
  const settled = useRef(false);

  function finish(save: boolean) {
    if (settled.current || editing === null) return;
    settled.current = true;
    const next = editing.trim();
    setEditing(null);
    if (save && next !== "" && next !== title) onRename?.(next);
  }

  function onKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === "Enter") {
      event.preventDefault();
      finish(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      finish(false);
    }
  }

  if (editing !== null) {
    return (
      <h1 className="stream-title">
        <input
          className="title-field"
          aria-label="Stream title"
          autoFocus
          value={editing}
          onChange={(event) => setEditing(event.target.value)}
          onKeyDown={onKeyDown}
          onBlur={() => finish(true)}
        />
      </h1>
    );
  }
  const shown = title ? title : <em>Untitled stream</em>;
  if (!onRename) return <h1 className="stream-title">{shown}</h1>;
  return (
    <h1 className="stream-title">
      <button
        type="button"
        className="title-button"
        title="Rename"
        onClick={() => {
          settled.current = false;
          setEditing(title);
        }}
      >
        {shown}
      </button>
    </h1>
  );
}

function StepTrail({ model, stream }: { model: AppModel; stream: StreamSummary }) {
  if (stream.steps.length <= 1) return null;
  const byId = new Map(model.nav.streams.map((s) => [s.id, s]));
  return (
    <nav className="step-trail" aria-label="Steps">
      <span className="muted">Steps:</span>
      {stream.steps.map((id, at) => {
        const step = id === stream.id ? stream : byId.get(id);
        const active = step !== undefined && !step.earlier;
        return (
          <span key={id} className="step">
            {at > 0 && (
              <span className="step-sep" aria-hidden="true">
                ›
              </span>
            )}
            {id === stream.id ? (
              <strong title={stream.title}>this step</strong>
            ) : (
              <button type="button" className="link" onClick={() => model.nav.showStream(id)}>
                {step?.title || "Untitled"}
              </button>
            )}
            {active && <span className="tag">active</span>}
          </span>
        );
      })}
    </nav>
  );
}
