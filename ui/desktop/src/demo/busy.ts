// Agents at work on several streams at once, to load the page as a busy team
// would: turns of 12 to 15 seconds, a file written every few hundred ms, and
// the deltas, activity, session and checkout updates that go with them.

import type { PageMessage } from "../backend/desktop";
import type { EventView } from "../model/types";
import type { AgentRunView } from "../stream/agents";

const TICK_MS = 50;
const CHECKOUT_EVERY_MS = 500;
const SESSION_EVERY_MS = 2000;
const MOST_RUNS = 12;
const MOST_WRITTEN = 60;

export const BUSY_PARAGRAPH =
  "I read the module's sources and its tests, wrote the gauges it was missing, and ran the build again; everything still passes, so I carry on with the next module in the same way.";

// Small, fast and the same on every run, so that two loads of the page are alike.
export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export interface WrittenFile {
  path: string;
  additions: number;
  deletions: number;
}

export interface BusyActivity {
  state: "tool";
  detail: string;
  log: string;
  tail: string[];
  heardMs: number;
}

// What the simulation needs of the backend it runs in.
export interface BusyHost {
  record(stream: string, fields: Partial<EventView> & { kind: string }): EventView;
  emit(message: PageMessage): void;
  busy: Set<string>;
  runs: Map<string, AgentRunView[]>;
  session(stream: string): { usage: Record<string, unknown> } & Record<string, unknown>;
  checkout: { workspace: string; branch: string | null; target: string | null; stream: string | null };
  exists(stream: string): boolean;
}

interface Busy {
  id: string;
  turn: string | null;
  endsMs: number;
  writeMs: number;
  calls: number;
  word: number;
}

export interface BusySimulation {
  activity: Map<string, BusyActivity>;
  written: WrittenFile[];
  order: string[];
  stop(): void;
}

const run = (kind: "agent" | "workflow", name: string, task: string, now: number, call: string, turn: string): AgentRunView => ({
  kind,
  name,
  task,
  state: "running",
  startedMs: now,
  endedMs: null,
  doing: null,
  steps: 0,
  heardMs: now,
  model: null,
  agents: kind === "workflow" ? 3 : null,
  agentsDone: kind === "workflow" ? 0 : null,
  progressUnread: kind === "workflow",
  call,
  event: null,
  turn,
  turnPrompt: null,
  result: null,
});

// Runs on `streams` in their order until stopped.
export function startBusy(host: BusyHost, streams: string[]): BusySimulation {
  const random = mulberry32(7);
  const words = BUSY_PARAGRAPH.split(/(?<= )/);
  const startMs = Date.now();
  const activity = new Map<string, BusyActivity>();
  const written: WrittenFile[] = [];
  const states: Busy[] = streams.map((id, at) => ({ id, turn: null, endsMs: 0, writeMs: startMs + 100 * (at + 1), calls: 0, word: 0 }));
  let writes = 0;
  let checkoutMs = -Infinity;
  let sessionMs = startMs;

  const runningOf = (id: string) => (host.runs.get(id) ?? []).filter((r) => r.state === "running");

  const begin = (s: Busy, now: number) => {
    const turn = "busy-" + s.id + "-" + now;
    s.turn = turn;
    s.endsMs = now + 12_000 + Math.floor(random() * 3000);
    host.busy.add(s.id);
    host.record(s.id, { kind: "turn_start", text: "claude", turn });
    host.record(s.id, { kind: "prompt", text: "Carry on with the next module.", turn });
    const fresh = [
      run("agent", "Explore", "Find what the next module lacks", now, "agent:" + turn, turn),
      run("workflow", "harbour-survey", "Survey the module's gauges", now, "workflow:" + turn, turn),
    ];
    host.runs.set(s.id, [...fresh, ...(host.runs.get(s.id) ?? [])].slice(0, MOST_RUNS));
  };

  const end = (s: Busy, now: number) => {
    const turn = s.turn!;
    host.record(s.id, { kind: "agent_message", text: BUSY_PARAGRAPH, turn, block: 0 });
    host.record(s.id, { kind: "turn_end", text: "end_turn", turn, data: { stopReason: "end_turn", error: null, skipped: [] } });
    host.busy.delete(s.id);
    activity.delete(s.id);
    for (const r of runningOf(s.id)) {
      r.state = "completed";
      r.endedMs = now;
      r.progressUnread = false;
      if (r.agentsDone !== null) r.agentsDone = r.agents;
    }
    host.emit({ type: "turn-finished", outcome: { stream: s.id, turn, stopReason: "end_turn", error: null, changedFiles: 3, skipped: [] } });
    host.emit({ type: "notices", notices: [{ stream: s.id, kind: "agent", title: "Your agent finished", body: "" }] });
    s.turn = null;
  };

  const write = (s: Busy, now: number) => {
    s.calls++;
    const path = `src/module${Math.floor(random() * 40)}/gauge_${s.calls % 25}.rs`;
    const title = "Write " + path;
    const call = "busy-" + s.id + "-" + s.calls;
    host.record(s.id, { kind: "tool_call", text: title, detail: "edit", turn: s.turn, data: { callId: call, title, kind: "edit", toolName: "Write", input: { file_path: path } } });
    host.record(s.id, { kind: "tool_result", text: "completed", turn: s.turn, data: { callId: call, status: "completed", output: "ok", toolName: "Write" } });
    activity.set(s.id, { state: "tool", detail: title, log: "/tmp/build.log", tail: ["compiling " + path, "ok"], heardMs: now });
    for (const r of runningOf(s.id)) {
      r.doing = "Read " + path;
      r.steps++;
      r.heardMs = now;
    }
    if (!written.some((w) => w.path === path)) {
      written.push({ path, additions: 1 + (s.calls % 9), deletions: s.calls % 4 });
      if (written.length > MOST_WRITTEN) written.shift();
    }
    writes++;
    s.writeMs = now + 100 + Math.floor(random() * 200);
  };

  const tick = () => {
    const now = Date.now();
    for (const s of states) {
      if (!host.exists(s.id)) continue;
      if (s.turn === null) begin(s, now);
      else if (now >= s.endsMs) {
        end(s, now);
        begin(s, now);
      }
      const piece = [0, 1, 2].map((n) => words[(s.word + n) % words.length]).join("");
      s.word = (s.word + 3) % words.length;
      host.emit({ type: "agent-delta", delta: { stream: s.id, turn: s.turn, block: 0, kind: "message", text: piece } });
      if (now >= s.writeMs) write(s, now);
    }
    if (writes > 0 && now - checkoutMs >= CHECKOUT_EVERY_MS) {
      checkoutMs = now;
      host.emit({ type: "workspace-changed", state: { ...host.checkout, digest: String(writes) } });
    }
    if (now - sessionMs >= SESSION_EVERY_MS) {
      sessionMs = now;
      for (const s of states) {
        if (!host.exists(s.id)) continue;
        const session = host.session(s.id);
        host.emit({ type: "session-changed", session: { ...session, usage: { ...session.usage, contextUsed: 10 * (now - startMs) } } });
      }
    }
  };

  const timer = setInterval(tick, TICK_MS);
  return { activity, written, order: [...streams], stop: () => clearInterval(timer) };
}
