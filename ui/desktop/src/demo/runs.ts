// The subagents and workflows a stream's agent ran, read from its tool calls and
// results, with the runs the demo keeps itself laid over them.

import type { EventView } from "../model/types";
import type { AgentRunView } from "../stream/agents";

const RUN_TOOLS = new Set(["Agent", "Task", "Workflow"]);

interface Call {
  id: string;
  first: EventView;
  tool: string;
  title: string | null;
  input: Record<string, unknown>;
  launch: EventView | null;
  latest: EventView | null;
  steps: number;
  doing: string | null;
  heardMs: number | null;
}

const textOf = (value: unknown): string | null => (typeof value === "string" ? value : null);

function inputOf(value: unknown): Record<string, unknown> {
  if (typeof value === "string") {
    try {
      const parsed: unknown = JSON.parse(value);
      return parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
    } catch {
      return {};
    }
  }
  return value && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

const outputOf = (event: EventView | null): string => textOf(event?.data?.output) ?? "";

const baseName = (path: string) => (path.split("/").pop() ?? path).replace(/\.js$/, "").replace(/-wf_.*$/, "");

function workflowName(call: Call): string {
  const script = textOf(call.input.script) ?? "";
  const named = /meta\s*=\s*\{[^}]*\bname\s*:\s*["'`]([^"'`]+)["'`]/.exec(script);
  if (named) return named[1];
  const path = textOf(call.input.scriptPath) ?? textOf(call.input.script_path) ?? /^Script file: (.+)$/m.exec(outputOf(call.launch))?.[1] ?? null;
  return path ? baseName(path.trim()) : "Workflow";
}

export function runsFrom(events: readonly EventView[], kept: readonly AgentRunView[] = []): AgentRunView[] {
  const calls = new Map<string, Call>();
  const parents = new Map<string, string>();
  for (const event of events) {
    if (event.kind !== "tool_call" && event.kind !== "tool_result") continue;
    const data = event.data ?? {};
    const id = textOf(data.callId);
    if (!id) continue;
    const parent = textOf(data.parentCall);
    if (parent && parent !== id) parents.set(id, parent);
    let call = calls.get(id);
    const tool = textOf(data.toolName);
    if (!call) {
      if (!tool || !RUN_TOOLS.has(tool)) {
        const owner = parent && calls.get(parent);
        if (owner && event.kind === "tool_call") {
          owner.steps++;
          owner.doing = textOf(data.title) ?? event.text ?? owner.doing;
          owner.heardMs = event.wallMs;
        }
        continue;
      }
      calls.set(id, (call = { id, first: event, tool, title: null, input: {}, launch: null, latest: null, steps: 0, doing: null, heardMs: null }));
    }
    call.title = textOf(data.title) ?? call.title;
    Object.assign(call.input, inputOf(data.input));
    if (event.kind === "tool_result") {
      call.launch ??= event;
      call.latest = event;
    }
  }
  for (const [step, parent] of parents) {
    const owner = calls.get(parent);
    const child = calls.get(step);
    if (!owner || !child) continue;
    owner.steps++;
    owner.doing = child.title ?? owner.doing;
    owner.heardMs = Math.max(owner.heardMs ?? 0, child.latest?.wallMs ?? child.first.wallMs);
  }

  const turnEnd = (turn: string | null | undefined) => events.find((event) => event.kind === "turn_end" && event.turn === turn) ?? null;
  const firstPrompt = (turn: string | null | undefined) => {
    const prompt = events.find((event) => event.kind === "prompt" && event.turn === turn);
    return prompt?.text?.split("\n").map((line) => line.trim()).find((line) => line !== "") ?? null;
  };

  const read: AgentRunView[] = [];
  for (const call of calls.values()) {
    if (parents.has(call.id) && calls.has(parents.get(call.id)!)) continue;
    const workflow = call.tool === "Workflow";
    const description = textOf(call.input.description);
    const prompt = textOf(call.input.prompt);
    let name: string;
    let task: string;
    if (workflow) {
      name = workflowName(call);
      task = /^Summary: (.*)$/m.exec(outputOf(call.launch))?.[1] ?? "";
    } else if (call.id.startsWith("agent:")) {
      name = call.title ?? "";
      task = description ?? prompt ?? "";
    } else {
      name = description ?? call.title ?? "";
      task = prompt ?? "";
    }
    if (name === "") name = "Agent";
    const latestAt = call.latest?.wallMs ?? 0;
    const background =
      (workflow && outputOf(call.launch).includes("Workflow launched in background.")) ||
      call.input.run_in_background === true ||
      (call.heardMs !== null && call.latest !== null && call.heardMs > latestAt);
    const status = textOf(call.latest?.data?.status);
    let state = "running";
    let endedMs: number | null = null;
    let result: string | null = null;
    const end = turnEnd(call.first.turn);
    if (call.latest && !(background && status === "completed" && call.latest === call.launch)) {
      state = status === "completed" ? "completed" : "failed";
      endedMs = call.latest.wallMs;
      result = outputOf(call.latest).trim() || null;
    } else if (end) {
      state = end.text === "cancelled" && !call.latest ? "cancelled" : "ended";
      endedMs = call.heardMs ?? (background ? null : end.wallMs);
    }
    if (workflow && background) result = null;
    read.push({
      kind: workflow ? "workflow" : "agent",
      name,
      task,
      state,
      startedMs: call.first.wallMs,
      endedMs,
      doing: call.doing,
      steps: call.steps,
      heardMs: Math.max(call.heardMs ?? 0, call.first.wallMs),
      model: textOf(call.input.model),
      agents: null,
      agentsDone: null,
      progressUnread: workflow && background && state === "running",
      call: call.id,
      event: call.first.id,
      turn: call.first.turn ?? null,
      turnPrompt: firstPrompt(call.first.turn),
      result,
    });
  }

  // The demo's own runs know their state better than the events do.
  const merged = read.map((run) => {
    const own = kept.find((candidate) => candidate.call === run.call);
    return own ? { ...own, event: run.event, turn: run.turn, turnPrompt: run.turnPrompt } : run;
  });
  for (const own of kept) if (!merged.some((run) => run.call === own.call)) merged.push({ ...own });
  return merged.sort((a, b) => Number(b.state === "running") - Number(a.state === "running") || b.startedMs - a.startedMs);
}
