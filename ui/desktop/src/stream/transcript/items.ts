// Groups the shown events into the transcript's items: tool calls into runs,
// plans, a check's looks into one item, and the author's own edits.

import type { EventView } from "../../model/types";
import type { ShownCall, ToolDiff, ToolsItem } from "./calls";
import { dataOf, isSubagent, textOf } from "./text";

export interface EventItem {
  type: "event";
  key: string;
  event: EventView;
}

export interface PlanItem {
  type: "plan";
  key: string;
  callId: string;
  plan: string;
  turn: string | null;
  at: number;
  decision: string | null;
  choice: string | null;
  ids: string[];
}

export interface CheckRun {
  prompt: EventView | null;
  inner: TranscriptItem[];
  result: EventView | null;
  end: EventView | null;
  at: number;
  turn: string | null;
}

export interface CheckItem {
  type: "check";
  key: string;
  check: string;
  runs: CheckRun[];
  ids: string[];
}

export interface EditedItem {
  type: "edited";
  key: string;
  event: EventView;
  files: string[];
  changes: string[];
}

export type TranscriptItem = EventItem | ToolsItem | PlanItem | CheckItem | EditedItem;

export function neverShown(event: EventView): boolean {
  const data = dataOf(event);
  switch (event.kind) {
    case "annotation":
    case "redact":
      return true;
    case "prompt":
      return data.nudged === true || textOf(data.wokenBy) !== null;
    case "tool_result":
    case "permission":
      // A withheld one came without its payload, yet its call shows that it was kept back.
      return event.dropped && !event.withheld;
    default:
      return false;
  }
}

const isToolEvent = (event: EventView) =>
  !event.reverted && (event.kind === "tool_call" || event.kind === "tool_result" || event.kind === "permission");

// Events that may come between a check's looks without ending it.
const besideChecks = new Set(["turn_start", "head_moved", "branch_head", "commit_observed", "rewrite"]);

const isEmpty = (value: unknown) =>
  value === null || value === undefined || value === "" || (typeof value === "object" && Object.keys(value as object).length === 0);

function diffsOf(value: unknown): ToolDiff[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((diff): diff is Record<string, unknown> => !!diff && typeof diff === "object" && typeof diff.path === "string")
    .map((diff) => ({ path: diff.path as string, oldText: textOf(diff.oldText), newText: textOf(diff.newText) ?? "" }));
}

function fill(call: ShownCall, event: EventView) {
  const data = dataOf(event);
  if (event.kind === "permission") {
    call.permission = event.detail ?? null;
    if (!call.title) call.title = event.text ?? "";
  } else {
    call.title = textOf(data.title) || call.title;
    call.kind = textOf(data.kind) ?? call.kind;
    call.toolName = textOf(data.toolName) ?? call.toolName;
    call.parentCall = textOf(data.parentCall) ?? call.parentCall;
    if (!isEmpty(data.input)) call.input = data.input;
    if (event.kind === "tool_result") {
      call.status = textOf(data.status) ?? event.text ?? null;
      call.output = textOf(data.output) ?? event.detail ?? null;
      call.truncated = data.truncated === true;
      call.diffs = diffsOf(data.diffs);
    }
  }
  if (event.withheld) {
    call.withheld = true;
    if (!call.title) call.title = event.text ?? "";
    if (event.kind === "tool_result" && !call.output) call.output = event.text ?? null;
  }
  if (event.dropped) call.dropped = true;
}

const newCall = (callId: string, startedMs: number): ShownCall => ({
  callId,
  title: "",
  kind: null,
  input: null,
  status: null,
  output: null,
  truncated: false,
  diffs: [],
  permission: null,
  withheld: false,
  toolName: null,
  parentCall: null,
  startedMs,
  dropped: false,
  standIn: false,
});

// The calls that earlier turns hold, seen from a turn grouped on its own: a turn
// that would reach into them cannot be grouped apart from them.
interface Before {
  keys: ReadonlyMap<string, unknown>;
  calls: ReadonlyMap<string, unknown>;
}

class Grouping {
  readonly items: TranscriptItem[] = [];
  // Set when an event reached for a call that only `before` holds.
  reached = false;
  // What this grouping looked for and did not find, and what it holds.
  readonly missed: string[] = [];
  readonly missedCalls: string[] = [];
  private check: { item: CheckItem; run: CheckRun } | null = null;
  private run: ToolsItem | null = null;
  private stray: string | null = null;
  // turn + call id -> what holds the call
  private readonly runs = new Map<string, ToolsItem>();
  private readonly calls = new Map<string, ShownCall>();
  private readonly plans = new Map<string, PlanItem>();
  // call id -> where the call was last seen, across turns, for subagents that outlive their turn
  private readonly lastSeen = new Map<string, { call: ShownCall; run: ToolsItem }>();
  private readonly copies = new Map<ShownCall, ShownCall[]>();

