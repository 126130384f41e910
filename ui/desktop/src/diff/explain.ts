// Asking the stream's agent why lines changed: the keys its answers are kept
// under, the question, reading the answer, and the why of one row from it.

import type { PlanEntryData } from "../model/app";
import { clockTime } from "../stream/transcript/text";
import type { MadeBy } from "./origins";
import { parsePatch, type PatchRow } from "./patch";
import type { FileDiffView } from "./types";

// How long one explanation may take, plan and steps included.
export const EXPLAIN_LIMIT_MS = 150_000;
// The agent's share of the limit; the rest is for reading what the question needs.
export const ASK_MS = (EXPLAIN_LIMIT_MS * 3) / 5;
// How long the pointer rests on a "?" or a hunk's marker before its hunk is asked about.
export const REST_MS = 350;

// djb2 over UTF-16 code units, kept to 32 bits, in base 36.
export function djb2(text: string): string {
  let hash = 5381;
  for (let at = 0; at < text.length; at++) hash = (Math.imul(hash, 33) + text.charCodeAt(at)) >>> 0;
  return hash.toString(36);
}

export const turnKey = (turn: string, path: string) => `why:turn:${turn}:${path}`;
export const fileKey = (path: string, patch: string) => `why:${path}:${djb2(patch)}`;
export const hunkKey = (path: string, rows: readonly PatchRow[]) =>
  `why:${path}:${djb2(["block", ...rows.map((row) => `${row.old ?? ""}:${row.new ?? ""}:${row.text}`)].join("\n"))}`;

export interface WhyGroup {
  first: string;
  last: string;
  why: string;
}
export interface WhyHunk {
  why: string;
  groups: WhyGroup[];
}

export class UnreadAnswer extends Error {}

// The hunks of an answer: its JSON from the first "{" to the last "}".
export function readAnswer(answer: string, kept = false): WhyHunk[] {
  const fail = () => new UnreadAnswer(kept ? "the kept answer could not be read" : "the answer could not be read");
  const start = answer.indexOf("{");
  const end = answer.lastIndexOf("}");
  if (start < 0 || end < start) throw fail();
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer.slice(start, end + 1));
  } catch {
    throw fail();
  }
  const hunks = (parsed as { hunks?: unknown } | null)?.hunks;
  if (!Array.isArray(hunks)) throw fail();
  const mark = (value: unknown) => (typeof value === "string" ? value.replace(/\s+/g, "") : null);
  return hunks.map((hunk: unknown) => {
    const { why, groups } = (hunk && typeof hunk === "object" ? hunk : {}) as { why?: unknown; groups?: unknown };
    const read: WhyGroup[] = [];
    for (const group of Array.isArray(groups) ? groups : []) {
      const { first, last, why: reason } = (group && typeof group === "object" ? group : {}) as Record<string, unknown>;
      const from = mark(first);
      if (typeof reason !== "string" || from === null) continue;
      read.push({ first: from, last: mark(last) ?? from, why: reason });
    }
    return { why: typeof why === "string" ? why : "", groups: read };
  });
}

export const NOT_SAID = "The stream does not say why.";

export type Explanation =
  | { state: "unasked" }
  | { state: "working" }
  | { state: "failed"; error: string }
  | { state: "done"; why: string; hunkWhy: string; groups?: readonly { lines: string; why: string }[] };

// What a why reads as.
export function whyText(shown: Explanation): string | null {
  switch (shown.state) {
    case "working":
      return "Working out why…";
    case "failed":
      return `Could not work out why: ${shown.error}.`;
    case "done":
      return shown.why.trim() === "" || shown.why === NOT_SAID ? NOT_SAID : shown.why;
    default:
      return null;
  }
}

// A changed row stands for itself when it holds a word; braces and blanks borrow.
export const isSignature = (row: PatchRow) =>
  (row.kind === "add" || row.kind === "del") && /[\p{L}\p{N}]{2}/u.test(row.text.slice(1)) && row.text.slice(1).trim().length >= 4;

const markOf = (row: PatchRow) => (row.kind === "add" ? `+${row.new}` : row.kind === "del" ? `-${row.old}` : null);

// The hunks of a patch, each as its rows without the header.
export function hunksOf(patch: string): PatchRow[][] {
  const hunks: PatchRow[][] = [];
  for (const row of parsePatch(patch).rows) {
    if (row.kind === "hunk") hunks.push([]);
    else hunks[hunks.length - 1]?.push(row);
  }
  return hunks;
}

