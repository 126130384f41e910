// The subagents and workflows a stream's agent ran, as the agents card words
// them: labels, durations, groups and the foot line of each run.

export interface AgentRunView {
  kind: "agent" | "workflow" | string;
  name: string;
  task: string;
  state: string;
  startedMs: number;
  endedMs: number | null;
  doing: string | null;
  steps: number;
  heardMs: number;
  model: string | null;
  agents: number | null;
  agentsDone: number | null;
  progressUnread: boolean;
  call: string | null;
  event: string | null;
  turn: string | null;
  turnPrompt: string | null;
  result: string | null;
}

export const SHOWN_AT_ONCE = 20;
export const NOT_HEARD_MS = 60_000;

const WORDS: Record<string, string> = {
  running: "working",
  completed: "done",
  failed: "failed",
  cancelled: "stopped",
  disconnected: "lost",
  ended: "ended",
};

export const stateWord = (state: string): string => WORDS[state] ?? state;

export function stateMark(state: string): "live" | "✓" | "·" | "!" {
  if (state === "running") return "live";
  if (state === "completed") return "✓";
  if (state === "ended") return "·";
  return "!";
}

const pad = (n: number) => String(n).padStart(2, "0");

// 42s, 3m 05s, 2h 07m.
export function duration(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  if (seconds < 60) return seconds + "s";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return minutes + "m " + pad(seconds % 60) + "s";
  return Math.floor(minutes / 60) + "h " + pad(minutes % 60) + "m";
}

const plural = (n: number, one: string) => (n === 1 ? "1 " + one : n + " " + one + "s");

// "2 agents and 1 workflow": agents first.
export function countPhrase(runs: readonly AgentRunView[]): string {
  const workflows = runs.filter((run) => run.kind === "workflow").length;
  const agents = runs.length - workflows;
  const parts: string[] = [];
  if (agents > 0) parts.push(plural(agents, "agent"));
  if (workflows > 0) parts.push(plural(workflows, "workflow"));
  return parts.join(" and ");
}

export function menuLabel(runs: readonly AgentRunView[]): string {
  const running = runs.filter((run) => run.state === "running");
  if (running.length > 0) return countPhrase(running) + " working";
  if (runs.length === 0) return "Agents";
  return "Agents · " + runs.length;
}

// Each state in order of first appearance, with its count.
export function stateSummary(runs: readonly AgentRunView[]): string {
  const counts = new Map<string, number>();
  for (const run of runs) counts.set(run.state, (counts.get(run.state) ?? 0) + 1);
  return [...counts].map(([state, count]) => count + " " + stateWord(state)).join(" · ");
}

// Runs of one turn in a row make one group.
export function groupRuns(runs: readonly AgentRunView[]): AgentRunView[][] {
  const groups: AgentRunView[][] = [];
  for (const run of runs) {
    const last = groups[groups.length - 1];
    if (last && (last[0].turn ?? null) === (run.turn ?? null)) last.push(run);
    else groups.push([run]);
  }
  return groups;
}

const timeOfDay = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
const dayAndMonth = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short" });
const fullDate = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric" });

export function clockTime(ms: number): string {
  return timeOfDay.format(new Date(ms));
}

export function startedAt(ms: number, now: number): string {
  const at = new Date(ms);
  const today = new Date(now);
  if (at.toDateString() === today.toDateString()) return clockTime(ms);
  if (at.getFullYear() === today.getFullYear()) return dayAndMonth.format(at) + " " + clockTime(ms);
  return fullDate.format(at) + " " + clockTime(ms);
}

export function groupLabel(group: readonly AgentRunView[], now: number): string {
  const time = startedAt(Math.min(...group.map((run) => run.startedMs)), now);
  const first = group[0];
  if (first.turnPrompt) return time + " · " + first.turnPrompt;
  if (first.turn) return time + " · A turn of the agent's own";
  return time;
}

export function timeText(run: AgentRunView, now: number): string {
  if (run.state !== "running" && run.endedMs === null) return stateWord(run.state);
  const took = duration((run.endedMs ?? now) - run.startedMs);
  if (run.state === "running") return took;
  if (run.state === "completed") return "done in " + took;
  return stateWord(run.state) + " after " + took;
}

// claude-opus-4-5-20251101 as Opus 4.5, gpt-5 as Gpt 5.
export function modelShortName(model: string): string {
  const rest = model.replace(/^claude-/, "").replace(/-\d{8}$/, "");
  const [first, ...others] = rest.split("-");
  const head = first.charAt(0).toUpperCase() + first.slice(1);
  return others.length > 0 ? head + " " + others.join(".") : head;
}

export function footLine(run: AgentRunView, now: number): string {
  const workflow = run.kind === "workflow";
  if (workflow && run.state === "running" && run.progressUnread) {
    return "its progress cannot be read · launched " + duration(now - run.startedMs) + " ago";
  }
  const parts: string[] = [];
  if (workflow && run.agents !== null) {
    parts.push(run.agents === 0 ? "starting" : (run.agentsDone ?? 0) + " of " + plural(run.agents, "agent") + " done");
  }
  parts.push(plural(run.steps, "step"));
  if (run.model) parts.push(modelShortName(run.model));
  const quiet = now - run.heardMs;
  if (run.state === "running" && !(workflow && run.agents === null) && quiet >= NOT_HEARD_MS) {
    parts.push("last heard " + duration(quiet) + " ago");
  }
  return parts.join(" · ");
}

export const runKey = (run: AgentRunView): string => run.call ?? run.event ?? run.kind + ":" + run.name + ":" + run.startedMs;
