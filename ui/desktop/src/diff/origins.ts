// Where a file's change came from, read from the stream's events: the turns and
// hand edits that touched it, the agent's edits of it with what the agent said
// right before each, and which edit made a hunk.

import type { EventView } from "../model/types";
import { detoursOf } from "../stream/turns";
import { NOT_CROWDED, turnTime, type Crowded } from "./turnClock";

export interface Edit {
  call: string;
  title: string;
  // The shell command the call ran, when it was one.
  command: string | null;
  newText: string;
  oldText: string;
  // What the agent said since its previous tool call, and whether nothing came between.
  said: string | null;
  saidFresh: boolean;
  // The turn's latest thought before the call.
  thought: string | null;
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
  // For a process change without edits: the formatting or git command of the turn.
  command: string | null;
  said: string | null;
  saidFresh: boolean;
  thought: string | null;
  // The subject of the commit the turn made.
  commit: string | null;
  // The lesson of the detour that holds the turn.
  detour: string | null;
}

// A record that knows only who made the change and when; the rest is filled in as found.
export const madeRecord = (known: Pick<MadeBy, "turn" | "event" | "atMs" | "by" | "source"> & Partial<MadeBy>): MadeBy => ({
  prompt: null,
  answer: null,
  edits: [],
  command: null,
  said: null,
  saidFresh: false,
  thought: null,
  commit: null,
  detour: null,
  ...known,
});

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

interface Reported {
  path: string;
  newText: string;
  oldText: string;
}

interface Call {
  id: string;
  title: string;
  kind: string;
  input: Record<string, unknown>;
  paths: string[];
  command: string | null;
  said: string | null;
  saidFresh: boolean;
  thought: string | null;
  diffs: Reported[];
}

interface TurnFacts {
  startMs: number | null;
  endMs: number | null;
  prompt: EventView | null;
  answer: string | null;
  calls: Map<string, Call>;
}

const pathsOf = (input: Record<string, unknown>) =>
  [input.file_path, input.path, input.notebook_path].filter((one): one is string => typeof one === "string");

