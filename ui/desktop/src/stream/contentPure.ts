// The pure pieces of the stream page's content store: cutting a page from a whole
// list (for backends that only give the whole list), placeholders for what lies
// before a page, merging a new page into the shown one without needless redraws,
// and folding the agent's live text.

import type { AgentDelta, EarlierSummary, EventView, LiveBlock, PageQuery, StreamPage } from "../model/types";

export const PAGE_SIZE = 200;

// The selected stream's page, oldest event first.
export interface StreamContentState {
  stream: string | null;
  events: EventView[];
  earlier: EventView[];
  earlierKey: string | null;
  from: number;
}

// What the next load asks for.
export interface PageWant {
  stream: string;
  since: string | null;
  turn: string | null;
  earlier: number;
}

export const emptyState = (stream: string | null): StreamContentState => ({ stream, events: [], earlier: [], earlierKey: null, from: 0 });

const SUMMARIZED = new Set([
  "stream_meta", "turn_start", "prompt", "turn_end", "detour", "file_change", "gate_result", "commit_observed", "agent_request",
  "agent_question",
]);
const TEXTED = new Set(["prompt", "stream_meta", "file_change"]);

export function summaryOf(event: EventView): EarlierSummary {
  const summary: EarlierSummary = { kind: event.kind, wallMs: event.wallMs };
  if (TEXTED.has(event.kind) && event.text != null) summary.text = event.text;
  if (event.kind === "detour" && event.detail != null) summary.detail = event.detail;
  if (event.turn != null) summary.turn = event.turn;
  if (event.data != null) summary.data = event.data;
  if (event.reverted) summary.reverted = true;
  if (event.withheld) summary.withheld = true;
  return summary;
}

// 64-bit FNV-1a over the summarized events' identities; equal summaries give equal keys.
export function earlierKeyOf(summarized: readonly EventView[]): string {
  const prime = 0x100000001b3n;
  let hash = 0xcbf29ce484222325n;
  const feed = (text: string) => {
    for (let at = 0; at < text.length; at++) {
      hash ^= BigInt(text.charCodeAt(at));
      hash = BigInt.asUintN(64, hash * prime);
    }
    // A separator no text contains keeps "ab","c" apart from "a","bc".
    hash ^= 0xffffn;
    hash = BigInt.asUintN(64, hash * prime);
  };
  feed(String(summarized.length));
  for (const event of summarized) {
    feed(event.id);
    feed(event.reverted ? "1" : "0");
    feed(event.withheld ? "1" : "0");
    feed(event.turn == null ? "-" : "+" + event.turn);
    // A request's data carries its state, which the page must see change.
    if (event.kind === "agent_request") feed(event.data == null ? "-" : "+" + JSON.stringify(event.data));
  }
  return hash.toString(16).padStart(16, "0");
}

// The program's page rules, applied to the whole list; a backend may key the outline its own way.
export function cutPage(
  events: readonly EventView[],
  query: Partial<PageQuery>,
  keyOf: (summarized: readonly EventView[]) => string = earlierKeyOf,
): StreamPage {
  const total = events.length;
  const count = query.count ?? PAGE_SIZE;
  let anchor = query.since == null ? -1 : events.findIndex((event) => event.id === query.since);
  if (anchor < 0 && query.turn != null) anchor = events.findIndex((event) => event.turn === query.turn);
  if (anchor < 0) anchor = total;
  let from = Math.min(Math.max(0, anchor - (query.earlier ?? 0)), Math.max(0, total - count));
  const turn = from < total ? events[from].turn : null;
  if (turn != null) {
    for (let at = Math.max(0, from - count); at < from; at++) {
      if (events[at].turn === turn) {
        from = at;
        break;
      }
    }
  }
  const summarized = events.slice(0, from).filter((event) => SUMMARIZED.has(event.kind));
  const earlierKey = keyOf(summarized);
  return {
    events: events.slice(from),
    earlier: query.known === earlierKey ? null : summarized.map(summaryOf),
    earlierKey,
    from,
    total,
  };
}

export function placeholdersOf(summaries: readonly EarlierSummary[]): EventView[] {
  return summaries.map((summary, at) => ({
    id: "earlier:" + at,
    author: "",
    device: "",
    seq: 0,
    text: null,
    detail: null,
    turn: null,
    block: null,
    context: null,
    data: null,
    reverted: false,
    withheld: false,
    dropped: false,
    ...summary,
  }));
}