// The why of the row at `at` of a hunk: its group's, where a row outside every
// group and not a signature takes the nearest grouped row's above, else below.
// The groups of an answer that name lines of the hunk and hold a signature row, with where they lie.
export function groupsIn(rows: readonly PatchRow[], answer: WhyHunk | undefined): (WhyGroup & { from: number; to: number })[] {
  const index = new Map<string, number>();
  rows.forEach((row, i) => {
    const mark = markOf(row);
    if (mark) index.set(mark, i);
  });
  const found: (WhyGroup & { from: number; to: number })[] = [];
  for (const group of answer?.groups ?? []) {
    const first = index.get(group.first);
    const last = index.get(group.last);
    if (first === undefined || last === undefined) continue;
    const [from, to] = first <= last ? [first, last] : [last, first];
    if (rows.slice(from, to + 1).some(isSignature)) found.push({ ...group, from, to });
  }
  return found;
}

export function groupWhy(rows: readonly PatchRow[], at: number, answer: WhyHunk | undefined): string {
  if (!answer || rows[at].kind === "ctx") return "";
  const groupOf = new Array<string | null>(rows.length).fill(null);
  for (const group of groupsIn(rows, answer)) for (let i = group.from; i <= group.to; i++) if (rows[i].kind !== "ctx") groupOf[i] = group.why;
  if (groupOf[at] !== null) return groupOf[at]!;
  if (isSignature(rows[at])) return "";
  for (const step of [-1, 1]) {
    for (let i = at + step; i >= 0 && i < rows.length; i += step) {
      if (groupOf[i] !== null) return groupOf[i]!;
      if (isSignature(rows[i])) break;
    }
  }
  return "";
}

// Where the "?" of added rows stands: the first signature added row of each group
// (a row's group by its key, none when no answer groups it), the hunk's first without groups.
export function whyMarks(rows: readonly PatchRow[], groupOf: readonly (string | null)[] | null): number[] {
  const marks: number[] = [];
  let last: string | null = null;
  rows.forEach((row, at) => {
    if (row.kind !== "add" || !isSignature(row)) return;
    const group = groupOf?.[at] ?? null;
    if (marks.length === 0 || (group !== null && group !== last)) marks.push(at);
    if (group !== null) last = group;
  });
  return marks;
}

// The group of each row of a hunk in an answer for that hunk, by the group's place.
export function groupKeys(rows: readonly PatchRow[], answer: WhyHunk | undefined): (string | null)[] {
  const keys = new Array<string | null>(rows.length).fill(null);
  groupsIn(rows, answer).forEach((group, g) => {
    for (let i = group.from; i <= group.to; i++) keys[i] = String(g);
  });
  return keys;
}

// The group of each row of a hunk in a turn-level answer, found by kind and trimmed text in the turn's patch.
export function groupKeysInTurn(rows: readonly PatchRow[], patch: string, answer: WhyHunk[]): (string | null)[] | null {
  const hunks = hunksOf(patch).map((turnRows, h) => ({ rows: turnRows, keys: groupKeys(turnRows, answer[h]) }));
  let found = false;
  const keys = rows.map((row) => {
    if (row.kind === "ctx" || row.kind === "hunk") return null;
    const text = row.text.slice(1).trim();
    for (let h = 0; h < hunks.length; h++) {
      const at = hunks[h].rows.findIndex((one) => one.kind === row.kind && one.text.slice(1).trim() === text);
      if (at < 0) continue;
      found = true;
      const key = hunks[h].keys[at];
      return key === null ? null : `${h}:${key}`;
    }
    return null;
  });
  return found ? keys : null;
}

// The why of a row from a turn-level answer: the first row of the same kind and
// trimmed text in the turn's patch of the file; null when that patch lacks it.
export function whyInTurn(row: PatchRow, patch: string, answer: WhyHunk[]): { why: string; hunkWhy: string } | null {
  const text = row.text.slice(1).trim();
  const hunks = hunksOf(patch);
  for (let h = 0; h < hunks.length; h++) {
    const at = hunks[h].findIndex((one) => one.kind === row.kind && one.text.slice(1).trim() === text);
    if (at >= 0) return { why: groupWhy(hunks[h], at, answer[h]), hunkWhy: answer[h]?.why ?? "" };
  }
  return null;
}

// A row that is not a signature speaks through the nearest one of its hunk, looking back first.
export function signatureRow(rows: readonly PatchRow[], at: number): PatchRow {
  if (isSignature(rows[at])) return rows[at];
  for (let i = at - 1; i >= 0 && rows[i].kind !== "hunk"; i--) if (isSignature(rows[i])) return rows[i];
  for (let i = at + 1; i < rows.length && rows[i].kind !== "hunk"; i++) if (isSignature(rows[i])) return rows[i];
  return rows[at];
}

