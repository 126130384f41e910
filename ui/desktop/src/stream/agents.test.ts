import { describe, expect, it } from "vitest";
import type { AgentRunView } from "./agents";
import { run } from "./testRuns";
import { countPhrase, duration, footLine, groupLabel, groupRuns, menuLabel, modelShortName, stateSummary, timeText } from "./agents";

describe("agent run words", () => {
  it.each([
    [-5, "0s"],
    [42_000, "42s"],
    [59_999, "59s"],
    [185_000, "3m 05s"],
    [3_599_000, "59m 59s"],
    [7_620_000, "2h 07m"],
  ])("a duration of %i ms reads %s", (ms, text) => {
    expect(duration(ms)).toBe(text);
  });

  it.each([
    ["claude-opus-4-5-20251101", "Opus 4.5"],
    ["gpt-5", "Gpt 5"],
    ["claude-sonnet-4", "Sonnet 4"],
    ["fast", "Fast"],
  ])("the model %s is shown as %s", (model, short) => {
    expect(modelShortName(model)).toBe(short);
  });

  it.each([
    [[], "Agents"],
    [[run(), run()], "Agents · 2"],
    [[run({ state: "running" }), run()], "1 agent working"],
    [[run({ state: "running" }), run({ state: "running" }), run({ state: "running", kind: "workflow" })], "2 agents and 1 workflow working"],
    [[run({ state: "running", kind: "workflow" }), run({ state: "running", kind: "workflow" })], "2 workflows working"],
  ])("the menu of %j reads %s", (runs, label) => {
    expect(menuLabel(runs as AgentRunView[])).toBe(label);
  });

  it("counts states in the order they first appear", () => {
    expect(stateSummary([run({ state: "failed" }), run(), run({ state: "failed" }), run({ state: "cancelled" })])).toBe(
      "2 failed · 1 done · 1 stopped",
    );
    expect(countPhrase([run({ kind: "workflow" })])).toBe("1 workflow");
  });

  it.each([
    [run({ state: "running", endedMs: null }), 1_010_000, "10s"],
    [run(), 0, "done in 42s"],
    [run({ state: "failed" }), 0, "failed after 42s"],
    [run({ state: "cancelled", endedMs: null }), 0, "stopped"],
    [run({ state: "weird", endedMs: 1_001_000 }), 0, "weird after 1s"],
  ])("time text %#", (view, now, text) => {
    expect(timeText(view, now)).toBe(text);
  });

  it.each([
    ["59 s quiet", run({ state: "running", steps: 1, heardMs: 0 }), 59_000, "1 step"],
    ["60 s quiet", run({ state: "running", steps: 2, heardMs: 0 }), 60_000, "2 steps · last heard 1m 00s ago"],
    ["a workflow starting", run({ kind: "workflow", state: "running", agents: 0, heardMs: 0 }), 1000, "starting · 0 steps"],
    ["a workflow of 3", run({ kind: "workflow", agents: 3, agentsDone: null, steps: 7, model: "claude-opus-4-5" }), 0, "0 of 3 agents done · 7 steps · Opus 4.5"],
    ["a workflow without progress", run({ kind: "workflow", state: "running", heardMs: 0, startedMs: 0 }), 90_000, "0 steps"],
    ["unreadable progress", run({ kind: "workflow", state: "running", progressUnread: true, startedMs: 0 }), 45_000, "its progress cannot be read · launched 45s ago"],
  ])("foot line: %s", (_what, view, now, text) => {
    expect(footLine(view, now)).toBe(text);
  });

  it("groups runs of one turn in a row and labels the group", () => {
    const now = new Date(2026, 11, 18, 12, 0).getTime();
    const at = new Date(2026, 11, 18, 9, 5).getTime();
    const runs = [
      run({ turn: "t1", turnPrompt: "Read the gauges", startedMs: at + 60_000 }),
      run({ turn: "t1", startedMs: at }),
      run({ turn: "t2" }),
      run({ turn: null }),
      run({ turn: null }),
      run({ turn: "t1" }),
    ];
    const groups = groupRuns(runs);
    expect(groups.map((group) => group.length)).toEqual([2, 1, 2, 1]);
    expect(groupLabel(groups[0], now)).toMatch(/^09:05 · Read the gauges$/);
    expect(groupLabel([run({ turn: "t9", startedMs: at })], now)).toMatch(/ · A turn of the agent's own$/);
    expect(groupLabel([run({ startedMs: at })], now)).toBe("09:05");
  });
});
