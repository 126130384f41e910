// Where a file's change came from, read from the stream's events: the turns and
// hand edits that touched it, the agent's edits of it with what the agent said
// right before each, and which edit made a hunk.

import type { EventView } from "../model/types";
import { clockTime } from "../stream/transcript/text";

export interface Edit {
  call: string;
  title: string;
  newText: string;
  oldText: string;
  // What the agent said since its previous tool call.
  said: string | null;
}

export interface MadeBy {
  turn: string | null;
  event: string;
  atMs: number;
  by: string;
  source: string;
  prompt: string | null;
  answer: string | null;
  edits: Edit[];
}

const record = (value: unknown): Record<string, unknown> => (value && typeof value === "object" ? (value as Record<string, unknown>) : {});
const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

// The first n characters without markdown's marks, trimmed; empty is none.
export function cut(value: string | null, n = 600): string | null {
  if (value === null) return null;
  const plain = value
    .slice(0, n)
    .replace(/`|\*\*/g, "")
    .replace(/^#+\s*/gm, "")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .trim();
  return plain === "" ? null : plain;
}

// A tool's path may be absolute; the diff's is the repository's.
const samePath = (toolPath: string, path: string) => toolPath === path || toolPath.endsWith("/" + path);

interface TurnFacts {
  startMs: number | null;
  prompt: EventView | null;
  answer: string | null;
  said: string | null;
  edits: Map<string, Edit[]>;
  calls: Map<string, { title: string; input: Record<string, unknown> }>;
}

function editOf(call: string, title: string, input: Record<string, unknown>, path: string, said: string | null, diffs: unknown): Edit | null {
  const reported = Array.isArray(diffs) ? diffs.map(record).find((diff) => typeof diff.path === "string" && samePath(diff.path, path)) : undefined;
  const toolPath = text(input.file_path) ?? text(input.path);
  if (!reported && !(toolPath && samePath(toolPath, path))) return null;
  return {
    call,
    title,
    newText: text(reported?.newText) ?? text(input.new_string) ?? text(input.content) ?? "",
    oldText: text(reported?.oldText) ?? text(input.old_string) ?? "",
    said,
  };
}

// The records of a path, newest first: one per turn that changed it, one per hand edit.
export function madeByOf(events: readonly EventView[], path: string): MadeBy[] {
  const turns = new Map<string, TurnFacts>();
  const facts = (turn: string): TurnFacts => {
    let found = turns.get(turn);
    if (!found) turns.set(turn, (found = { startMs: null, prompt: null, answer: null, said: null, edits: new Map(), calls: new Map() }));
    return found;
  };
  const records: MadeBy[] = [];
  const seen = new Set<string>();
  for (const event of events) {
    if (event.reverted) continue;
    const data = record(event.data);
    if (event.turn == null) {
      if (event.kind === "file_change" && event.text?.slice(2) === path)
        records.push({ turn: null, event: event.id, atMs: event.wallMs, by: event.author, source: "human", prompt: null, answer: null, edits: [] });
      continue;
    }
    const turn = facts(event.turn);
    switch (event.kind) {
      case "turn_start":
        turn.startMs ??= event.wallMs;
        break;
      case "prompt":
        turn.prompt ??= event;
        break;
      case "agent_message":
        turn.answer = event.text ?? null;
        turn.said = event.text ?? null;
        break;
      case "tool_call": {
        const call = text(data.callId) ?? event.id;
        const input = record(data.input);
        turn.calls.set(call, { title: event.text ?? "", input });
        const edit = editOf(call, event.text ?? "", input, path, cut(turn.said), null);
        if (edit) turn.edits.set(call, [edit]);
        turn.said = null;
        break;
      }
      case "tool_result": {
        const call = text(data.callId) ?? "";
        const asked = turn.calls.get(call);
        const kept = turn.edits.get(call)?.[0];
        const edit = editOf(call, asked?.title ?? "", asked?.input ?? {}, path, kept?.said ?? null, data.diffs);
        if (edit) turn.edits.set(call, [edit]);
        break;
      }
      case "file_change":
        if (event.text?.slice(2) === path && !seen.has(event.turn)) {
          seen.add(event.turn);
          records.push({ turn: event.turn, event: event.id, atMs: 0, by: "", source: event.detail ?? "agent", prompt: null, answer: null, edits: [] });
        }
        break;
    }
  }
  for (const made of records) {
    if (made.turn === null) continue;
    const turn = turns.get(made.turn)!;
    made.atMs = turn.startMs ?? events.find((event) => event.id === made.event)?.wallMs ?? 0;
    made.by = turn.prompt?.author ?? events.find((event) => event.id === made.event)?.author ?? "";
    made.prompt = cut(turn.prompt?.text ?? null);
    made.answer = cut(turn.answer, 20000);
    made.edits = [...turn.edits.values()].flat();
  }
  return records.sort((a, b) => b.atMs - a.atMs);
}

export const makerName = (made: MadeBy) => `${made.turn ? "Turn" : "Edited"} at ${clockTime(made.atMs)}`;

// "Turn at 14:05, by the agent; ada asked", or "Edited at 14:05, by hand".
export function makerTitle(made: MadeBy): string {
  if (made.turn === null) return `${makerName(made)}, by hand`;
  const how = made.source === "process" ? "by a command" : made.source === "human" ? "by hand" : "by the agent";
  return `${makerName(made)}, ${how}; ${made.by} asked`;
}

// The heading's button: the latest maker's short time, and how many more there are.
export function makerButton(records: readonly MadeBy[]): { label: string; title: string } | null {
  const latest = records[0];
  if (!latest) return null;
  const more = records.length - 1;
  return {
    label: `${latest.turn ? "turn" : "edited"} ${clockTime(latest.atMs)}${more > 0 ? ` +${more}` : ""}`,
    title: records.map(makerTitle).join("; "),
  };
}

// The edit whose new text holds at least half of the hunk's added lines.
export function editOfHunk(records: readonly MadeBy[], added: readonly string[]): { made: MadeBy; edit: Edit } | null {
  const lines = added.map((line) => line.trim()).filter((line) => line !== "");
  if (lines.length === 0) return null;
  let best: { made: MadeBy; edit: Edit; share: number } | null = null;
  for (const made of records)
    for (const edit of made.edits) {
      const share = lines.filter((line) => edit.newText.includes(line)).length / lines.length;
      if (share >= 0.5 && (!best || share > best.share)) best = { made, edit, share };
    }
  return best && { made: best.made, edit: best.edit };
}

export const firstLine = (value: string) => value.split("\n")[0] ?? "";