const RULES = [
  "- Base every statement on the code shown and the material below. Say nothing the code does not do.",
  "- Where turns disagree, the later turn's account holds: it may have changed what an earlier turn did.",
  "- An earlier step's text is a proposal: use it only where the code does what it proposed.",
  '- Where nothing in the material covers lines (lines changed by hand, or a turn that said nothing about them), work out the most likely reason from what the user asked in the turns and from the code itself, and start with "Likely:". Do not use Likely where a turn or an earlier step does explain the lines. Only when even that is unclear, write exactly: The stream does not say why.',
  "- Plain, logical words a reviewer reads at a glance. No filler, no hedging beyond Likely.",
];
const ANSWER_FORM =
  'Answer with JSON only: {"hunks":[{"hunk":1,"why":"…","groups":[{"first":"+147","last":"+152","why":"…"}]}]}. Name the first and last line of each group by its mark and number exactly as shown (such as -41 or +41: a removed and an added line may have the same number). Every changed line must be in one group.';

const cutTo = (text: string, n: number) => (text.length > n ? text.slice(0, n) + "…" : text);

export interface Question {
  about: string | null;
  path: string;
  // The hunks asked about, each as its rows.
  hunks: readonly (readonly PatchRow[])[];
  // The turns that made the file, in any order.
  records: readonly MadeBy[];
  // Facts read from the diff, per hunk.
  facts?: readonly (readonly string[])[];
  // Per hunk and row, the tag naming the turn or hand edit that made it, or "".
  tags?: readonly (readonly string[])[];
  // Earlier material, best first, already chosen for the file.
  plan?: readonly PlanEntryData[];
  time?(ms: number): string;
}

// The question asked of the agent about one file, or some of its hunks.
export function explainPrompt(question: Question): string {
  const time = question.time ?? clockTime;
  const lines = [
    "You explain a code change to a reviewer who asks, line by line, why it was made. Do not use tools.",
    "",
    "For each numbered hunk below, split its changed lines (+ and -) into groups that serve one purpose, as small as they stay meaningful: a single line when it stands alone (an include, a declaration, a changed condition). A line that is only a brace, a blank or a comment continuation belongs to the group of the code it serves; a removed line and the added line that replaces it belong to one group. For each group, answer why those lines were changed, in one short sentence of at most 25 words: lead with the reason (the problem they solve or what they make possible), do not restate what the code does, and do not repeat the purpose of the whole work. Then give the hunk's purpose in one sentence of at most 25 words.",
    "",
    "Rules:",
    ...RULES,
    "",
    ANSWER_FORM,
    "",
  ];
  if (question.about) lines.push(`The work this change is part of: ${question.about}`);
  lines.push(`File: ${question.path}`);
  question.hunks.forEach((rows, i) => {
    lines.push("", `Hunk ${i + 1}:`);
    rows.forEach((row, at) => {
      // "\ No newline at end of file" is no line of the file, and has no number to show.
      if (row.old === null && row.new === null) return;
      const mark = row.kind === "add" ? "+" : row.kind === "del" ? "-" : " ";
      lines.push(`${mark}${row.kind === "del" ? row.old : row.new}${question.tags?.[i]?.[at] ?? ""}\t${row.text.slice(1)}`);
    });
    for (const fact of question.facts?.[i] ?? []) lines.push(`Fact from the diff: ${fact}`);
  });
  const turns = question.records.filter((made) => made.turn !== null).sort((a, b) => a.atMs - b.atMs);
  if (turns.length > 0) {
    lines.push("", "Turns that changed this file, oldest first (the tag in brackets beside a line names its turn):");
    for (const made of turns) {
      lines.push("", `Turn ${time(made.atMs)}:`);
      if (made.prompt) lines.push(`Asked: ${cutTo(made.prompt, 2500)}`);
      const said = [...new Set(made.edits.flatMap((edit) => [edit.said, edit.thought]).filter((one): one is string => !!one))];
      for (const text of said.slice(0, 12)) lines.push(`Said while editing: ${cutTo(text, 600)}`);
      if (made.answer) lines.push(`Answer at the end: ${cutTo(made.answer, 5000)}`);
    }
  }
  const plan = question.plan ?? [];
  if (plan.length > 0) {
    lines.push("", "From earlier steps of this work (proposals and findings, not necessarily what was done):");
    for (const entry of plan.slice(0, 10))
      lines.push(`- (${entry.own ? "earlier in this stream" : entry.title || "the earlier step"}, ${entry.kind}, ${time(entry.atMs)}) ${cutTo(entry.text, 700)}`);
  }
  return lines.join("\n");
}

// A wait that gives up after `ms` with the texts the page shows.
export function within<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer came within ${Math.round(ms / 1000)} seconds`)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

// Whether a file of a turn's diff is one to explain: text with a hunk.
export const explainable = (file: FileDiffView) => !file.binary && !file.pointer && file.patch.includes("@@");