  constructor(private readonly before: Before | null = null) {}

  get keys(): Iterable<string> {
    return new Set([...this.runs.keys(), ...this.plans.keys()]);
  }

  get seenCalls(): Iterable<string> {
    return this.lastSeen.keys();
  }

  get closed(): boolean {
    return this.check === null;
  }

  private miss(key: string) {
    if (!this.before) return;
    this.missed.push(key);
    if (this.before.keys.has(key)) this.reached = true;
  }

  private missCall(callId: string) {
    if (!this.before) return;
    this.missedCalls.push(callId);
    if (this.before.calls.has(callId)) this.reached = true;
  }

  private target(): TranscriptItem[] {
    return this.check ? this.check.run.inner : this.items;
  }

  private close() {
    this.run = null;
    this.stray = null;
  }

  add(event: EventView) {
    if (neverShown(event)) return;
    const check = textOf(dataOf(event).check);
    const open = this.check;
    if (open) {
      const { item, run } = open;
      if (run.turn !== null && event.turn === run.turn) {
        item.ids.push(event.id);
        if (event.kind === "turn_end" || event.kind === "gate_result") {
          if (event.kind === "turn_end") run.end = event;
          else run.result = event;
          this.close();
        } else {
          this.place(event);
        }
        return;
      }
      if (check === item.check && ((event.kind === "prompt" && !event.reverted) || event.kind === "gate_result")) {
        this.close();
        item.ids.push(event.id);
        if (event.kind === "gate_result" && run.end && !run.result) run.result = event;
        else item.runs.push(this.newCheckRun(event));
        this.check = { item, run: item.runs[item.runs.length - 1] };
        return;
      }
      if (besideChecks.has(event.kind)) {
        this.close();
        this.items.push({ type: "event", key: event.id, event });
        return;
      }
      this.check = null;
      this.close();
    }
    if (check !== null && !event.reverted && (event.kind === "prompt" || event.kind === "gate_result")) {
      this.close();
      const item: CheckItem = { type: "check", key: "check:" + event.id, check, runs: [this.newCheckRun(event)], ids: [event.id] };
      this.items.push(item);
      this.check = { item, run: item.runs[0] };
      return;
    }
    this.place(event);
  }

  private newCheckRun(event: EventView): CheckRun {
    const prompt = event.kind === "prompt";
    return {
      prompt: prompt ? event : null,
      inner: [],
      result: prompt ? null : event,
      end: null,
      at: event.wallMs,
      turn: prompt ? (event.turn ?? null) : null,
    };
  }

  private place(event: EventView) {
    const target = this.target();
    if (isToolEvent(event)) {
      this.tool(event, target);
      return;
    }
    if (event.kind === "file_change") {
      if (event.turn) return;
      const last = target[target.length - 1];
      if (!this.run && last?.type === "edited") {
        last.files.push((event.text ?? "").slice(2));
        last.changes.push(event.id);
        return;
      }
    }
    this.close();
    if (event.kind === "human_edit") target.push({ type: "edited", key: "edited:" + event.id, event, files: [], changes: [] });
    else target.push({ type: "event", key: event.id, event });
  }

  private tool(event: EventView, target: TranscriptItem[]) {
    const data = dataOf(event);
    const turn = event.turn ?? null;
    const callId = textOf(data.callId) || event.id;
    const key = `${turn ?? ""}\u0000${callId}`;

    const plan = this.plans.get(key);
    if (!plan) this.miss(key);
    if (plan) {
      plan.ids.push(event.id);
      plan.plan = textOf(data.plan) || plan.plan;
      if (event.kind === "permission") {
        plan.decision = textOf(data.decision);
        plan.choice = textOf(data.choice);
      }
      return;
    }
    const planText = textOf(data.plan);
    if (event.kind === "tool_call" && planText) {
      this.close();
      const item: PlanItem = { type: "plan", key: `plan:${turn ?? ""}:${callId}`, callId, plan: planText, turn, at: event.wallMs, decision: null, choice: null, ids: [event.id] };
      this.plans.set(key, item);
      target.push(item);
      return;
    }

    const parent = textOf(data.parentCall);
    const parentKey = parent !== null ? `${turn ?? ""}\u0000${parent}` : null;
    let run = this.runs.get(key) ?? (parentKey !== null ? this.runs.get(parentKey) : undefined);
    if (!run && parentKey !== null) this.miss(parentKey);
    if (run && run !== this.run && !this.run && this.stray === null) this.stray = event.id;
    if (!run) run = this.run ?? this.newRun(event, callId, target);
    run.ids.push(event.id);

    let call = this.calls.get(key);
    if (!call) this.miss(key);
    if (!call) {
      call = newCall(callId, event.wallMs);
      this.calls.set(key, call);
      this.runs.set(key, run);
      run.calls.push(call);
    }
    fill(call, event);
    for (const copy of this.copies.get(call) ?? []) fill(copy, event);
    this.lastSeen.set(callId, { call, run });
    this.standIn(call, run);
  }

