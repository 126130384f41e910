import { describe, expect, it } from "vitest";

import type { EventView } from "../model/types";
import type { AgentRunView } from "../stream/agents";
import { runsFrom } from "./runs";

let seq = 0;
const at = (kind: string, wallMs: number, turn: string, data: Record<string, unknown> | null = null, text: string | null = null): EventView =>
  ({ id: "e" + ++seq, kind, turn, wallMs, text, data, author: "you", device: "browser", seq, detail: null, block: null, context: null, reverted: false, withheld: false, dropped: false }) as EventView;
const call = (wallMs: number, callId: string, toolName: string, input: unknown, extra: Record<string, unknown> = {}) =>
  at("tool_call", wallMs, "t", { callId, toolName, input, ...extra });
const result = (wallMs: number, callId: string, status: string, output: string) => at("tool_result", wallMs, "t", { callId, status, output });
const prompt = at("prompt", 1, "t", null, "\n  Survey the gauges\nmore");
const end = (text: string) => at("turn_end", 90, "t", null, text);

describe("agent runs read from events", () => {
  it.each<[string, EventView[], Partial<AgentRunView>]>([
    ["a finished agent", [prompt, call(5, "c1", "Task", { description: "Look", prompt: "Find it" }), result(9, "c1", "completed", " found \n")], { kind: "agent", name: "Look", task: "Find it", state: "completed", endedMs: 9, result: "found", turnPrompt: "Survey the gauges" }],
    ["a failed agent", [call(5, "c1", "Agent", '{"description":"Look"}'), result(9, "c1", "failed", "")], { name: "Look", state: "failed", result: null }],
    ["an agent: call named by its title", [call(5, "agent:t", "Agent", { description: "the task" }, { title: "Explore" })], { name: "Explore", task: "the task", state: "running" }],
    ["unreadable input", [call(5, "c1", "Agent", "{not json")], { name: "Agent", task: "" }],
    ["a run whose turn was cancelled", [call(5, "c1", "Agent", {}), end("cancelled")], { state: "cancelled", endedMs: 90 }],
    ["a run whose turn ended", [call(5, "c1", "Agent", {}), end("end_turn")], { state: "ended", endedMs: 90 }],
    [
      "a workflow launched in the background",
      [call(5, "w1", "Workflow", { script: 'export const meta = { name: "harbour-survey" };' }), result(6, "w1", "completed", "Workflow launched in background. Task ID: w1\nSummary: Survey it")],
      { kind: "workflow", name: "harbour-survey", task: "Survey it", state: "running", progressUnread: true, result: null },
    ],
    ["a workflow named by its script file", [call(5, "w1", "Workflow", {}), result(6, "w1", "failed", "Script file: /tmp/flows/dock-wf_12.js")], { name: "dock", state: "failed" }],
    [
      "a parent with a step",
      [call(5, "c1", "Agent", { description: "Lead" }), call(7, "c2", "Read", {}, { parentCall: "c1", title: "Read src/a.ts" })],
      { name: "Lead", steps: 1, doing: "Read src/a.ts", heardMs: 7 },
    ],
  ])("%s", (_what, events, expected) => {
    const runs = runsFrom(events);
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject(expected);
  });

  it("lets the demo's own runs replace those read, keeping where they were read from", () => {
    const events = [prompt, call(5, "c1", "Agent", {}), call(6, "c9", "Agent", {})];
    const kept = { ...runsFrom(events)[0], call: "c1", state: "completed", event: null, turnPrompt: null };
    const alone = { ...kept, call: "mine", startedMs: 1 };
    const runs = runsFrom(events, [kept, alone]);
    expect(runs.map((run) => run.call + ":" + run.state)).toEqual(["c9:running", "c1:completed", "mine:completed"]);
    expect(runs[1]).toMatchObject({ event: events[1].id, turnPrompt: "Survey the gauges" });
  });
});
