import { makeActivity } from "../../testing/records";
import { describe, expect, it } from "vitest";

import type { ShownCall } from "./calls";
import {
  agentLine,
  armedText,
  callState,
  diffLines,
  elapsed,
  firstLine,
  oneLine,
  outputLines,
  planTitle,
  shortHash,
  threadState,
  toolsSummary,
  turnOutcome,
} from "./text";

describe("firstLine", () => {
  it.each([
    ["  Looking at the tests\nthen more", "Looking at the tests"],
    ["", "Thinking"],
    ["   \n", "Thinking"],
    ["x".repeat(95), "x".repeat(90) + "…"],
    ["😀".repeat(91), "😀".repeat(90) + "…"],
  ])("%j", (text, expected) => {
    expect(firstLine(text)).toBe(expected);
  });
});

describe("elapsed", () => {
  it.each([
    [-5000, "0s"],
    [59_999, "59s"],
    [60_000, "1m 00s"],
    [61_000, "1m 01s"],
    [3_599_000, "59m 59s"],
    [3_600_000, "1h 00m"],
    [7_265_000, "2h 01m"],
  ])("%i ms", (ms, expected) => {
    expect(elapsed(ms)).toBe(expected);
  });
});

describe("one-line code and short hash", () => {
  it.each([
    ["npm   test\n  --watch ", "npm test --watch"],
    ["x".repeat(130), "x".repeat(120) + "…"],
  ])("%j", (text, expected) => {
    expect(oneLine(text)).toBe(expected);
  });

  it("takes seven characters of a commit", () => {
    expect(shortHash("0123456789abcdef")).toBe("0123456");
  });
});

describe("agentLine", () => {
  it.each([
    ["/usr/bin/claude-code-acp", "resumed session · 1.2.3 · Plan mode", "claude-code · Plan mode"],
    ["gemini-agent-acp", "new session", "gemini"],
    ["codex-agent", null, "codex"],
    ["", "2.0.1-beta", "agent"],
    ["/opt/-acp", "Fast", "agent · Fast"],
  ])("%j with %j", (text, detail, expected) => {
    expect(agentLine({ text, detail })).toBe(expected);
  });
});

describe("planTitle", () => {
  it.each([
    ["## Plan: move the cache\n\n1. do", "Plan: move the cache"],
    ["**Refactor the loader**\nsteps", "Refactor the loader"],
    ["   ", "The agent's plan"],
    ["# " + "y".repeat(100), "y".repeat(90) + "…"],
  ])("%j", (plan, expected) => {
    expect(planTitle(plan)).toBe(expected);
  });
});

describe("threadState", () => {
  const reply = (agent: boolean) => ({ data: { agent } });
  it.each([
    ["resolved", { resolvedBy: "ann" }, [reply(true)], true, "resolved"],
    ["being answered", {}, [reply(true)], true, "the agent is answering"],
    ["answered by the agent", {}, [reply(false), reply(true)], false, "answered"],
    ["one reply", {}, [reply(false)], false, "1 reply"],
    ["two replies", {}, [reply(false), reply(false)], false, "2 replies"],
    ["no replies", {}, [], false, ""],
  ])("%s", (_, data, replies, answering, expected) => {
    expect(threadState({ data }, replies, answering)).toBe(expected);
  });
});

describe("turnOutcome", () => {
  const end = (data: Record<string, unknown>) => ({ turn: "t1", data });
  const files = ["M src/a.ts", "A src/b.ts", "M src/c.ts", "D src/d.ts", "M src/e.ts"];
  it.each([
    ["a cancelled turn", end({ stopReason: "cancelled" }), [], new Map(), ["Stopped", "fail", "cancelled"]],
    ["an error", end({ error: "agent exited", stopReason: "end_turn" }), files, new Map(), ["Stopped", "fail", "agent exited"]],
    ["changes", end({ stopReason: "end_turn" }), files, new Map(), ["Changed", "ring", "src/a.ts, src/b.ts, src/c.ts and 2 more"]],
    ["few changes", end({}), files.slice(0, 2), new Map(), ["Changed", "ring", "src/a.ts, src/b.ts"]],
    ["written changes", end({}), files, new Map([["changes:t1", "Moved the cache"]]), ["Changed", "ring", "Moved the cache"]],
    ["nothing", end({ stopReason: "end_turn" }), [], new Map(), ["Done", "quiet", "No file changes"]],
  ])("%s", (_, event, changed, annotations, expected) => {
    const outcome = turnOutcome(event, changed, annotations);
    expect([outcome.label, outcome.mark, outcome.text]).toEqual(expected);
  });
});

