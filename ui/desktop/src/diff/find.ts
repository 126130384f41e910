// Finding in the changes: the pattern a typed text becomes, the hits per file,
// the lines around them, and stepping through the hits.

import type { PatchRow } from "./patch";

// Over this many characters of patches the find waits for a pause in typing.
export const QUICK_FIND_LIMIT = 400_000;
export const FIND_PAUSE_MS = 250;

const WORD = /\w/;

export function findPattern(typed: string, wholeWord: boolean): RegExp | null {
  const text = typed.trim();
  if (text === "") return null;
  let source = text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
  if (wholeWord && WORD.test(text[0])) source = "(?<!\\w)" + source;
  if (wholeWord && WORD.test(text[text.length - 1])) source += "(?!\\w)";
  // Case matters only once the text holds an upper-case letter.
  return new RegExp(source, /\p{Lu}/u.test(text) ? "g" : "gi");
}

const content = (row: PatchRow) => row.kind !== "hunk";

export function hitsIn(text: string, pattern: RegExp): number {
  pattern.lastIndex = 0;
  let count = 0;
  while (pattern.exec(text) !== null) count++;
  return count;
}

// The hits of a file: over its lines' text without the marker.
export function countHits(rows: readonly PatchRow[], pattern: RegExp): number {
  let count = 0;
  for (const row of rows) if (content(row)) count += hitsIn(row.text.slice(1), pattern);
  return count;
}

export type ShownRow = PatchRow | { kind: "skip" };

// With "Only matching": the rows within `around` lines of a hit, a skip row where lines are left out.
export function onlyMatching(rows: readonly PatchRow[], pattern: RegExp, around = 3): ShownRow[] {
  const keep = new Array<boolean>(rows.length).fill(false);
  rows.forEach((row, at) => {
    if (!content(row) || hitsIn(row.text.slice(1), pattern) === 0) return;
    for (let near = Math.max(0, at - around); near <= Math.min(rows.length - 1, at + around); near++) keep[near] = true;
  });
  const shown: ShownRow[] = [];
  rows.forEach((row, at) => {
    if (keep[at]) shown.push(row);
    else if (shown.length === 0 || shown[shown.length - 1].kind !== "skip") shown.push({ kind: "skip" });
  });
  return shown;
}

// The hit after (step 1) or before (step -1) the current one, going round; -1 without hits.
export function stepHit(current: number, count: number, step: 1 | -1): number {
  if (count === 0) return -1;
  if (current < 0) return step === 1 ? 0 : count - 1;
  return (current + step + count) % count;
}

// The one word of letters, digits and underscores a rename can take, or null.
export const renameable = (text: string): string | null => (/^\w+$/.test(text.trim()) ? text.trim() : null);
