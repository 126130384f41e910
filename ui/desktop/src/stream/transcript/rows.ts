// Turns the items into the rows the transcript draws: day separators, detour
// lines that stand in for their turns, wake runs that hide quiet turns, and the
// tail of work going on. Each row holds everything its entry draws, so that
// equal rows mean equal entries.

import { isSignInProblem } from "../../agents/commandLine";
import type { TurnFailure } from "../../model/app";
import type { ActivityView, EventView, LiveBlock, PermissionRequest } from "../../model/types";
import type { DetourGroup, WakeRun } from "../turns";
import type { QuestionState } from "../questions";
import type { ToolsItem } from "./calls";
import type { TranscriptFacts } from "./facts";
import type { CheckItem, EditedItem, PlanItem, TranscriptItem } from "./items";
import type { SignInOffer } from "./props";
import { dataOf, dayKey, dayText, textOf, threadState, toolsNote, toolsSummary, turnError, turnOutcome, agentLine, type TurnOutcome } from "./text";

interface RowBase {
  key: string;
  // Event ids and turn that a reveal looks for.
  ids: string[];
  turn: string | null;
  at: number | null;
  inDetour: boolean;
}

export type DayRow = RowBase & { type: "day"; text: string };
export type EventRow = RowBase & { type: "event"; event: EventView };
export type PromptRow = RowBase & { type: "prompt"; event: EventView; agent: string | null };
export type CommentRow = RowBase & {
  type: "comment";
  event: EventView;
  replies: EventView[];
  state: string;
  answering: boolean;
  showInDiff: boolean;
};
export type QuestionsRow = RowBase & { type: "questions"; event: EventView; questions: QuestionState[] };
export type RequestRow = RowBase & { type: "request"; event: EventView; actions: boolean };
export type StreamRow = RowBase & { type: "stream"; author: string; title: string; renamed: boolean };
export type BranchRow = RowBase & { type: "branch"; count: number };
export interface ToolGroupView {
  run: ToolsItem;
  summary: string;
  // The written summary alone, shown over runs whose details were dropped.
  note: string | null;
  turnOpen: boolean;
}
export type ToolsRow = RowBase & { type: "tools" } & ToolGroupView;
export type PlanRow = RowBase & { type: "plan"; item: PlanItem | null; plan: string; callId: string; waiting: PermissionRequest | null };
export type CheckRow = RowBase & { type: "check"; item: CheckItem; running: boolean; groups: Record<string, ToolGroupView> };
export type EditedRow = RowBase & { type: "edited"; item: EditedItem };
export type DetourRow = RowBase & {
  type: "detour";
  detour: DetourGroup;
  open: boolean;
  unfold: boolean;
  relabel: boolean;
  redo: boolean;
};
export interface WakeLine {
  run: WakeRun;
  open: boolean;
}
export type TurnEndRow = RowBase & {
  type: "turnEnd";
  event: EventView;
  outcome: TurnOutcome;
  // The turn's agent and first prompt, read with the row: an entry drawn from
  // an older page's props would miss a turn that came in with this page.
  ranBy: string | null;
  prompt: string | null;
  // The sign-in card in place of an error that says the agent is not signed in.
  signIn: SignInCard | null;
  changed: boolean;
  showChanges: boolean;
  commit: boolean;
  undo: boolean;
  fold: boolean;
  wake: WakeLine | null;
  background: ActivityView | null;
};

export type TranscriptRow =
  | DayRow
  | EventRow
  | PromptRow
  | CommentRow
  | QuestionsRow
  | RequestRow
  | StreamRow
  | BranchRow
  | ToolsRow
  | PlanRow
  | CheckRow
  | EditedRow
  | DetourRow
  | TurnEndRow;

export type LiveRow = { type: "live"; key: string; block: LiveBlock };
export type WorkingRow = { type: "working"; key: string; sinceMs: number | null; running: ActivityView | null; heardMs: number | null };
export type BackgroundRow = { type: "background" | "armed"; key: string; activity: ActivityView };
export type FailedRow = {
  type: "failed";
  key: string;
  error: string | null;
  prompt: string | null;
  agent: string | null;
  signIn: SignInCard | null;
  atMs: number;
};
export type TailRow = LiveRow | WorkingRow | BackgroundRow | FailedRow;

// What a sign-in card shows, held by its row: the offer follows the stream's
// session view, which may load after the row is drawn. Opening goes through
// the page's latest offer.
export interface SignInCard {
  agent: string;
  name: string;
  opens: boolean;
}