  private newRun(event: EventView, callId: string, target: TranscriptItem[]): ToolsItem {
    const run: ToolsItem = { type: "tools", key: "tools:" + event.id, first: event.id, call: callId, formerFirst: this.stray, turn: event.turn ?? null, calls: [], ids: [] };
    this.stray = null;
    this.run = run;
    target.push(run);
    return run;
  }

  // A step of a subagent that lives in another run shows under a copy of it here.
  private standIn(call: ShownCall, run: ToolsItem) {
    if (call.parentCall === null) return;
    const parent = this.lastSeen.get(call.parentCall);
    if (!parent) this.missCall(call.parentCall);
    if (!parent || parent.run === run || !isSubagent(parent.call)) return;
    if (run.calls.some((other) => other.callId === call.parentCall)) return;
    const copy: ShownCall = { ...parent.call, diffs: [...parent.call.diffs], standIn: true };
    run.calls.splice(run.calls.indexOf(call), 0, copy);
    const copies = this.copies.get(parent.call);
    if (copies) copies.push(copy);
    else this.copies.set(parent.call, [copy]);
  }
}

export function groupItems(shown: readonly EventView[]): TranscriptItem[] {
  const grouping = new Grouping();
  for (const event of shown) grouping.add(event);
  return grouping.items;
}

// The events of a turn, from its start to the next turn's start, grouped on their own.
interface TurnItems {
  events: EventView[];
  items: TranscriptItem[];
  keys: string[];
  calls: string[];
  missed: string[];
  missedCalls: string[];
  // A check still open at the end: the next turn's start is no place to cut.
  open: boolean;
}

// Groups as groupItems does, a turn at a time, and hands back the items of a turn
// whose events are the same objects as last time, so their rows compare at a glance.
// A turn that reaches into another's calls (a late result, a subagent's step
// after its turn) makes the whole page group at once, as groupItems does.
export class TurnGrouper {
  private turns = new Map<EventView, TurnItems>();

  group(shown: readonly EventView[]): TranscriptItem[] {
    const keys = new Map<string, true>();
    const calls = new Map<string, true>();
    const before: Before = { keys, calls };
    const turns = new Map<EventView, TurnItems>();
    const items: TranscriptItem[] = [];
    const take = (turn: TurnItems) => {
      turns.set(turn.events[0], turn);
      items.push(...turn.items);
      for (const key of turn.keys) keys.set(key, true);
      for (const call of turn.calls) calls.set(call, true);
    };

    let at = 0;
    while (at < shown.length) {
      const kept = this.turns.get(shown[at]);
      if (kept && this.fits(kept, shown, at, before)) {
        take(kept);
        at += kept.events.length;
        continue;
      }
      const grouping = new Grouping(before);
      let end = at;
      do grouping.add(shown[end++]);
      while (end < shown.length && !(shown[end].kind === "turn_start" && grouping.closed));
      if (grouping.reached) {
        this.turns = new Map();
        return groupItems(shown);
      }
      take({
        events: shown.slice(at, end),
        items: grouping.items,
        keys: [...grouping.keys],
        calls: [...grouping.seenCalls],
        missed: grouping.missed,
        missedCalls: grouping.missedCalls,
        open: !grouping.closed,
      });
      at = end;
    }
    this.turns = turns;
    return items;
  }

  private fits(kept: TurnItems, shown: readonly EventView[], at: number, before: Before): boolean {
    const end = at + kept.events.length;
    if (end > shown.length) return false;
    for (let n = 0; n < kept.events.length; n++) if (kept.events[n] !== shown[at + n]) return false;
    // Cut where it was cut before, or where the page now ends.
    if (end < shown.length && (kept.open || shown[end].kind !== "turn_start")) return false;
    return !kept.missed.some((key) => before.keys.has(key)) && !kept.missedCalls.some((call) => before.calls.has(call));
  }
}
