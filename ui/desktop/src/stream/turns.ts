// Groupings of a stream's turns that the transcript and the detour dialogs show:
// folded detours, runs of turns the agent woke for by itself, and the turns that
// can still be folded. Pure: the same events always give the same answer.

export interface StreamEvent {
  id: string;
  kind: string;
  turn?: string | null;
  reverted?: boolean;
  wallMs: number;
  text?: string | null;
  detail?: string | null;
  data?: Record<string, unknown> | null;
}

export interface DetourGroup {
  id: string;
  turns: string[];
  lesson: string;
  by: string;
  check: boolean;
  redoneBy: string | null;
}

export interface WakeRun {
  turn: string;
  woke: string[];
  quiet: string[];
  commands: string[];
  outcome: string | null;
}

export interface FoldableTurn {
  id: string;
  atMs: number;
  prompt: string;
  stopped: string | null;
}

const dataOf = (event: StreamEvent): Record<string, unknown> => event.data ?? {};
const textOr = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);

// ---- detours ----

export function detoursOf(events: readonly StreamEvent[]): DetourGroup[] {
  const folded = new Map<string, DetourGroup>();
  for (const event of events) {
    if (event.kind !== "detour") continue;
    const data = dataOf(event);
    const id = String(data.detourId);
    // Every detour event replaces what was known of its detour; only a fold brings one back.
    folded.delete(id);
    const turns = Array.isArray(data.turns) ? data.turns.map(String) : [];
    if (data.op === "fold" && turns.length > 0) {
      folded.set(id, { id, turns, lesson: event.detail ?? "", by: textOr(data.by, data.by == null ? "" : String(data.by)), check: false, redoneBy: null });
    }
  }

  for (const event of events) {
    if (event.kind !== "prompt" || !event.turn) continue;
    const redoOf = dataOf(event).redoOf;
    const detour = typeof redoOf === "string" ? folded.get(redoOf) : undefined;
    if (detour && detour.redoneBy === null) detour.redoneBy = event.turn;
  }

  const inFolded = new Set([...folded.values()].flatMap((d) => d.turns));
  const detours = [...folded.values(), ...checkDetours(events, inFolded)];

  const startAt = new Map<string, number>();
  for (const event of events) {
    if (event.kind === "turn_start" && event.turn && !startAt.has(event.turn)) startAt.set(event.turn, startAt.size);
  }
  const firstStart = (d: DetourGroup) => Math.min(...d.turns.map((t) => startAt.get(t) ?? Infinity));
  return detours.map((d) => [firstStart(d), d] as const).sort((a, b) => a[0] - b[0]).map(([, d]) => d);
}

// Repeated looks at one check of one commit that ended in a verdict fold into one line.
function checkDetours(events: readonly StreamEvent[], inFolded: ReadonlySet<string>): DetourGroup[] {
  const groups = new Map<string, { check: string; head: string; entries: { turn: string; verdict: string }[] }>();
  for (const event of events) {
    if (event.kind !== "gate_result") continue;
    const data = dataOf(event);
    const check = textOr(data.check, "");
    const head = textOr(data.head, "");
    const key = JSON.stringify([check, head]);
    if (!groups.has(key)) groups.set(key, { check, head, entries: [] });
    groups.get(key)!.entries.push({ turn: event.turn ?? "", verdict: textOr(data.verdict, "") });
  }

  const detours: DetourGroup[] = [];
  for (const { check, head, entries } of groups.values()) {
    const last = entries[entries.length - 1];
    if (last.verdict === "pending") continue;
    const turns: string[] = [];
    let pending = 0;
    let failed = 0;
    for (const entry of entries.slice(0, -1)) {
      if (!entry.turn || entry.turn === last.turn || inFolded.has(entry.turn)) continue;
      if (!turns.includes(entry.turn)) turns.push(entry.turn);
      if (entry.verdict === "pending") pending++;
      if (entry.verdict === "fail") failed++;
    }
    if (turns.length === 0) continue;
    detours.push({ id: `check:${check}:${head}`, turns, lesson: checkLesson(check, head, turns.length, pending, failed, last.verdict), by: "quorvell", check: true, redoneBy: null });
  }
  return detours;
}

function checkLesson(check: string, head: string, looks: number, pending: number, failed: number, verdict: string): string {
  const counts = [pending ? `${pending} pending` : "", failed ? `${failed} failed` : ""].filter(Boolean);
  return (
    `${check} looked ${looks} more time${looks === 1 ? "" : "s"} at ${head.slice(0, 10)}` +
    (counts.length ? ` (${counts.join(", ")})` : "") +
    ` before it ${verdict === "pass" ? "passed" : "failed"}.`
  );
}

export function detourByTurn(detours: readonly DetourGroup[]): Map<string, DetourGroup> {
  const byTurn = new Map<string, DetourGroup>();
  for (const detour of detours) for (const turn of detour.turns) byTurn.set(turn, detour);
  return byTurn;
}

export function lastFinishedTurn(events: readonly StreamEvent[]): string | null {
  for (let at = events.length - 1; at >= 0; at--) {
    const event = events[at];
    if (event.kind === "turn_end" && !event.reverted) return event.turn ?? null;
  }
  return null;
}

