// The why of one changed row, from what the stream keeps: a turn's answer for
// the file decides, else the hunk's own answer, else the whole file's, else the
// agent is asked for the hunk, once per key.

import type { PlanEntryData } from "../model/app";
import {
  ASK_MS,
  EXPLAIN_LIMIT_MS,
  fileKey,
  hunksOf,
  groupKeys,
  groupKeysInTurn,
  groupWhy,
  groupsIn,
  hunkKey,
  readAnswer,
  signatureRow,
  turnKey,
  whyInTurn,
  within,
  type Explanation,
} from "./explain";
import type { DiffFile } from "./facts";
import type { MadeBy } from "./origins";
import type { PatchRow } from "./patch";
import { errorText } from "./loaders";
import { questionOf } from "./prompt";
import type { StepView } from "./types";

export interface RowWhySource {
  path: string;
  about: string | null;
  // The kept answers of the stream, by key.
  kept: ReadonlyMap<string, string>;
  // The file's made-by records, newest first.
  records: readonly MadeBy[];
  // The file's patch as one turn changed it; "" when it cannot be read.
  turnPatch(turn: string): Promise<string>;
  // Asks the agent and records the answer under the key; absent when the backend cannot.
  ask?(key: string, question: string): Promise<string>;
  // Every file of the diff shown, for the facts the question gives.
  files?: readonly DiffFile[];
  // Earlier material of the work, and the stream's steps, read once each.
  plan?(): Promise<PlanEntryData[]>;
  steps?(): Promise<StepView[]>;
}

// What a question waits for besides the agent, at most a fifth of the limit each; a late one is left out.
const READ_MS = EXPLAIN_LIMIT_MS / 5;
const orNone = <T>(read: (() => Promise<T>) | undefined, none: T): Promise<T> =>
  read ? within(read(), READ_MS).catch(() => none) : Promise.resolve(none);

async function question(source: RowWhySource, hunks: readonly (readonly PatchRow[])[]): Promise<string> {
  const [plan, steps] = await Promise.all([orNone(source.plan, []), orNone<StepView[] | null>(source.steps, null)]);
  return questionOf({ about: source.about, path: source.path, hunks, records: source.records, files: source.files, plan, steps });
}

// The rows of the hunk that holds the row at `at` of a parse's rows, and where it is among them.
export function hunkAround(rows: readonly PatchRow[], at: number): { rows: PatchRow[]; at: number } {
  let start = at;
  while (start > 0 && rows[start - 1].kind !== "hunk") start--;
  let end = at;
  while (end + 1 < rows.length && rows[end + 1].kind !== "hunk") end++;
  return { rows: rows.slice(start, end + 1), at: at - start };
}

// The hunks of a patch that change something, as a file's answer counts them.
const changedHunks = (patch: string) => hunksOf(patch).filter((rows) => rows.some((row) => row.kind !== "ctx"));

// The whole file's kept answer, and where the hunk stands among the hunks it answers for.
function fileAnswer(source: RowWhySource, hunk: readonly PatchRow[]): { answer: string; at: number } | undefined {
  const patch = source.files?.find((file) => file.path === source.path)?.patch;
  const answer = patch === undefined ? undefined : source.kept.get(fileKey(source.path, patch));
  if (answer === undefined) return undefined;
  const key = hunkKey(source.path, hunk);
  const at = changedHunks(patch!).findIndex((rows) => hunkKey(source.path, rows) === key);
  return at < 0 ? undefined : { answer, at };
}

// Each key is asked at most once while the page lives, until a retry after a failure.
const asked = new Map<string, Promise<string>>();

function askOnce(source: RowWhySource, key: string, hunks: readonly (readonly PatchRow[])[]): Promise<string> {
  let found = asked.get(key);
  if (!found) {
    found = question(source, hunks).then((text) => within(source.ask!(key, text), ASK_MS));
    found.catch(() => asked.delete(key));
    asked.set(key, found);
  }
  return found;
}

// With `again` (a retry), kept answers that cannot be read are passed over and the hunk is asked anew.
// Asks ahead for the hunk behind a row, as the pointer rests on its "?"; kept answers are not asked again.
export function askAhead(source: RowWhySource, hunk: readonly PatchRow[], at: number): void {
  void rowWhy(source, hunk, at);
}

