// Line comments in the diff viewer: the program's comment records grouped into
// threads, each placed on the row whose text it was written on, and the anchor a
// new comment carries.

import type { Gap, PatchRow } from "./patch";
import { commentSide } from "./patch";
import type { StepView } from "./types";

export interface AnchorView {
  path: string;
  side: "old" | "new";
  line: number;
  lineText: string;
  turn?: string | null;
  fromSnapshot?: string | null;
  toSnapshot?: string | null;
}

export interface CommentView {
  id: string;
  author: string;
  body: string;
  anchor: AnchorView;
  createdMs: number;
  edited: boolean;
  resolvedBy: string | null;
  parent: string | null;
  agent: boolean;
  askedBy: string | null;
}

export interface Thread {
  comment: CommentView;
  replies: CommentView[];
}

export const asComments = (value: unknown): CommentView[] =>
  Array.isArray(value) ? (value as CommentView[]).filter((one) => typeof one?.id === "string" && typeof one.anchor?.path === "string") : [];

// Top-level comments with their replies, oldest first.
export function threadsOf(comments: readonly CommentView[]): Thread[] {
  const byId = new Map<string, Thread>();
  const threads: Thread[] = [];
  for (const comment of [...comments].sort((a, b) => a.createdMs - b.createdMs)) {
    if (comment.parent === null) {
      const thread = { comment, replies: [] };
      byId.set(comment.id, thread);
      threads.push(thread);
    }
  }
  for (const comment of comments) if (comment.parent !== null) byId.get(comment.parent)?.replies.push(comment);
  for (const thread of threads) thread.replies.sort((a, b) => a.createdMs - b.createdMs);
  return threads;
}

// For a step only its own comments: those of its turn, else those without a turn made on its snapshot.
export function forStep(threads: readonly Thread[], step: Pick<StepView, "turn" | "diff"> | null): Thread[] {
  if (!step) return [...threads];
  return threads.filter(({ comment: { anchor } }) =>
    step.turn ? anchor.turn === step.turn : !anchor.turn && anchor.toSnapshot === step.diff.to,
  );
}

export interface Placed {
  // Row index -> the threads under it.
  rows: Map<number, Thread[]>;
  // Threads whose line is no longer in the diff.
  gone: Thread[];
}

// A thread goes under the row of its side whose text is its line's: the one with
// its number when there is one, else the nearest by number.
export function placeThreads(rows: readonly PatchRow[], threads: readonly Thread[]): Placed {
  const placed: Placed = { rows: new Map(), gone: [] };
  for (const thread of threads) {
    const { side, line, lineText } = thread.comment.anchor;
    let best = -1;
    let distance = Infinity;
    rows.forEach((row, index) => {
      if (row.kind === "hunk") return;
      const number = side === "new" ? row.new : row.old;
      if (number === null || row.text.slice(1) !== lineText) return;
      const off = Math.abs(number - line);
      if (off < distance) {
        best = index;
        distance = off;
      }
    });
    if (best < 0) placed.gone.push(thread);
    else placed.rows.set(best, [...(placed.rows.get(best) ?? []), thread]);
  }
  return placed;
}

// Whether a gap holds a thread's line: an old-side line stands where the rows
// added minus those removed before the gap have moved it.
export function gapHolds(gap: Gap, thread: Thread): boolean {
  const { side, line } = thread.comment.anchor;
  const at = side === "old" ? line + gap.shift : line;
  return at >= gap.start && (gap.end === null || at <= gap.end);
}

// The gaps, by the hunk they stand before, that hold a thread's line: as no row of the patch carries
// a gap's lines, such a thread has its line only once the gap is open.
export function heldGaps(gaps: readonly Gap[], threads: readonly Thread[]): Set<number> {
  return new Set(gaps.filter((gap) => threads.some((thread) => gapHolds(gap, thread))).map((gap) => gap.beforeHunk));
}

// What the shown diff was, for the anchor of a comment made on it.
export interface CommentPlace {
  turn: string | null;
  from: string;
  to: string;
}

export function anchorOf(row: PatchRow, path: string, place: CommentPlace): AnchorView | null {
  const side = commentSide(row);
  if (!side || row.kind === "hunk") return null;
  return {
    turn: place.turn,
    fromSnapshot: place.from === "" ? null : place.from,
    toSnapshot: place.to === "" ? null : place.to,
    path,
    side: side.side,
    line: side.line,
    lineText: row.text.slice(1),
  };
}

// A resolved thread's one line: the body's first line cut to 80 characters.
export function resolvedLine(body: string): string {
  const first = body.split("\n")[0] ?? "";
  return first.length > 80 ? first.slice(0, 80) + "…" : first;
}
