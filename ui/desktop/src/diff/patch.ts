// A unified patch as rows with their line numbers, and the stretches of
// unchanged lines between its hunks that the card can show on demand.

export type RowKind = "hunk" | "add" | "del" | "ctx";

export interface PatchRow {
  kind: RowKind;
  // The whole patch line, its first character the marker.
  text: string;
  old: number | null;
  new: number | null;
}

export interface Hunk {
  oldStart: number;
  oldCount: number;
  newStart: number;
  newCount: number;
  // Index of its header among the rows.
  row: number;
}

// The parse so far; a cut patch goes on from where it stopped.
export interface Parsed {
  rows: PatchRow[];
  hunks: Hunk[];
  nextOld: number;
  nextNew: number;
  // Lines before the first hunk header, which are dropped.
  header: number;
}

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

export const emptyParse = (): Parsed => ({ rows: [], hunks: [], nextOld: 0, nextNew: 0, header: 0 });

// Appends the lines of `text` to a parse (a fresh one when none is given).
export function parsePatch(text: string, from: Parsed = emptyParse()): Parsed {
  const parsed: Parsed = { ...from, rows: from.rows, hunks: from.hunks };
  if (text === "") return parsed;
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  for (const line of lines) {
    const header = HUNK.exec(line);
    if (header) {
      const [oldStart, oldCount, newStart, newCount] = [header[1], header[2] ?? "1", header[3], header[4] ?? "1"].map(Number);
      parsed.hunks.push({ oldStart, oldCount, newStart, newCount, row: parsed.rows.length });
      parsed.rows.push({ kind: "hunk", text: line, old: null, new: null });
      parsed.nextOld = oldStart;
      parsed.nextNew = newStart;
      continue;
    }
    if (parsed.hunks.length === 0) {
      parsed.header++;
      continue;
    }
    const marker = line[0];
    if (marker === "+") parsed.rows.push({ kind: "add", text: line, old: null, new: parsed.nextNew++ });
    else if (marker === "-") parsed.rows.push({ kind: "del", text: line, old: parsed.nextOld++, new: null });
    else if (marker === "\\") parsed.rows.push({ kind: "ctx", text: line, old: null, new: null });
    else parsed.rows.push({ kind: "ctx", text: line, old: parsed.nextOld++, new: parsed.nextNew++ });
  }
  return parsed;
}

// The address of a row: its old number, a colon and its new number.
export const rowAddress = (row: PatchRow): string => `${row.old ?? ""}:${row.new ?? ""}`;

// The side and number a line comment on the row is anchored to.
export function commentSide(row: PatchRow): { side: "old" | "new"; line: number } | null {
  if (row.new !== null) return { side: "new", line: row.new };
  if (row.old !== null) return { side: "old", line: row.old };
  return null;
}

// A stretch of unchanged new lines not in the patch, shown before the hunk at
// `beforeHunk` (the hunk count for the one after the last hunk).
export interface Gap {
  beforeHunk: number;
  start: number;
  // The last line; null when it runs to the end of a file whose length is not known yet.
  end: number | null;
  // Old number = new number - shift, for the lines of this gap.
  shift: number;
}

// The gaps of a parse; `lineCount` is the file's new line count once known.
export function gapsOf(parsed: Parsed, lineCount: number | null): Gap[] {
  const gaps: Gap[] = [];
  let next = 1;
  let shift = 0;
  parsed.hunks.forEach((hunk, at) => {
    const start = hunk.newCount === 0 ? hunk.newStart + 1 : hunk.newStart;
    if (start > next) gaps.push({ beforeHunk: at, start: next, end: start - 1, shift });
    next = hunk.newCount === 0 ? hunk.newStart + 1 : hunk.newStart + hunk.newCount;
    shift += hunk.newCount - hunk.oldCount;
  });
  if (parsed.hunks.length > 0 && (lineCount === null || lineCount >= next)) {
    gaps.push({ beforeHunk: parsed.hunks.length, start: next, end: lineCount, shift });
  }
  return gaps;
}

export const gapSize = (gap: Gap): number | null => (gap.end === null ? null : gap.end - gap.start + 1);

// The unchanged rows of a gap, from the file's new lines (line 1 at index 0).
export function gapRows(gap: Gap, lines: readonly string[]): PatchRow[] {
  const end = Math.min(gap.end ?? lines.length, lines.length);
  const rows: PatchRow[] = [];
  for (let line = gap.start; line <= end; line++) rows.push({ kind: "ctx", text: " " + lines[line - 1], old: line - gap.shift, new: line });
  return rows;
}

// A file's new text as lines, without its final line feed.
export const linesOf = (text: string): string[] => (text === "" ? [] : text.replace(/\n$/, "").split("\n"));

// Where the viewed mark of a file belongs: its key and patch, two 32-bit hashes in base 36.
export function fingerprint(fileKey: string, patch: string): string {
  const text = fileKey + "\0" + patch;
  let first = 2166136261;
  let second = 16777619;
  for (let at = 0; at < text.length; at++) {
    const unit = text.charCodeAt(at);
    first = Math.imul(first ^ unit, 16777619) >>> 0;
    second = Math.imul(second ^ unit, 2246822507) >>> 0;
  }
  return first.toString(36) + second.toString(36);
}
