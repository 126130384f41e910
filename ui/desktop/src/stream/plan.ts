// The plan of a stream's chain of steps: what its agents answered, thought, summed
// up and reported back, the other steps first and the stream itself last.

import type { Backend, Content, PlanEntryData } from "../model/app";
import type { EventView, StreamSummary } from "../model/types";

const LONGER_THAN = 40;

function parsed(input: unknown): Record<string, unknown> | null {
  if (typeof input === "string") {
    try {
      return parsed(JSON.parse(input));
    } catch {
      return null;
    }
  }
  return typeof input === "object" && input !== null ? (input as Record<string, unknown>) : null;
}

function entryOf(event: EventView): Pick<PlanEntryData, "kind" | "text"> | null {
  switch (event.kind) {
    case "agent_message":
      return { kind: "answer", text: event.text ?? "" };
    case "thought":
      return { kind: "thought", text: event.text ?? "" };
    case "stream_origin":
    case "context_summary":
      return { kind: "summary", text: event.detail ?? "" };
    case "tool_call": {
      if (event.data?.toolName !== "SubagentHandback") return null;
      const message = parsed(event.data.input)?.message;
      return typeof message === "string" ? { kind: "report", text: message } : null;
    }
    default:
      return null;
  }
}

export function planEntries(events: readonly EventView[], stream: string, title: string, own: boolean): PlanEntryData[] {
  const entries: PlanEntryData[] = [];
  for (const event of events) {
    if (event.reverted) continue;
    const entry = entryOf(event);
    if (!entry || entry.text.length <= LONGER_THAN) continue;
    entries.push({ stream, title, own, event: event.id, turn: event.turn ?? null, atMs: event.wallMs, ...entry });
  }
  return entries;
}

export async function loadPlan(
  backend: Backend,
  stream: string,
  summaries: readonly StreamSummary[],
  content: Pick<Content, "stream" | "whole">,
): Promise<PlanEntryData[]> {
  const byId = new Map(summaries.map((summary) => [summary.id, summary]));
  const titleOf = (id: string) => byId.get(id)?.title ?? "";
  const others = (byId.get(stream)?.steps ?? []).filter((step) => step !== stream);
  const read = (id: string) => backend.streamEvents!(id) as Promise<EventView[]>;

  const stepEntries = await Promise.all(
    others.map(async (step) => {
      try {
        return planEntries(await read(step), step, titleOf(step), false);
      } catch {
        return [];
      }
    }),
  );
  const own = content.stream === stream && content.whole !== null ? content.whole : await read(stream);
  return [...stepEntries.flat(), ...planEntries(own, stream, titleOf(stream), true)];
}