// Cards by the agent their turns name (null: none named).
export type SignInCards = ReadonlyMap<string | null, SignInCard>;

// The agents named by the turns that stopped for a sign-in, and by the failed
// turn at the end when it did, each once, in turn order.
export function signInNames(facts: Pick<TranscriptFacts, "shown" | "turnStarts">, failure: TurnFailure | null): (string | null)[] {
  const names = new Set<string | null>();
  for (const event of facts.shown) {
    if (event.kind !== "turn_end") continue;
    const error = turnError(event);
    if (error !== null && isSignInProblem(error)) names.add(ranByOf(facts, event.turn));
  }
  if (failure?.error && isSignInProblem(failure.error)) names.add(failure.agent);
  return [...names];
}

export function signInCards(names: readonly (string | null)[], offer: ((agent: string | null) => SignInOffer | undefined) | undefined): SignInCards {
  const cards = new Map<string | null, SignInCard>();
  for (const name of names) {
    const found = offer?.(name);
    if (found) cards.set(name, { agent: found.agent, name: found.name, opens: !!found.open });
  }
  return cards;
}

const cardOf = (error: string | null, named: string | null, cards: SignInCards) =>
  error !== null && isSignInProblem(error) ? (cards.get(named) ?? null) : null;

const ranByOf = (facts: Pick<TranscriptFacts, "turnStarts">, turn: string | null | undefined) => facts.turnStarts.get(turn ?? "")?.text ?? null;

// Which actions the stream offers; each is absent when the page lacks it.
export interface Offers {
  undo: boolean;
  showChanges: boolean;
  commit: boolean;
  fold: boolean;
  unfold: boolean;
  redo: boolean;
  relabel: boolean;
  requests: boolean;
  showComment: boolean;
}

export interface RowInput {
  busy: boolean;
  annotations: ReadonlyMap<string, string>;
  undoable: string | null;
  offers: Offers;
  openDetours: ReadonlySet<string>;
  openWakes: ReadonlySet<string>;
  background: ActivityView | null;
  plan: PermissionRequest | null;
  signIns: SignInCards;
}

// Kinds whose events make no entry of their own.
const silent = new Set(["turn_start", "branch_head", "file_change", "detour", "session_forked"]);

// The turn by which an item folds into a detour or hides under a wake line,
// and whether only a check detour takes it.
function turnOf(item: TranscriptItem): { turn: string | null; checkOnly: boolean } {
  switch (item.type) {
    case "event":
      return { turn: item.event.turn ?? null, checkOnly: item.event.kind === "gate_result" };
    case "tools":
    case "plan":
      return { turn: item.turn, checkOnly: false };
    case "check": {
      const first = item.runs[0];
      return first.prompt ? { turn: first.turn, checkOnly: false } : { turn: first.result?.turn ?? null, checkOnly: true };
    }
    case "edited":
      return { turn: null, checkOnly: false };
  }
}

export function buildRows(items: readonly TranscriptItem[], facts: TranscriptFacts, input: RowInput): TranscriptRow[] {
  const rows: TranscriptRow[] = [];
  const placed = new Set<string>();
  let day: string | null = null;
  let title = facts.title;
  let branchShown = false;
  let planMatched = false;

  const push = (row: TranscriptRow) => {
    if (row.at !== null) {
      const key = dayKey(row.at);
      if (key !== day) {
        day = key;
        rows.push({ type: "day", key: "day:" + row.key, ids: [], turn: null, at: null, inDetour: false, text: dayText(row.at) });
      }
    }
    rows.push(row);
  };

  for (const item of items) {
    const { turn, checkOnly } = turnOf(item);
    let inDetour = false;
    const detour = turn !== null ? facts.folded.get(turn) : undefined;
    if (detour && (!checkOnly || detour.check)) {
      if (!placed.has(detour.id)) {
        placed.add(detour.id);
        const tail = facts.tails.has(detour.id);
        push({
          type: "detour",
          key: "detour:" + detour.id,
          ids: [],
          turn: detour.turns[0],
          at: facts.turnStarts.get(detour.turns[0])?.wallMs ?? null,
          inDetour: false,
          detour,
          open: input.openDetours.has(detour.id),
          unfold: input.offers.unfold && !detour.check && detour.redoneBy === null,
          relabel: input.offers.relabel && !detour.check,
          redo: input.offers.redo && !detour.check && detour.redoneBy === null && !input.busy && tail,
        });
      }
      if (!input.openDetours.has(detour.id)) continue;
      inDetour = true;
    }
    const owner = turn !== null ? facts.quiet.get(turn) : undefined;
    if (owner !== undefined) {
      if (!input.openWakes.has(owner)) continue;
      inDetour = true;
    }
    const row = rowOf(item, facts, input, inDetour, () => {
      if (branchShown) return false;
      branchShown = true;
      return true;
    }, (next) => {
      const was = title;
      title = next;
      return was;
    });
    if (!row) continue;
    if (row.type === "plan" && row.waiting) planMatched = true;
    push(row);
  }

  const request = input.plan;
  if (request && request.plan !== null && !planMatched) {
    push({
      type: "plan",
      key: `plan:${request.turn}:${request.callId}`,
      ids: [],
      turn: request.turn,
      at: null,
      inDetour: false,
      item: null,
      plan: request.plan,
      callId: request.callId,
      waiting: request,
    });
  }
  return rows;
}

