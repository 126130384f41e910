// Small event fixtures for the transcript's tests.

import type { EventView } from "../../model/types";
import { makeEvent } from "../../testing/records";
import { transcriptFacts } from "./facts";
import { groupItems } from "./items";
import { buildRows, type Offers, type RowInput } from "./rows";

// 10:00 local time on a Monday, so that times and days read the same everywhere.
export const MORNING = new Date(2024, 4, 6, 10, 0).getTime();

let next = 0;
export function ev(kind: string, turn: string | null = null, more: Partial<EventView> = {}): EventView {
  next++;
  return makeEvent(`e${next}`, kind, turn, { seq: next, wallMs: MORNING + next * 1000, ...more });
}

export const data = (kind: string, turn: string | null, fields: Record<string, unknown>, more: Partial<EventView> = {}) =>
  ev(kind, turn, { data: fields, ...more });

// A whole turn: start, prompt, what happened in it, and its end.
export function turnOf(id: string, inside: EventView[] = [], end: Record<string, unknown> = {}, prompt: Record<string, unknown> | null = null): EventView[] {
  return [
    ev("turn_start", id, { text: "claude-code-acp" }),
    ev("prompt", id, { text: `ask ${id}`, data: prompt }),
    ...inside,
    data("turn_end", id, { skipped: [], error: null, stopReason: "end_turn", ...end }),
  ];
}

export const call = (turn: string, callId: string, fields: Record<string, unknown> = {}) =>
  data("tool_call", turn, { callId, title: `run ${callId}`, kind: "execute", input: null, toolName: null, parentCall: null, plan: null, ...fields });

export const result = (turn: string, callId: string, fields: Record<string, unknown> = {}) =>
  data("tool_result", turn, { callId, status: "completed", output: null, truncated: false, diffs: [], ...fields });

export const said = (turn: string, text: string) => ev("agent_message", turn, { text });

export const gate = (turn: string | null, verdict: string, check = "tests", head = "0123456789abcdef") =>
  data("gate_result", turn, { check, verdict, head, needsAuthor: false }, { detail: `${verdict} summary` });

export const noOffers: Offers = { undo: false, showChanges: false, commit: false, fold: false, unfold: false, redo: false, relabel: false, requests: false, showComment: false };

export function rowsOf(events: EventView[], input: Partial<RowInput> & { earlier?: EventView[] } = {}) {
  const facts = transcriptFacts({ earlier: input.earlier ?? [], events, busy: input.busy ?? false, background: input.background ?? null });
  const items = groupItems(facts.shown);
  const rows = buildRows(items, facts, {
    busy: false,
    annotations: new Map(),
    undoable: null,
    offers: noOffers,
    openDetours: new Set(),
    openWakes: new Set(),
    background: null,
    plan: null,
    signIns: new Map(),
    ...input,
  });
  return { facts, items, rows };
}