// Cheap marks first, from the end where a live stream changes; then the whole text.
export function sameEvents(old: readonly EventView[], next: readonly EventView[]): boolean {
  if (old === next) return true;
  if (old.length !== next.length) return false;
  for (let at = old.length - 1; at >= 0; at--) {
    const [a, b] = [old[at], next[at]];
    if (a.id !== b.id || !!a.reverted !== !!b.reverted || a.withheld !== b.withheld || a.dropped !== b.dropped) return false;
  }
  return JSON.stringify(old) === JSON.stringify(next);
}

// null: the reply left out summaries the page no longer holds, so it must ask again without a key.
export function mergePage(state: StreamContentState, reply: StreamPage): StreamContentState | null {
  if (reply.earlier === null && reply.earlierKey !== state.earlierKey) return null;
  const earlier = reply.earlierKey === state.earlierKey || reply.earlier === null ? state.earlier : placeholdersOf(reply.earlier);
  const events = sameEvents(state.events, reply.events) ? state.events : reply.events;
  if (events === state.events && earlier === state.earlier && reply.from === state.from && reply.earlierKey === state.earlierKey) return state;
  return { stream: state.stream, events, earlier, earlierKey: reply.earlierKey, from: reply.from };
}

const blockKey = (turn: string | null | undefined, block: number | null | undefined) => `${turn}\u0000${block}`;

// The blocks the page's events already hold as recorded messages or thoughts.
export function recordedBlocks(events: readonly EventView[]): Set<string> {
  const keys = new Set<string>();
  for (const event of events) if (event.turn != null && event.block != null) keys.add(blockKey(event.turn, event.block));
  return keys;
}

// Pieces are appended to their block in arrival order; a piece of a block already
// recorded is late and would bring the text back twice.
export function foldDeltas(live: readonly LiveBlock[], pieces: readonly AgentDelta[], recorded: ReadonlySet<string> = new Set()): LiveBlock[] {
  const blocks = [...live];
  // A flood of pieces is folded in one pass: each block is found by its key, and
  // its text is joined once from all its new pieces.
  const places = new Map(blocks.map((block, at) => [blockKey(block.turn, block.block), at]));
  const added = new Map<number, string[]>();
  for (const piece of pieces) {
    const key = blockKey(piece.turn, piece.block);
    if (recorded.has(key)) continue;
    let at = places.get(key);
    if (at === undefined) {
      at = blocks.push({ turn: piece.turn, block: piece.block, kind: piece.kind, text: "" }) - 1;
      places.set(key, at);
    }
    const texts = added.get(at);
    if (texts) texts.push(piece.text);
    else added.set(at, [piece.text]);
  }
  for (const [at, texts] of added) blocks[at] = { ...blocks[at], text: blocks[at].text + texts.join("") };
  return blocks;
}

// The same list when nothing was recorded meanwhile.
export function dropRecorded(live: LiveBlock[], events: readonly EventView[]): LiveBlock[] {
  if (live.length === 0) return live;
  const recorded = recordedBlocks(events);
  const kept = live.filter((block) => !recorded.has(blockKey(block.turn, block.block)));
  return kept.length === live.length ? live : kept;
}

export interface RevealWanted {
  event: string | null;
  turn: string | null;
}

export function pageHas(events: readonly EventView[], target: RevealWanted): boolean {
  if (target.event != null) return events.some((event) => event.id === target.event);
  return events.some((event) => event.turn === target.turn && (event.kind === "turn_start" || event.kind === "prompt"));
}

// Path -> the turns whose recorded changes touched it, in stream order.
export function madeByPathOf(events: readonly EventView[] | null): Map<string, string[]> {
  const made = new Map<string, string[]>();
  for (const event of events ?? []) {
    if (event.kind !== "file_change" || event.reverted || event.turn == null || typeof event.text !== "string") continue;
    // The text is a status letter, a blank and the path.
    const path = event.text.slice(2);
    const turns = made.get(path) ?? [];
    if (!turns.includes(event.turn)) turns.push(event.turn);
    made.set(path, turns);
  }
  return made;
}

export function explainKnownOf(events: readonly EventView[]): Map<string, string> {
  const known = new Map<string, string>();
  for (const event of events) {
    if (event.kind === "annotation" && typeof event.detail === "string" && event.detail.startsWith("why:")) known.set(event.detail, event.text ?? "");
  }
  return known;
}

// Window payloads arrive untyped; only well-formed pieces are kept.
export function asDelta(payload: unknown): AgentDelta | null {
  const d = payload as Partial<AgentDelta> | null;
  if (!d || typeof d.stream !== "string" || typeof d.turn !== "string" || typeof d.block !== "number" || typeof d.text !== "string") return null;
  return { stream: d.stream, turn: d.turn, block: d.block, kind: d.kind === "thought" ? "thought" : "message", text: d.text };
}