function rowOf(
  item: TranscriptItem,
  facts: TranscriptFacts,
  input: RowInput,
  inDetour: boolean,
  firstBranch: () => boolean,
  retitle: (title: string) => string | null,
): TranscriptRow | null {
  switch (item.type) {
    case "tools": {
      const view = groupView(item, facts, input);
      return { type: "tools", key: item.key, ids: item.ids, turn: item.turn, at: null, inDetour, run: view.run, summary: view.summary, note: view.note, turnOpen: view.turnOpen };
    }
    case "plan": {
      const request = input.plan;
      const waiting = request && request.callId === item.callId && request.turn === item.turn ? request : null;
      return { type: "plan", key: item.key, ids: item.ids, turn: item.turn, at: item.at, inDetour, item, plan: item.plan, callId: item.callId, waiting };
    }
    case "check": {
      const last = item.runs[item.runs.length - 1];
      return {
        type: "check",
        key: item.key,
        ids: item.ids,
        turn: item.runs[0].turn,
        at: item.runs[0].at,
        inDetour,
        item,
        running: input.busy && last.turn !== null && last.turn === facts.openTurn,
        groups: Object.fromEntries(
          item.runs.flatMap((run) => run.inner).flatMap((inner) => (inner.type === "tools" ? [[inner.key, groupView(inner, facts, input)]] : [])),
        ),
      };
    }
    case "edited":
      return { type: "edited", key: item.key, ids: [item.event.id, ...item.changes], turn: null, at: item.event.wallMs, inDetour, item };
    case "event":
      return eventRow(item.event, facts, input, inDetour, firstBranch, retitle);
  }
}

const groupView = (run: ToolsItem, facts: TranscriptFacts, input: RowInput): ToolGroupView => ({
  run,
  summary: toolsSummary(run, input.annotations),
  note: toolsNote(run, input.annotations),
  turnOpen: run.turn !== null && run.turn === facts.openTurn,
});

// Rows are written out field by field: a long page builds thousands of them, and
// a row spread from a shared base takes several times as long to make.
function eventRow(
  event: EventView,
  facts: TranscriptFacts,
  input: RowInput,
  inDetour: boolean,
  firstBranch: () => boolean,
  retitle: (title: string) => string | null,
): TranscriptRow | null {
  if (silent.has(event.kind)) return null;
  if (event.reverted && event.kind !== "prompt") return null;
  const data = dataOf(event);
  const key = event.id;
  const ids = [event.id];
  const turn = event.turn ?? null;
  const at = event.wallMs;
  switch (event.kind) {
    case "commit_observed":
      if (facts.toldLandings.has(event.id)) return null;
      if (data.relation !== "inherited") break;
      return firstBranch() ? { type: "branch", key, ids, turn, at, inDetour, count: facts.inherited.length } : null;
    case "stream_meta": {
      const text = event.text ?? "";
      const was = retitle(text);
      if (was === null) return { type: "stream", key, ids, turn, at, inDetour, author: event.author, title: text, renamed: false };
      return text !== was ? { type: "stream", key, ids, turn, at, inDetour, author: event.author, title: text, renamed: true } : null;
    }
    case "prompt": {
      const start = event.turn ? facts.turnStarts.get(event.turn) : undefined;
      return { type: "prompt", key, ids, turn, at, inDetour, event, agent: start ? agentLine(start) : null };
    }
    case "comment": {
      const comment = textOf(data.commentId) ?? "";
      const replies = facts.replies.get(comment) ?? [];
      const answering = facts.answering.has(comment);
      return {
        type: "comment",
        key,
        ids,
        turn,
        at,
        inDetour,
        event,
        replies,
        answering,
        state: threadState(event, replies, answering),
        showInDiff: input.offers.showComment,
      };
    }
    case "agent_question": {
      if (data.op !== "posted" && data.op !== "moved") return null;
      const listed = Array.isArray(data.questions) ? (data.questions as Record<string, unknown>[]) : [];
      const questions = listed
        .map((question) => facts.questions.get(textOf(question?.id) ?? ""))
        .filter((question): question is QuestionState => question !== undefined);
      return { type: "questions", key, ids, turn, at, inDetour, event, questions };
    }
    case "agent_request":
      return { type: "request", key, ids, turn, at, inDetour, event, actions: input.offers.requests };
    case "turn_end":
      return turnEndRow(event, ids, inDetour, facts, input);
  }
  return { type: "event", key, ids, turn, at, inDetour, event };
}

