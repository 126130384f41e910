// The entry of one event of a kind that needs no state of its own.

import type { EventView } from "../../model/types";
import type { TranscriptActions } from "./actions";
import { Entry, type Mark } from "./Entry";
import { MarkdownText } from "./MarkdownText";
import { Fold, HashChip, Withheld } from "./parts";
import { dataOf, firstLine, plural, textOf } from "./text";

interface Props {
  event: EventView;
  className?: string;
  actions: TranscriptActions;
}

export function EventEntry({ event, className, actions }: Props) {
  const data = dataOf(event);
  const frame = { at: event.wallMs, events: [event.id], className };
  switch (event.kind) {
    case "chat":
      return (
        <Entry {...frame} label="Note">
          <strong>{event.author}</strong>
          <MarkdownText text={event.text} />
          <Withheld shown={event.withheld} />
        </Entry>
      );
    case "attachment":
      return (
        <Entry {...frame} at={null} label="File" mark="quiet">
          <span className="file-chip">
            {event.text} <span className="muted">{event.detail}</span>
          </span>
        </Entry>
      );
    case "agent_message":
      return (
        <Entry {...frame} label="Agent" className={join(className, "answer")}>
          <MarkdownText text={event.text} />
          <Withheld shown={event.withheld} />
        </Entry>
      );
    case "thought":
      return (
        <Entry {...frame} at={null} label="Thinking" mark="quiet">
          <Fold summary={firstLine(event.text)}>
            <MarkdownText text={event.text} />
          </Fold>
        </Entry>
      );
    case "commit_observed":
      return <CommitEntry event={event} frame={frame} />;
    case "rewrite":
      return (
        <Entry {...frame} label="Commit" mark="filled">
          {rewriteText(data)} into <HashChip sha={data.new} /> {textOf(data.subject)}
        </Entry>
      );
    case "review":
      return <ReviewEntry event={event} frame={frame} />;
    case "gate_result":
      return <GateEntry event={event} frame={frame} />;
    case "queue":
      return <QueueEntry event={event} frame={frame} />;
    case "land_intent":
      return <LandEntry event={event} frame={frame} />;
    case "landed":
      return (
        <Entry {...frame} label="Landed" mark="filled">
          {event.text} at <HashChip sha={data.sha} />
        </Entry>
      );
    case "stream_origin": {
      const from = textOf(data.fromStream);
      return (
        <Entry {...frame} label="From">
          <button type="button" className="link" onClick={() => from && actions.props().onOpenStream?.(from)}>
            {event.text || "Untitled stream"}
          </button>
          <Fold summary="What the agent starts from">
            <MarkdownText text={event.detail} />
          </Fold>
        </Entry>
      );
    }
    case "context_summary":
      return (
        <Entry {...frame} label="Context" mark="quiet">
          <Fold summary="Compressed here; the agent continues from this summary">
            <MarkdownText text={event.detail} />
          </Fold>
        </Entry>
      );
    case "head_moved":
      return (
        <Entry {...frame} label="Moved" mark="quiet">
          <Fold summary={event.text}>
            <pre>{event.detail}</pre>
          </Fold>
        </Entry>
      );
    case "turn_reverted":
      return (
        <Entry {...frame} label="Undone" mark="quiet">
          {event.text}
          {event.detail ? ` · ${event.detail}` : null}
        </Entry>
      );
    default:
      return (
        <Entry {...frame} label={event.kind.replace(/_/g, " ")} mark="quiet">
          <span className="muted">{event.text}</span>
        </Entry>
      );
  }
}

type Frame = { at: number; events: string[]; className?: string };

const join = (...names: (string | undefined)[]) => names.filter(Boolean).join(" ");

function rewriteText(data: Record<string, unknown>): string {
  const cause = textOf(data.cause) ?? "squash";
  if (cause === "amend") return "Amended";
  if (cause === "rebase") return "Rebased";
  return "Squashed " + plural(Array.isArray(data.old) ? data.old.length : 1, "commit");
}

function CommitEntry({ event, frame }: { event: EventView; frame: Frame }) {
  const data = dataOf(event);
  if (data.relation === "merged") {
    return (
      <Entry {...frame} label="Landed" mark="buoy">
        <HashChip sha={data.sha} /> is on {event.detail || "the target"}
      </Entry>
    );
  }
  if (data.relation === "dropped") {
    return (
      <Entry {...frame} label="Dropped" mark="quiet">
        <HashChip sha={data.sha} /> left the branch
      </Entry>
    );
  }
  return (
    <Entry {...frame} label="Commit" mark="filled">
      <HashChip sha={data.sha} /> {textOf(data.subject)}
    </Entry>
  );
}

function ReviewEntry({ event, frame }: { event: EventView; frame: Frame }) {
  const verdict = dataOf(event).verdict;
  const revoke = verdict === "revoke";
  const did = verdict === "approve" ? "approved" : verdict === "request_changes" ? "requested changes on" : "withdrew";
  return (
    <Entry {...frame} label="Review" mark={revoke ? "quiet" : "buoy"}>
      <strong>{event.author}</strong> {did} {revoke ? "their review" : <HashChip sha={dataOf(event).head} />}
      {event.detail && (
        <blockquote>
          <MarkdownText text={event.detail} />
        </blockquote>
      )}
    </Entry>
  );
}

export function gateState(data: Record<string, unknown>): { text: string; mark: Mark } {
  if (data.needsAuthor === true) return { text: "waits for its author", mark: "ring" };
  if (data.verdict === "pass") return { text: "passed", mark: "filled" };
  if (data.verdict === "fail") return { text: "failed", mark: "fail" };
  return { text: "is running", mark: "ring" };
}

function GateEntry({ event, frame }: { event: EventView; frame: Frame }) {
  const data = dataOf(event);
  const state = gateState(data);
  return (
    <Entry {...frame} label="Check" mark={state.mark}>
      <strong>{textOf(data.check)}</strong> {state.text} on <HashChip sha={data.head} />
      {event.detail ? ` · ${event.detail}` : null}
    </Entry>
  );
}

function QueueEntry({ event, frame }: { event: EventView; frame: Frame }) {
  const data = dataOf(event);
  const mark: Mark = data.action === "green" ? "filled" : data.action === "left" ? "fail" : "ring";
  const candidate = data.action === "candidate" ? textOf(data.candidate) : null;
  const by = textOf(data.by);
  return (
    <Entry {...frame} label="Queue" mark={mark}>
      {event.text}
      {candidate && (
        <>
          {" "}
          <HashChip sha={candidate} /> on {textOf(data.branch)}
        </>
      )}
      {by ? ` · on ${by}'s computer` : null}
      {event.detail ? ` · ${event.detail}` : null}
    </Entry>
  );
}

function LandEntry({ event, frame }: { event: EventView; frame: Frame }) {
  const state = dataOf(event).state;
  const landed = state === "landed";
  return (
    <Entry {...frame} label="Land" mark={landed ? "filled" : state === "off" ? "quiet" : "ring"}>
      {event.text}
      {landed && (
        <>
          {" at "}
          <HashChip sha={dataOf(event).sha} />
        </>
      )}
      {!landed && state !== "off" ? ` · ${event.author}` : null}
      {event.detail && <span className={state === "stuck" ? "warn" : undefined}>{` · ${event.detail}`}</span>}
    </Entry>
  );
}
