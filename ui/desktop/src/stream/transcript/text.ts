// The short texts the transcript's entries are made of. Pure, so each reads the
// same for the same event wherever it is drawn.

import type { ActivityView, EventView } from "../../model/types";
import type { ShownCall, ToolsItem } from "./calls";

export const dataOf = (event: { data?: Record<string, unknown> | null }): Record<string, unknown> => event.data ?? {};
export const textOf = (value: unknown): string | null => (typeof value === "string" ? value : null);

export const plural = (count: number, noun: string, many = noun + "s") => `${count} ${count === 1 ? noun : many}`;

// Cuts by characters, not UTF-16 units, so no emoji is split in half.
function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const characters = Array.from(text);
  return characters.length <= limit ? text : characters.slice(0, limit).join("") + "…";
}

export function firstLine(text: string | null | undefined, empty = "Thinking"): string {
  const line = (text ?? "").trim().split(/\r?\n/, 1)[0] ?? "";
  return line ? cut(line, 90) : empty;
}

export function elapsed(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ${String(seconds % 60).padStart(2, "0")}s`;
  return `${Math.floor(minutes / 60)}h ${String(minutes % 60).padStart(2, "0")}m`;
}

export const oneLine = (text: string | null | undefined): string => cut((text ?? "").replace(/\s+/g, " ").trim(), 120);

export const shortHash = (sha: unknown): string => (typeof sha === "string" ? sha.slice(0, 7) : "");

const two = (n: number) => String(n).padStart(2, "0");

export function clockTime(ms: number): string {
  const at = new Date(ms);
  return `${two(at.getHours())}:${two(at.getMinutes())}`;
}

export function dayKey(ms: number): string {
  const at = new Date(ms);
  return `${at.getFullYear()}-${at.getMonth() + 1}-${at.getDate()}`;
}

let dayFormat: Intl.DateTimeFormat | null = null;
export const dayText = (ms: number): string =>
  (dayFormat ??= new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short" })).format(ms);

// The first date format of a page loads the locale's calendar data, which takes
// tens of milliseconds; done while the page is idle, opening a stream does not wait for it.
if (typeof requestIdleCallback !== "undefined") requestIdleCallback(() => dayText(0));

// ---- tools ----

export const isSubagent = (call: Pick<ShownCall, "toolName">) => call.toolName === "Task" || call.toolName === "Agent";

export type CallState = "failed" | "done" | "running" | "stopped";

export function callState(call: Pick<ShownCall, "status">, turnOpen: boolean): CallState {
  if (call.status === "failed") return "failed";
  if (call.status !== null) return "done";
  return turnOpen ? "running" : "stopped";
}

// Calls shown under a subagent of the same run are its steps, not the run's own.
export function topLevelCalls(calls: readonly ShownCall[]): ShownCall[] {
  const subagents = new Set(calls.filter(isSubagent).map((call) => call.callId));
  return calls.filter((call) => call.parentCall === null || !subagents.has(call.parentCall));
}

const verbs: Partial<Record<string, [string, string]>> = {
  execute: ["ran", "command"],
  edit: ["edited", "file"],
  read: ["read", "file"],
  search: ["searched", "time"],
  fetch: ["fetched", "page"],
  delete: ["deleted", "file"],
  move: ["moved", "file"],
};

type RunKeys = Pick<ToolsItem, "turn" | "first" | "formerFirst" | "call">;

// The summary written for a run, looked up under the keys it may have been written for.
export function toolsNote(run: RunKeys, annotations: ReadonlyMap<string, string>): string | null {
  const turn = run.turn ?? "";
  return (
    annotations.get(`tools:${turn}:@${run.first}`) ??
    (run.formerFirst ? annotations.get(`tools:${turn}:@${run.formerFirst}`) : undefined) ??
    annotations.get(`tools:${turn}:${run.call}`) ??
    null
  );
}

export function toolsSummary(run: RunKeys & Pick<ToolsItem, "calls">, annotations: ReadonlyMap<string, string>): string {
  const annotated = toolsNote(run, annotations);
  if (annotated) return annotated;

  const top = topLevelCalls(run.calls);
  const parts: string[] = [];
  const subagents = top.filter(isSubagent);
  if (subagents.length > 0) {
    const running = subagents.filter((call) => call.status === null).length;
    parts.push(`ran ${plural(subagents.length, "subagent")}` + (running > 0 ? ` (${running} running)` : ""));
  }
  // Kinds without words of their own share "used … tools".
  const byKind = new Map<string, number>();
  for (const call of top) {
    if (isSubagent(call)) continue;
    const kind = call.kind === "think" || (call.kind !== null && Object.hasOwn(verbs, call.kind)) ? call.kind : "";
    byKind.set(kind, (byKind.get(kind) ?? 0) + 1);
  }
  for (const [kind, count] of byKind) {
    if (kind === "think") {
      parts.push("thought it through");
      continue;
    }
    const [verb, noun] = (Object.hasOwn(verbs, kind) && verbs[kind]) || ["used", "tool"];
    parts.push(`${verb} ${plural(count, noun)}`);
  }
  const text = parts.join(", ");
  const failed = top.filter((call) => call.status === "failed").length;
  return text.charAt(0).toUpperCase() + text.slice(1) + (failed > 0 ? ` · ${failed} failed` : "");
}

// ---- turns ----

export interface TurnOutcome {
  label: "Stopped" | "Changed" | "Done";
  mark: "fail" | "ring" | "quiet";
  text: string;
  error: string | null;
}

// Why a turn stopped short: its error, else a stop reason other than the end of the turn.
export function turnError(end: Pick<EventView, "data">): string | null {
  const data = dataOf(end);
  const stopReason = textOf(data.stopReason);
  return textOf(data.error) ?? (stopReason && stopReason !== "end_turn" ? stopReason : null);
}

export function turnOutcome(end: Pick<EventView, "turn" | "data">, files: readonly string[], annotations: ReadonlyMap<string, string>): TurnOutcome {
  const error = turnError(end);
  if (error !== null) return { label: "Stopped", mark: "fail", text: error, error };
  const annotated = annotations.get(`changes:${end.turn ?? ""}`);
  let text = "No file changes";
  if (annotated) text = annotated;
  else if (files.length > 0) {
    const paths = files.slice(0, 3).map((file) => file.slice(2));
    text = paths.join(", ") + (files.length > 3 ? ` and ${files.length - 3} more` : "");
  }
  return files.length > 0 ? { label: "Changed", mark: "ring", text, error } : { label: "Done", mark: "quiet", text, error };
}

export function agentLine(start: Pick<EventView, "text" | "detail">): string {
  let name = (start.text ?? "").split("/").pop() || "agent";
  for (const suffix of ["-agent-acp", "-acp", "-agent"]) {
    if (name.endsWith(suffix)) {
      name = name.slice(0, -suffix.length);
      break;
    }
  }
  const parts = (start.detail ?? "")
    .split(" · ")
    .filter((part) => part && part !== "resumed session" && part !== "new session" && !/^\d+\.\d+/.test(part));
  return [name || "agent", ...parts].join(" · ");
}

// ---- plans, comments ----

export function planTitle(plan: string | null | undefined): string {
  let line = (plan ?? "").trim().split(/\r?\n/, 1)[0] ?? "";
  line = line.replace(/^#+\s*/, "").trim();
  while (line.length >= 4 && line.startsWith("**") && line.endsWith("**")) line = line.slice(2, -2).trim();
  return line ? cut(line, 90) : "The agent's plan";
}

export function threadState(comment: Pick<EventView, "data">, replies: readonly Pick<EventView, "data">[], answering: boolean): string {
  if (dataOf(comment).resolvedBy) return "resolved";
  if (answering) return "the agent is answering";
  if (replies.some((reply) => dataOf(reply).agent)) return "answered";
  return replies.length > 0 ? plural(replies.length, "reply", "replies") : "";
}

// ---- diffs and outputs ----

const linesOf = (text: string | null | undefined): string[] => {
  if (!text) return [];
  const body = text.endsWith("\r\n") ? text.slice(0, -2) : text.endsWith("\n") ? text.slice(0, -1) : text;
  return body.split("\n");
};

export interface DiffLines {
  isNew: boolean;
  removed: string[];
  added: string[];
  more: number;
}

export function diffLines(oldText: string | null | undefined, newText: string | null | undefined, cap = 400): DiffLines {
  const added = linesOf(newText);
  return { isNew: oldText == null, removed: linesOf(oldText), added: added.slice(0, cap), more: Math.max(0, added.length - cap) };
}

export function outputLines(output: string | null | undefined, keep = 12): { lines: string[]; all: string[] } {
  const all = linesOf(output);
  return { lines: all.slice(0, keep), all };
}

// ---- work going on ----

export const runningSubagents = (activity: Pick<ActivityView, "agents">): number =>
  activity.agents.filter((run) => typeof run === "object" && run !== null && (run as { state?: unknown }).state === "running").length;

export function armedText(activity: ActivityView): string {
  if (activity.state === "background") {
    if (runningSubagents(activity) > 0) return `Works on in the background: ${activity.detail ?? ""}.`;
    return `Carries on by itself when ${activity.detail || "a command"} finishes.`;
  }
  const at = activity.wakeMs !== null ? ` at ${clockTime(activity.wakeMs)}` : "";
  return `Carries on by itself${at}. ${activity.detail ?? ""}`.trim();
}