export async function rowWhy(source: RowWhySource, hunk: readonly PatchRow[], at: number, again = false): Promise<Explanation> {
  const row = signatureRow(hunk, at);
  const from = hunk.indexOf(row);
  const readable = (answer: string) => {
    try {
      readAnswer(answer);
      return true;
    } catch {
      return !again;
    }
  };
  const keptOf = (key: string) => {
    const kept = source.kept.get(key);
    return kept !== undefined && readable(kept) ? kept : undefined;
  };
  try {
    for (const made of source.records) {
      const kept = made.turn === null ? undefined : keptOf(turnKey(made.turn, source.path));
      if (kept === undefined) continue;
      const found = whyInTurn(row, await source.turnPatch(made.turn!), readAnswer(kept, true));
      if (found) return { state: "done", ...found };
    }
    const key = hunkKey(source.path, hunk);
    const own = keptOf(key);
    // A hunk with no answer of its own takes its part of the file's.
    const whole = own === undefined ? fileAnswer(source, hunk) : undefined;
    const kept = own ?? (whole && readable(whole.answer) ? whole.answer : undefined);
    const place = own === undefined && kept !== undefined ? whole!.at : 0;
    // When every turn that made the file answered for it, a line none of them holds was not theirs to explain.
    const turns = source.records.filter((made) => made.turn !== null);
    const allAnswered = turns.length > 0 && turns.every((made) => keptOf(turnKey(made.turn!, source.path)) !== undefined);
    let answer: string;
    if (kept !== undefined) answer = kept;
    else if (allAnswered) return { state: "done", why: "", hunkWhy: "" };
    else if (source.ask) answer = await askOnce(source, key, [hunk]);
    else return { state: "unasked" };
    const read = readAnswer(answer, kept !== undefined)[place];
    const groups = groupsIn(hunk, read).map((group) => ({ lines: group.first === group.last ? group.first : `${group.first}–${group.last}`, why: group.why }));
    return { state: "done", why: groupWhy(hunk, from, read), hunkWhy: read?.why ?? "", groups };
  } catch (error) {
    return { state: "failed", error: errorText(error) };
  }
}

export interface HunkWhy {
  // "line 4", "lines 4–9", "removed line 3" or "removed lines 3–5".
  lines: string;
  why: string;
}

// Which lines a hunk changed, by its added rows, else its removed ones.
export function hunkLines(hunk: readonly PatchRow[]): string {
  const added = hunk.filter((row) => row.kind === "add").map((row) => row.new!);
  const numbers = added.length > 0 ? added : hunk.filter((row) => row.kind === "del").map((row) => row.old!);
  const removed = added.length === 0 ? "removed " : "";
  const [first, last] = [numbers[0], numbers[numbers.length - 1]];
  return first === last ? `${removed}line ${first}` : `${removed}lines ${first}–${last}`;
}

// The why of each hunk of a file: from its turns' kept answers when they cover
// every hunk, else from the file's own answer, asked once.
export async function fileWhys(source: RowWhySource, patch: string, again = false): Promise<{ state: "done"; hunks: HunkWhy[] } | Exclude<Explanation, { state: "done" }>> {
  const hunks = changedHunks(patch);
  const byTurns = await Promise.all(hunks.map((rows) => rowWhy({ ...source, ask: undefined }, rows, Math.max(0, rows.findIndex((row) => row.kind !== "ctx")), again)));
  if (byTurns.every((one) => one.state === "done"))
    return { state: "done", hunks: hunks.map((rows, i) => ({ lines: hunkLines(rows), why: (byTurns[i] as { hunkWhy: string }).hunkWhy })) };
  const key = fileKey(source.path, patch);
  let kept = source.kept.get(key);
  if (kept !== undefined && again) {
    try {
      readAnswer(kept);
    } catch {
      kept = undefined;
    }
  }
  try {
    let answer: string;
    if (kept !== undefined) answer = kept;
    else if (source.ask) answer = await askOnce(source, key, hunks);
    else return { state: "unasked" };
    const read = readAnswer(answer, kept !== undefined);
    return { state: "done", hunks: hunks.map((rows, i) => ({ lines: hunkLines(rows), why: read[i]?.why ?? "" })) };
  } catch (error) {
    return { state: "failed", error: errorText(error) };
  }
}

// The groups of a hunk's rows as the kept answers give them: a turn's answer first, else the hunk's own, else the file's; null without one.
export async function rowGroups(source: RowWhySource, hunk: readonly PatchRow[]): Promise<(string | null)[] | null> {
  const read = (answer: string | undefined) => {
    try {
      return answer === undefined ? null : readAnswer(answer, true);
    } catch {
      return null;
    }
  };
  for (const made of source.records) {
    const answer = made.turn === null ? null : read(source.kept.get(turnKey(made.turn, source.path)));
    if (!answer) continue;
    const keys = groupKeysInTurn(hunk, await source.turnPatch(made.turn!), answer);
    if (keys) return keys;
  }
  const own = read(source.kept.get(hunkKey(source.path, hunk)));
  if (own) return groupKeys(hunk, own[0]);
  const whole = fileAnswer(source, hunk);
  const file = whole && read(whole.answer);
  return file ? groupKeys(hunk, file[whole.at]) : null;
}