const escaped = (name: string) => name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// Whether a shell command writes the file named `path`.
function commandWrites(command: string, path: string): boolean {
  const name = path.split("/").pop() ?? path;
  if (!command.includes(name)) return false;
  return (
    /<<\s*['"]?\w/.test(command) ||
    command.includes(" -i") ||
    /\b(tee|patch)\b/.test(command) ||
    command.includes("git apply") ||
    new RegExp(`>\\s*\\S*${escaped(name)}(?![\\w.])`).test(command)
  );
}

const LOOKS = ["read", "search", "fetch"];
const LOOK_TITLES = ["Read ", "Search ", "Grep ", "Glob ", "Find "];

function edited(call: Call, path: string): boolean {
  if (LOOKS.includes(call.kind) || LOOK_TITLES.some((start) => call.title.startsWith(start))) return false;
  if ([...call.paths, ...call.diffs.map((diff) => diff.path)].some((one) => samePath(one, path))) return true;
  return call.command !== null && commandWrites(call.command, path);
}

function editOf(call: Call, path: string): Edit {
  const reported = call.diffs.find((diff) => samePath(diff.path, path));
  return {
    call: call.id,
    title: call.title,
    command: call.command,
    newText: reported?.newText ?? text(call.input.new_string) ?? text(call.input.content) ?? "",
    oldText: reported?.oldText ?? text(call.input.old_string) ?? "",
    said: call.said,
    saidFresh: call.saidFresh,
    thought: call.thought,
  };
}

const PROCESS =
  /\b(git (rebase|merge|pull|cherry-pick|revert|checkout|stash|reset)|fmt|format|prettier|black|isort|gofmt|clang-format|eslint\b.*--fix|generate|codegen)\b/;

// The paths a file-change event names: its text after the first blank, a rename as "old → new".
export const changedPaths = (change: string): string[] => change.slice(change.indexOf(" ") + 1).split(" → ");

// The records of a path, newest first: one per turn that changed it, one per hand edit.
export function madeByOf(events: readonly EventView[], path: string): MadeBy[] {
  const turns = new Map<string, TurnFacts>();
  const commits: EventView[] = [];
  let current: string | null = null;
  let said: string[] = [];
  let toolSince = false;
  let fresh = false;
  let thought: string | null = null;
  for (const event of events) {
    if (event.kind === "commit_observed") {
      if (!event.reverted && record(event.data).relation === "created") commits.push(event);
      continue;
    }
    if (event.turn == null) continue;
    if (event.turn !== current) {
      current = event.turn;
      said = [];
      thought = null;
      toolSince = false;
      fresh = false;
    }
    let turn = turns.get(event.turn);
    if (!turn) turns.set(event.turn, (turn = { startMs: null, endMs: null, prompt: null, answer: null, calls: new Map() }));
    const data = record(event.data);
    const wasFresh = fresh;
    fresh = false;
    switch (event.kind) {
      case "prompt":
        turn.prompt ??= event;
        break;
      case "turn_start":
        turn.startMs ??= event.wallMs;
        break;
      case "turn_end":
        turn.endMs = event.wallMs;
        break;
      case "agent_message":
        turn.answer = event.text ?? null;
        if (toolSince) said = [];
        toolSince = false;
        if (event.text) said.push(event.text);
        fresh = true;
        break;
      case "thought":
        thought = event.text ?? null;
        break;
      case "tool_call": {
        const id = text(data.callId) ?? event.id;
        const input = record(data.input);
        const title = event.text ?? text(data.title) ?? "";
        const known = turn.calls.get(id);
        if (known) {
          if (!title.startsWith("Preparing")) known.title = title || known.title;
          known.kind = text(data.kind) ?? known.kind;
          if (Object.keys(input).length > 0) {
            known.input = input;
            known.paths = pathsOf(input);
            known.command = text(input.command);
          }
        } else {
          const words = said.join("\n");
          turn.calls.set(id, {
            id,
            title,
            kind: text(data.kind) ?? "",
            input,
            paths: pathsOf(input),
            command: text(input.command),
            said: cut(words === "" ? null : words),
            saidFresh: wasFresh,
            thought: cut(thought),
            diffs: [],
          });
        }
        toolSince = true;
        break;
      }
      case "tool_result": {
        const call = turn.calls.get(text(data.callId) ?? "");
        if (!call) break;
        for (const diff of Array.isArray(data.diffs) ? data.diffs.map(record) : []) {
          const diffPath = text(diff.path);
          const newText = text(diff.newText);
          if (diffPath && newText !== null) call.diffs.push({ path: diffPath, newText, oldText: text(diff.oldText) ?? "" });
        }
        const input = record(data.input);
        if (call.paths.length === 0) call.paths = pathsOf(input);
        call.command ??= text(input.command);
        break;
      }
    }
  }

  const lessons = new Map(detoursOf(events).flatMap((detour) => detour.turns.map((turn) => [turn, detour.lesson] as const)));
  const records: MadeBy[] = [];
  const seen = new Set<string>();
  for (const event of events) {
    if (event.kind !== "file_change" || event.reverted || !event.text || !changedPaths(event.text).includes(path)) continue;
    const made = madeRecord({
      turn: event.turn ?? null,
      event: event.id,
      atMs: event.wallMs,
      by: event.author,
      source: event.turn == null ? "human" : (event.detail ?? "agent"),
    });
    if (event.turn != null) {
      if (seen.has(event.turn)) continue;
      seen.add(event.turn);
      const turn = turns.get(event.turn)!;
      const calls = [...turn.calls.values()];
      made.atMs = turn.startMs ?? event.wallMs;
      made.by = turn.prompt?.author ?? event.author;
      made.prompt = cut(turn.prompt?.text ?? null);
      made.answer = cut(turn.answer, 20000);
      made.edits = calls.filter((call) => edited(call, path)).map((call) => editOf(call, path));
      const commandCall = made.source === "process" && made.edits.length === 0 ? calls.find((call) => call.command && PROCESS.test(call.command)) : undefined;
      if (commandCall) made.command = commandCall.command!.split("\n")[0].slice(0, 160);
      const first = made.edits[0] ?? (commandCall && editOf(commandCall, path));
      if (first) Object.assign(made, { said: first.said, saidFresh: first.saidFresh, thought: first.thought });
      const until = (turn.endMs ?? Infinity) + 1000;
      const commit = commits.filter((one) => one.wallMs >= made.atMs && one.wallMs <= until).at(-1);
      made.commit = commit ? (text(record(commit.data).subject) ?? firstLine(commit.text ?? "")) || null : null;
      made.detour = lessons.get(event.turn) ?? null;
    }
    records.push(made);
  }
  return records.sort((a, b) => b.atMs - a.atMs);
}

// How one edit was made, shown beside its turn.
export function howEdited(edit: Edit): string {
  if (!edit.command) return firstLine(edit.title) || "an edit";
  const command = firstLine(edit.command).replace(/^(\s*cd\s+\S+\s*&&\s*)+/, "");
  const here = /<<\s*['"]?\w/.test(command);
  const script = /^(python3?|node|ruby|perl|bash|sh)\b/.exec(command);
  if (script && here) {
    const language = { python: "Python", python3: "Python", node: "Node", ruby: "Ruby", perl: "Perl", bash: "shell", sh: "shell" }[script[1]];
    return `through a ${language} script the agent ran`;
  }
  if (/^(cat|tee)\b/.test(command) && here) return "written whole by a command the agent ran";
  if (/^(sed|perl)\b/.test(command) && / -i/.test(command)) return "edited in place by a command the agent ran";
  return "ran " + (command.length > 72 ? command.slice(0, 69) + "…" : command);
}

// A prompt that is a pasted shell command rather than words.
export const looksLikeCommand = (prompt: string): boolean =>
  /<<\s*['"]?\w/.test(prompt) || /^\$ /m.test(prompt) || /^(sudo|git|cargo|npm|pnpm|npx|python3?|pip|make|sh|bash|curl|docker)\b/.test(prompt.trim());

// How a whole turn made the file.
export function howMade(made: MadeBy): string {
  if (made.turn === null || made.source === "human") return "by hand";
  if (made.source !== "process") return "by the agent";
  return made.edits.some((edit) => edit.command) ? "through a script the agent ran" : "by a command the agent ran";
}

export const makerName = (made: MadeBy, crowded: Crowded = NOT_CROWDED) => `${made.turn ? "Turn" : "Edited"} at ${turnTime(made.atMs, crowded)}`;

// "Turn at 14:05, by the agent; ada asked", or "Edited at 14:05, by hand".
export function makerTitle(made: MadeBy, crowded: Crowded = NOT_CROWDED): string {
  if (made.turn === null) return `${makerName(made, crowded)}, by hand`;
  const how = made.source === "process" ? "by a command" : made.source === "human" ? "by hand" : "by the agent";
  return `${makerName(made, crowded)}, ${how}; ${made.by} asked`;
}

// The heading's button: the latest maker's short time, and how many more there are.
export function makerButton(records: readonly MadeBy[], crowded: Crowded = NOT_CROWDED): { label: string; title: string } | null {
  const latest = records[0];
  if (!latest) return null;
  const more = records.length - 1;
  return {
    label: `${latest.turn ? "turn" : "edited"} ${turnTime(latest.atMs, crowded)}${more > 0 ? ` +${more}` : ""}`,
    title: records.map((made) => makerTitle(made, crowded)).join("; "),
  };
}

// The edit that holds at least half of the hunk's added lines in its new text
// (its removed lines in its old text, when it adds none), or in its command.
export function editOfHunk(records: readonly MadeBy[], added: readonly string[], removed: readonly string[] = []): { made: MadeBy; edit: Edit } | null {
  const side = added.length > 0 ? "new" : "old";
  const trimmed = (side === "new" ? added : removed).map((line) => line.trim()).filter((line) => line !== "");
  const long = trimmed.filter((line) => line.length >= 4);
  const lines = long.length > 0 ? long : trimmed;
  if (lines.length === 0) return null;
  let best: { made: MadeBy; edit: Edit; share: number } | null = null;
  for (const made of records)
    for (const edit of made.edits) {
      const within = side === "new" ? edit.newText : edit.oldText;
      const share = lines.filter((line) => within.includes(line) || !!edit.command?.includes(line)).length / lines.length;
      if (share >= 0.5 && (!best || share > best.share)) best = { made, edit, share };
    }
  return best && { made: best.made, edit: best.edit };
}

export const firstLine = (value: string) => value.split("\n")[0] ?? "";