function turnEndRow(event: EventView, ids: string[], inDetour: boolean, facts: TranscriptFacts, input: RowInput): TurnEndRow {
  const turn = event.turn ?? "";
  const files = facts.filesByTurn.get(turn) ?? [];
  const wake = facts.wakes.get(turn);
  const background = facts.backgroundHere && input.background?.turn === turn ? input.background : null;
  const outcome = turnOutcome(event, files, input.annotations);
  const ranBy = ranByOf(facts, turn);
  return {
    type: "turnEnd",
    key: event.id,
    ids,
    turn: event.turn ?? null,
    at: event.wallMs,
    inDetour,
    event,
    outcome,
    ranBy,
    prompt: facts.promptOf.get(turn) ?? null,
    signIn: cardOf(outcome.error, ranBy, input.signIns),
    changed: files.length > 0,
    showChanges: input.offers.showChanges && files.length > 0,
    commit: input.offers.commit && !input.busy && event.id === facts.lastTurnEnd,
    undo: input.offers.undo && !input.busy && turn !== "" && turn === input.undoable,
    fold: input.offers.fold && !input.busy && turn !== "" && !facts.folded.has(turn) && !facts.checkTurns.has(turn),
    wake: wake ? { run: wake, open: input.openWakes.has(turn) } : null,
    background,
  };
}

export function tailRows(
  facts: Pick<TranscriptFacts, "openTurn" | "turnStarts" | "backgroundHere">,
  input: {
    live: readonly LiveBlock[];
    busy: boolean;
    running: ActivityView | null;
    background: ActivityView | null;
    heardMs: number | null;
    failure?: TurnFailure | null;
    signIns: SignInCards;
  },
): TailRow[] {
  const rows: TailRow[] = input.live.map((block) => ({ type: "live", key: `live:${block.turn}:${block.block}`, block }));
  if (input.busy) {
    const start = facts.openTurn !== null ? facts.turnStarts.get(facts.openTurn) : undefined;
    rows.push({ type: "working", key: "working", sinceMs: start?.wallMs ?? null, running: input.running, heardMs: input.heardMs });
  } else if (input.background?.state === "armed") {
    rows.push({ type: "armed", key: "armed", activity: input.background });
  } else if (input.background && !facts.backgroundHere) {
    rows.push({ type: "background", key: "background", activity: input.background });
  }
  if (input.failure && !input.busy) {
    const { error, prompt, agent, atMs } = input.failure;
    rows.push({ type: "failed", key: "failed", error, prompt, agent, signIn: cardOf(error, agent, input.signIns), atMs });
  }
  return rows;
}

export interface RowWindow {
  rows: TranscriptRow[];
  hidden: number;
  // The day separator of the first shown row when it lies above the window.
  day: DayRow | null;
}

export function windowOf(rows: readonly TranscriptRow[], size: number): RowWindow {
  const hidden = Math.max(0, rows.length - size);
  const shown = rows.slice(hidden);
  let day: DayRow | null = null;
  if (hidden > 0 && shown[0]?.type !== "day") {
    for (let at = hidden - 1; at >= 0; at--) {
      const row = rows[at];
      if (row.type === "day") {
        day = { ...row, key: "day-above:" + row.key };
        break;
      }
    }
  }
  return { rows: shown, hidden, day };
}

// Whether a row is what a reveal asks for.
export const rowMatches = (row: TranscriptRow, event: string | null, turn: string | null) =>
  (event !== null && row.ids.includes(event)) || (turn !== null && row.turn === turn);
