// Which comment threads the agent is being asked about, read from the stream's
// requests: waiting for a turn to take the request, or answered by a turn still
// running, with what that turn has written so far.

import type { EventView, LiveBlock } from "../model/types";
import { dataOf, textOf } from "../stream/transcript/text";

export interface Asking {
  status: string;
  // The agent's answer as far as it has come.
  text: string;
}

// Tool results that are not the end of their call.
const UNFINISHED = new Set(["pending", "in_progress"]);

// Comment id -> its asking state, for the comments asked about now.
export function askingOf(events: readonly EventView[], live: readonly LiveBlock[]): Record<string, Asking> {
  const ended = new Set<string>();
  for (const event of events) if (event.kind === "turn_end" && event.turn) ended.add(event.turn);
  // The latest request about a comment tells how it stands.
  const asked = new Map<string, string | null>();
  for (const event of events) {
    if (event.kind !== "agent_request") continue;
    const data = dataOf(event);
    const comment = textOf(data.comment);
    if (comment === null) continue;
    const turn = textOf(data.turn);
    if (data.state === "pending") asked.set(comment, null);
    else if (data.state === "answered" && turn !== null && !ended.has(turn)) asked.set(comment, turn);
    else asked.delete(comment);
  }
  const states: Record<string, Asking> = {};
  for (const [comment, turn] of asked) states[comment] = turn === null ? { status: "Waiting for the agent…", text: "" } : answering(events, live, turn);
  return states;
}

function answering(events: readonly EventView[], live: readonly LiveBlock[], turn: string): Asking {
  const said: { block: number; text: string }[] = [];
  const recorded = new Set<number>();
  const calls = new Map<string, string>();
  for (const event of events) {
    if (event.turn !== turn || event.reverted) continue;
    if (event.kind === "agent_message" && event.text) {
      said.push({ block: event.block ?? said.length, text: event.text });
      if (event.block != null) recorded.add(event.block);
    } else if (event.kind === "tool_call") {
      const call = textOf(dataOf(event).callId);
      if (call !== null) calls.set(call, event.text || event.detail || "");
    } else if (event.kind === "tool_result") {
      const data = dataOf(event);
      const call = textOf(data.callId);
      if (call !== null && !UNFINISHED.has(textOf(data.status) ?? event.text ?? "")) calls.delete(call);
    }
  }
  for (const block of live) if (block.turn === turn && block.kind === "message" && !recorded.has(block.block)) said.push({ block: block.block, text: block.text });
  const text = said
    .sort((a, b) => a.block - b.block)
    .map((part) => part.text)
    .join("\n\n");
  const running = [...calls.values()].pop();
  const status = running ? `${running}…` : text.trim() !== "" ? "Writing…" : "Working on an answer…";
  return { status, text };
}
