// The stream page: header, the cards of special situations, transcript,
// questions and message box, each wired to the application model.

import { useEffect, useMemo, useRef } from "react";
import { offersTab } from "../../app/tabs";
import type { AppModel } from "../../model/app";
import type { ActivityView, EventView, PermissionRequest, StreamSummary } from "../../model/types";
import { ReviewBar } from "../../review/ReviewBar";
import { Transcript } from "../transcript/Transcript";
import type { TranscriptProps } from "../transcript/props";
import type { DetourGroup } from "../turns";
import type { BoxAttachment } from "../attachments";
import { askBlocked, checkoutOffBranch } from "./askBlocked";
import { branchSwitch } from "./BranchLine";
import { BranchGoneCard } from "./BranchGoneCard";
import { EarlierStepCard } from "./EarlierStepCard";
import { JoinStepsCard } from "./JoinStepsCard";
import { MessageBox } from "./MessageBox";
import type { MessageBoxProps, WayOut } from "./MessageBox";
import { NeedsCheckoutCard } from "./NeedsCheckoutCard";
import { signInOffer } from "./signInOffer";
import { StreamHeader } from "./StreamHeader";
import { StreamAgents } from "./StreamAgents";
import { StreamQuestions } from "./StreamQuestions";
import { SessionBar } from "../session/SessionBar";
import type { SessionBarProps } from "../session/SessionBar";

export function StreamPageView({ model }: { model: AppModel }) {
  const stream = model.stream.current;
  if (!stream) return null;
  // Nothing typed or opened on one stream carries over to the next.
  return <StreamPage key={stream.id} model={model} stream={stream} />;
}

export function annotationsOf(events: readonly EventView[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const event of events) if (event.kind === "annotation" && event.detail) map.set(event.detail, event.text ?? "");
  return map;
}

// Opening one of the box's drop-down menus closes the other.
function useOneMenuOpen() {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const node = box.current;
    if (!node) return;
    const closeOthers = (event: Event) => {
      const opened = event.target as HTMLDetailsElement;
      if (!opened.open) return;
      node.querySelectorAll("details.menu").forEach((menu) => {
        if (menu !== opened) (menu as HTMLDetailsElement).open = false;
      });
    };
    // "toggle" does not bubble; it is caught on its way down.
    node.addEventListener("toggle", closeOthers, true);
    return () => node.removeEventListener("toggle", closeOthers, true);
  }, []);
  return box;
}

// What the working line shows: an open tool call, or the install of the
// agent's package before it starts, each with the lines it printed last.
const runningOf = (activity: ActivityView | undefined) =>
  activity && (activity.state === "tool" || (activity.state === "working" && activity.log)) ? activity : null;

const hasLine = (activity: ActivityView) => activity.state === "armed" || !!activity.detail || activity.agents.length > 0;

function StreamPage({ model, stream }: { model: AppModel; stream: StreamSummary }) {
  const { content, permissions } = model;
  const id = stream.id;
  const busy = model.activity.busy[id] ?? false;
  const other = model.stream.unlinkedOther;
  const annotations = useMemo(() => annotationsOf(content.events), [content.events]);
  const pending = permissions.pending?.stream === id ? permissions.pending : null;
  const agentsBox = useOneMenuOpen();

  return (
    <div className="stream-page">
      <StreamHeader model={model} stream={stream} />
      <ReviewBar model={model} stream={stream} />
      {stream.own && stream.earlier && <EarlierStepCard model={model} stream={stream} />}
      {stream.own && stream.branch && !stream.earlier && model.backend.joinSteps && other?.own && (
        <JoinStepsCard model={model} stream={stream} other={other} />
      )}
      {stream.branchGone && !model.keptGone.includes(id) && <BranchGoneCard model={model} stream={stream} />}
      {!stream.own && model.stream.needsCheckout && <NeedsCheckoutCard model={model} />}
      {/* Only the transcript scrolls: the header stays on top and the message box at the bottom. */}
      <div className="stream-scroll">
        {content.loadingStream === id && content.events.length === 0 && <p className="loading-note muted">Loading the stream…</p>}
        <Transcript {...transcriptProps(model, stream, busy, annotations, pending)} />
      </div>
      <div className="stream-agents" ref={agentsBox}>
        <StreamQuestions model={model} stream={stream} />
        <StreamAgents model={model} stream={stream} />
      </div>
      {stream.own && !stream.earlier && <SessionBar {...sessionBarProps(model, stream, busy)} />}
      <MessageBox {...boxProps(model, stream, busy, pending)} />
    </div>
  );
}

