// Reasons worked out ahead of time: after each turn that changed files, the
// stream's agent is asked why, one turn and one file at a time for the whole
// page, so that an agent is never asked two explanations at once.

import type { Backend, PlanEntryData } from "../model/app";
import type { EventView } from "../model/types";
import { explainKnownOf } from "../stream/contentPure";
import { clockTime } from "../stream/transcript/text";
import { ASK_MS, explainable, hunksOf, turnKey, within } from "./explain";
import { madeByOf } from "./origins";
import { questionOf } from "./prompt";
import type { DiffView } from "./types";

export interface ExplainEntry {
  backend: Pick<Backend, "streamEvents" | "streamDiff" | "explainChange">;
  stream: string;
  turn: string;
  about: string | null;
  // The earlier material of the stream's work.
  plan?(): Promise<PlanEntryData[]>;
  // Told after each recorded answer, so the page reads the stream's events again.
  answered?(stream: string): void;
}

// The files of the turn's diff still to explain, in diff order.
export function toExplain(events: readonly EventView[], diff: DiffView, turn: string) {
  const known = explainKnownOf(events);
  return diff.files
    .filter(explainable)
    .filter((file) => !known.has(turnKey(turn, file.path)))
    .map((file) => ({ file, made: madeByOf(events, file.path).filter((made) => made.turn === turn && made.edits.length > 0) }))
    .filter(({ made }) => made.length > 0);
}

async function work(entry: ExplainEntry): Promise<void> {
  const { backend, stream, turn } = entry;
  const [events, diff] = await Promise.all([
    backend.streamEvents!(stream) as Promise<EventView[]>,
    backend.streamDiff!(stream, turn, null) as Promise<DiffView>,
  ]);
  const files = toExplain(events, diff, turn);
  if (files.length === 0) return;
  const plan = entry.plan ? await entry.plan().catch(() => []) : [];
  const all = diff.files.map(({ path, patch }) => ({ path, patch }));
  for (const { file, made } of files) {
    const question = questionOf({ about: entry.about, path: file.path, hunks: hunksOf(file.patch), records: made, files: all, plan, time: clockTime });
    // A failure drops this file only; it is not asked again by itself.
    const asked = await within(backend.explainChange!(stream, turnKey(turn, file.path), question), ASK_MS).then(
      () => true,
      () => false,
    );
    if (asked) entry.answered?.(stream);
  }
}

export class ExplainQueue {
  private entries: ExplainEntry[] = [];
  private running = false;

  add(entry: ExplainEntry): void {
    if (!entry.backend.explainChange || !entry.backend.streamEvents || !entry.backend.streamDiff) return;
    this.entries.push(entry);
    if (!this.running) void this.pass();
  }

  get busy(): boolean {
    return this.running;
  }

  private async pass(): Promise<void> {
    this.running = true;
    try {
      for (let entry = this.entries.shift(); entry; entry = this.entries.shift()) {
        // A stream removed meanwhile fails its reads and is skipped.
        await work(entry).catch(() => undefined);
      }
    } finally {
      this.running = false;
    }
  }
}

// The one queue of the page.
export const explainQueue = new ExplainQueue();
