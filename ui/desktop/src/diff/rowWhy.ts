// The why of one changed row, from what the stream keeps: a turn's answer for
// the file decides, else the hunk's own answer, else the agent is asked for the
// hunk, once per key.

import {
  ASK_MS,
  explainPrompt,
  groupWhy,
  hunkKey,
  readAnswer,
  signatureRow,
  turnKey,
  whyInTurn,
  within,
  type Explanation,
} from "./explain";
import type { MadeBy } from "./origins";
import type { PatchRow } from "./patch";
import { errorText } from "./loaders";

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
}

// The rows of the hunk that holds the row at `at` of a parse's rows, and where it is among them.
export function hunkAround(rows: readonly PatchRow[], at: number): { rows: PatchRow[]; at: number } {
  let start = at;
  while (start > 0 && rows[start - 1].kind !== "hunk") start--;
  let end = at;
  while (end + 1 < rows.length && rows[end + 1].kind !== "hunk") end++;
  return { rows: rows.slice(start, end + 1), at: at - start };
}

// Each key is asked at most once while the page lives, until a retry after a failure.
const asked = new Map<string, Promise<string>>();

function askOnce(source: RowWhySource, key: string, question: string): Promise<string> {
  let found = asked.get(key);
  if (!found) {
    found = within(source.ask!(key, question), ASK_MS);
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
    const kept = keptOf(key);
    let answer: string;
    if (kept !== undefined) answer = kept;
    else if (source.ask) answer = await askOnce(source, key, explainPrompt({ about: source.about, path: source.path, hunks: [hunk], records: source.records }));
    else return { state: "unasked" };
    const read = readAnswer(answer, kept !== undefined)[0];
    return { state: "done", why: groupWhy(hunk, from, read), hunkWhy: read?.why ?? "" };
  } catch (error) {
    return { state: "failed", error: errorText(error) };
  }
}