const shownCall = (callId: string, more: Partial<ShownCall> = {}): ShownCall => ({
  callId,
  title: "",
  kind: null,
  input: null,
  status: "completed",
  output: null,
  truncated: false,
  diffs: [],
  permission: null,
  withheld: false,
  toolName: null,
  parentCall: null,
  startedMs: 0,
  dropped: false,
  standIn: false,
  ...more,
});

describe("toolsSummary", () => {
  const run = (calls: ShownCall[], formerFirst: string | null = null) => ({ turn: "t1", first: "e1", formerFirst, call: calls[0]?.callId ?? "", calls });

  it.each([
    [
      "kinds in order of first appearance",
      [shownCall("a", { kind: "read" }), shownCall("b", { kind: "execute" }), shownCall("c", { kind: "read" }), shownCall("d", { kind: "think" })],
      "Read 2 files, ran 1 command, thought it through",
    ],
    ["unknown kinds", [shownCall("a", { kind: "other" }), shownCall("b")], "Used 2 tools"],
    ["failures", [shownCall("a", { kind: "execute", status: "failed" }), shownCall("b", { kind: "execute" })], "Ran 2 commands · 1 failed"],
    [
      "subagents, without their own steps",
      [
        shownCall("s1", { toolName: "Task", status: null }),
        shownCall("s2", { toolName: "Agent" }),
        shownCall("x", { kind: "search", parentCall: "s1" }),
        shownCall("y", { kind: "fetch" }),
      ],
      "Ran 2 subagents (1 running), fetched 1 page",
    ],
  ])("%s", (_, calls, expected) => {
    expect(toolsSummary(run(calls), new Map())).toBe(expected);
  });

  it.each([
    ["its first event", "tools:t1:@e1"],
    ["the first event of its former run", "tools:t1:@e0"],
    ["its first call", "tools:t1:a"],
  ])("takes the written summary kept under %s", (_, key) => {
    expect(toolsSummary(run([shownCall("a")], "e0"), new Map([[key, "Checked the build"]]))).toBe("Checked the build");
  });
});

describe("callState", () => {
  it.each([
    ["failed", true, "failed"],
    ["completed", false, "done"],
    [null, true, "running"],
    [null, false, "stopped"],
  ] as const)("status %j while the turn is open: %j", (status, open, expected) => {
    expect(callState({ status }, open)).toBe(expected);
  });
});

describe("diffLines", () => {
  const lines = (count: number) => Array.from({ length: count }, (_, at) => `line ${at}`).join("\n") + "\n";

  it("cuts a 500-line new file at 400 lines and counts the rest", () => {
    const diff = diffLines(null, lines(500));
    expect([diff.isNew, diff.removed.length, diff.added.length, diff.more, diff.added[399]]).toEqual([true, 0, 400, 100, "line 399"]);
  });

  it("ignores one trailing line break of either text", () => {
    expect(diffLines("a\nb\n", "a\nc\n\n")).toEqual({ isNew: false, removed: ["a", "b"], added: ["a", "c", ""], more: 0 });
    expect(diffLines("", "")).toEqual({ isNew: false, removed: [], added: [], more: 0 });
  });
});

describe("outputLines", () => {
  it("keeps the first 12 of 13 lines", () => {
    const output = outputLines(Array.from({ length: 13 }, (_, at) => `${at}`).join("\n") + "\n");
    expect([output.lines.length, output.all.length, output.lines[11]]).toEqual([12, 13, "11"]);
  });
});

describe("armedText", () => {
  const activity = (state: "background" | "armed", detail: string | null, more = {}) => makeActivity({ state, detail, ...more });
  it.each([
    ["a command", activity("background", "npm run dev"), "Carries on by itself when npm run dev finishes."],
    ["a command without a line", activity("background", null), "Carries on by itself when a command finishes."],
    ["subagents", activity("background", "2 agents working", { agents: [{ state: "running" }] }), "Works on in the background: 2 agents working."],
    ["a check without a time", activity("armed", "Its agent looks at the check “ci” again."), "Carries on by itself. Its agent looks at the check “ci” again."],
    ["a check at a time", activity("armed", null, { wakeMs: new Date(2024, 4, 6, 9, 5).getTime() }), "Carries on by itself at 09:05."],
  ])("%s", (_, view, expected) => {
    expect(armedText(view)).toBe(expected);
  });
});