export function isTailDetour(events: readonly StreamEvent[], detour: DetourGroup): boolean {
  const last = lastFinishedTurn(events);
  return last !== null && detour.turns[detour.turns.length - 1] === last;
}

export function detourByline(detour: Pick<DetourGroup, "by">): string {
  if (detour.by === "agent") return "folded by the agent";
  if (detour.by === "quorvell") return "folded by Quorvell";
  return "folded by " + detour.by;
}

// ---- wake runs ----

interface TurnFacts {
  asked: boolean;
  changed: boolean;
  recorded: boolean;
  endedCleanly: boolean;
  said: string | null;
}

const isWoken = (prompt: StreamEvent) => typeof dataOf(prompt).wokenBy === "string";
const isNudged = (prompt: StreamEvent) => dataOf(prompt).nudged === true;

function turnFacts(events: readonly StreamEvent[]): Map<string, TurnFacts> {
  const facts = new Map<string, TurnFacts>();
  for (const event of events) {
    if (!event.turn || event.reverted) continue;
    let fact = facts.get(event.turn);
    if (!fact) facts.set(event.turn, (fact = { asked: false, changed: false, recorded: false, endedCleanly: false, said: null }));
    const data = dataOf(event);
    switch (event.kind) {
      case "prompt":
        if (!isNudged(event) && !isWoken(event)) fact.asked = true;
        break;
      case "file_change":
        fact.changed = true;
        break;
      case "gate_result":
      case "agent_question":
        fact.recorded = true;
        break;
      case "turn_end":
        if (data.error == null && textOr(data.stopReason, "end_turn") === "end_turn") fact.endedCleanly = true;
        break;
      case "agent_message":
        if (event.text) fact.said = event.text;
        break;
    }
  }
  return facts;
}

const isQuiet = (fact: TurnFacts | undefined) => !!fact && fact.endedCleanly && !fact.changed && !fact.recorded && !fact.asked;

export function wakeRuns(
  events: readonly StreamEvent[],
  mayOwnRun: (turn: string) => boolean,
): { runs: Map<string, WakeRun>; quiet: Map<string, string> } {
  const facts = turnFacts(events);
  const runs = new Map<string, WakeRun>();
  const folded = new Map<string, string>();
  const seen = new Set<string>();
  let last: string | null = null;

  for (const prompt of events) {
    if (prompt.kind !== "prompt" || !prompt.turn || prompt.reverted || seen.has(prompt.turn)) continue;
    const turn = prompt.turn;
    seen.add(turn);

    let root: string | null = null;
    if (isWoken(prompt)) {
      const from = dataOf(prompt).wokenFrom;
      root = typeof from === "string" && facts.has(from) ? from : last;
      while (root !== null && folded.has(root)) root = folded.get(root)!;
    }
    if (root === null || !mayOwnRun(root)) {
      last = turn;
      continue;
    }

    let run = runs.get(root);
    if (!run) runs.set(root, (run = { turn: root, woke: [], quiet: [], commands: [], outcome: null }));
    run.woke.push(turn);
    for (const line of String(dataOf(prompt).wokenBy).split("\n")) {
      const command = line.trim();
      if (command && !run.commands.includes(command)) run.commands.push(command);
    }

    const fact = facts.get(turn);
    if (isQuiet(fact)) {
      run.quiet.push(turn);
      run.outcome = fact!.said ?? run.outcome;
      folded.set(turn, root);
    } else {
      // A turn that did something stays in view, and later wakes attach to it.
      run.outcome = null;
      last = turn;
    }
  }
  return { runs, quiet: folded };
}

// ---- foldable turns ----

export function foldableTurns(events: readonly StreamEvent[], from: string): { turns: FoldableTurn[]; tail: boolean } {
  const starts = new Map<string, StreamEvent>();
  const prompts = new Map<string, StreamEvent>();
  const ends = new Map<string, StreamEvent>();
  for (const event of events) {
    if (!event.turn) continue;
    const into = event.kind === "turn_start" ? starts : event.kind === "turn_end" ? ends : event.kind === "prompt" && !isNudged(event) ? prompts : null;
    if (into && !into.has(event.turn)) into.set(event.turn, event);
  }

  const inDetour = detourByTurn(detoursOf(events));
  const order = [...starts.keys()];
  const begin = order.indexOf(from);
  const turns: FoldableTurn[] = [];
  if (begin >= 0) {
    for (const turn of order.slice(begin)) {
      const start = starts.get(turn)!;
      const prompt = prompts.get(turn);
      if (start.reverted || (prompt && dataOf(prompt).check)) continue;
      const end = ends.get(turn);
      if (!end || inDetour.has(turn)) break;
      const endData = dataOf(end);
      const error = typeof endData.error === "string" ? endData.error : null;
      turns.push({
        id: turn,
        atMs: start.wallMs,
        prompt: prompt?.text ?? "",
        stopped: error ?? (endData.stopReason === "cancelled" ? "cancelled" : null),
      });
    }
  }
  const last = turns[turns.length - 1];
  return { turns, tail: last !== undefined && last.id === lastFinishedTurn(events) };
}