function transcriptProps(
  model: AppModel,
  stream: StreamSummary,
  busy: boolean,
  annotations: Map<string, string>,
  pending: PermissionRequest | null,
): TranscriptProps {
  const { backend, checkout, sessions, content, actions, nav, errors, permissions } = model;
  const id = stream.id;
  const activity = model.activity.activity[id] ?? null;
  const withFolder = stream.own && !!stream.repo;
  const unfoldDetour = backend.unfoldDetour;
  const sendRequest = backend.sendRequest;
  const declineRequest = backend.declineRequest;
  const signInAgent = backend.signInAgent;
  const session = sessions.sessions[id];
  const agent = session?.agentId || "claude";

  return {
    stream: id,
    events: content.events,
    earlier: content.earlier,
    hasEarlier: content.hasEarlier,
    onEarlier: () => content.loadEarlier(),
    live: content.live,
    busy,
    running: runningOf(activity),
    background: activity && (activity.state === "background" || activity.state === "armed") && hasLine(activity) ? activity : null,
    heardMs: activity?.heardMs ?? null,
    reveal: model.reveal.reveal,
    annotations,
    undoable: withFolder ? content.undoable : undefined,
    onUndo: withFolder && backend.undoTurn ? () => void actions.undo() : undefined,
    onCommit:
      withFolder && model.stream.checkoutStream?.id === id && (checkout.status?.files.length ?? 0) > 0 && offersTab(model, "git")
        ? () => nav.setTab("git")
        : undefined,
    onOpenStream: (other) => nav.openStream(other),
    onShowChanges: backend.streamDiff ? (turn) => model.changes.showTurn(id, turn, null) : undefined,
    onFold: stream.own && backend.foldTurns ? (turn) => model.dialogs.setFoldFrom(turn) : undefined,
    onRedo: stream.own && backend.redoDetour ? (detour) => model.dialogs.setRedoOf(detour.id) : undefined,
    onRelabel: stream.own && backend.relabelDetour ? (detour) => model.dialogs.setRelabelOf(detour.id) : undefined,
    onUnfold:
      stream.own && unfoldDetour
        ? (detour: DetourGroup) =>
            void errors.guard(async () => {
              await unfoldDetour(id, detour.id);
              await content.reloadEvents(id);
            })
        : undefined,
    signIn: stream.own ? (named) => signInOffer(named, agent, session, signInAgent) : undefined,
    onSendAgain: stream.own ? (text) => void actions.prompt(id, text, []) : undefined,
    requests:
      stream.own && sendRequest && declineRequest
        ? {
            onSend: (request) => void errors.guard(() => sendRequest(id, request)),
            onDecline: (request) =>
              void errors.guard(async () => {
                await declineRequest(id, request);
                await content.reloadEvents(id);
              }),
          }
        : undefined,
    plan: pending?.plan ? { request: pending, answer: (option) => void permissions.answer(pending.id, option) } : null,
    failure: model.failures.failures[id] ?? null,
    onDismissFailure: () => model.failures.dismiss(id),
  };
}

function sessionBarProps(model: AppModel, stream: StreamSummary, busy: boolean): SessionBarProps {
  const { sessions, actions, dialogs } = model;
  const session = sessions.sessions[stream.id] ?? null;
  return {
    session,
    loading: busy && !session?.started,
    busy,
    onChange: (id, value) => void sessions.setOption(id, value),
    onAgent: (agent) => void sessions.setAgent(stream.id, agent),
    onMoreAgents: dialogs.openAgents,
    onCompress: busy ? undefined : () => void actions.compress(),
  };
}

// While the agent waits for the author it says nothing of the directions sent to it.
const directionsNote = (pending: PermissionRequest | null): string | null =>
  pending ? "For the agent once you have answered its " + (pending.plan !== null ? "plan" : "question") + ":" : null;

// What lifts the block on asking from the box: the checkout back on the
// stream's branch. An earlier step's card above the box has its own ways out.
function wayOutOf(model: AppModel, stream: StreamSummary, busy: boolean): WayOut | null {
  if (stream.earlier || checkoutOffBranch(stream, { workspace: model.nav.workspace, wsState: model.nav.wsState }) === undefined) return null;
  const switchBranch = branchSwitch(model, stream.branch);
  return switchBranch && { label: "Switch to " + stream.branch, disabled: busy, run: switchBranch };
}

function boxProps(model: AppModel, stream: StreamSummary, busy: boolean, pending: PermissionRequest | null): MessageBoxProps {
  const { backend, errors, actions, content, nav } = model;
  const id = stream.id;
  const postRequest = backend.postRequest;
  const cancelTurn = backend.cancelTurn;
  const clipboard = backend.clipboardFiles;

  return {
    hasRepo: stream.own,
    busy,
    onAsk: backend.promptAgent ? (text, attachments) => actions.ask(text, attachments) : undefined,
    onNote: backend.postChat ? (text) => actions.note(text) : undefined,
    onCancel: cancelTurn ? () => errors.guard(() => cancelTurn(id)) : undefined,
    onFollowUp:
      stream.own && backend.followUp && backend.queuedMessages ? (text, attachments) => actions.followUp(id, text, attachments) : undefined,
    queued: actions.queued[id] ?? [],
    onDropQueued: backend.dropQueued ? () => actions.dropQueued(id) : undefined,
    directions: actions.directions[id] ?? [],
    onTakeBack: () => actions.takeBack(id),
    directionsNote: directionsNote(pending),
    onRequest:
      !stream.own && postRequest
        ? (intent, text) =>
            errors.guard(async () => {
              await postRequest(id, intent, text);
              await content.reloadEvents(id);
            })
        : undefined,
    askBlocked: askBlocked(stream, model.stream.activeStep, { workspace: nav.workspace, wsState: nav.wsState }),
    wayOut: wayOutOf(model, stream, busy),
    clipboardFiles: async () => {
      if (!clipboard) return [];
      let files: BoxAttachment[] = [];
      const ok = await errors.guard(async () => {
        files = (await clipboard()) as BoxAttachment[];
      });
      return ok ? files : [];
    },
  };
}
