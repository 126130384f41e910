import { describe, expect, it } from "vitest";

import {
  detourByline,
  detourByTurn,
  detoursOf,
  foldableTurns,
  isTailDetour,
  lastFinishedTurn,
  wakeRuns,
  type StreamEvent,
} from "./turns";

let next = 0;
const ev = (kind: string, turn: string | null, data: Record<string, unknown> = {}, more: Partial<StreamEvent> = {}): StreamEvent => ({
  id: `e${next++}`,
  kind,
  turn,
  wallMs: next * 10,
  data,
  ...more,
});

// A whole turn: start, prompt, whatever happened in it, and a clean end.
const turn = (id: string, prompt: Record<string, unknown> = {}, inside: StreamEvent[] = [], end: Record<string, unknown> = {}) => [
  ev("turn_start", id),
  ev("prompt", id, prompt, { text: `ask ${id}` }),
  ...inside,
  ev("turn_end", id, end),
];
const fold = (detourId: string, turns: string[], more: Record<string, unknown> = {}, detail = "lesson") =>
  ev("detour", null, { detourId, op: "fold", turns, by: "agent", ...more }, { detail });
const gate = (turnId: string, verdict: string, check = "tests", head = "0123456789abcdef") => ev("gate_result", turnId, { check, head, verdict });
const woken = (from: string | null, by = "make test") => (from ? { wokenBy: by, wokenFrom: from } : { wokenBy: by });
const said = (id: string, text: string) => ev("agent_message", id, {}, { text });

describe("detoursOf", () => {
  it.each([
    ["a fold", [fold("d1", ["a", "b"])], [["d1", ["a", "b"]]]],
    ["a fold undone by another operation", [fold("d1", ["a"]), ev("detour", null, { detourId: "d1", op: "unfold" })], []],
    ["an empty fold that still clears the earlier one", [fold("d1", ["a"]), fold("d1", [])], []],
    ["a refold of the same detour", [fold("d1", ["a"]), fold("d1", ["a", "b"])], [["d1", ["a", "b"]]]],
  ])("%s", (_, detourEvents, expected) => {
    const events = [...turn("a"), ...turn("b"), ...detourEvents];
    expect(detoursOf(events).map((d) => [d.id, d.turns])).toEqual(expected);
  });

  it("keeps the fold's line and author, and marks the first redo", () => {
    const events = [...turn("a"), fold("d1", ["a"], { by: "ann" }, "no network here"), ...turn("r1", { redoOf: "d1" }), ...turn("r2", { redoOf: "d1" })];
    expect(detoursOf(events)).toEqual([{ id: "d1", turns: ["a"], lesson: "no network here", by: "ann", check: false, redoneBy: "r1" }]);
  });

  it.each([
    [
      "a fail and a pending look before a pass",
      [...turn("A", {}, [gate("A", "fail")]), ...turn("B", {}, [gate("B", "pending")]), ...turn("C", {}, [gate("C", "pass")])],
      [["A", "B"], "tests looked 2 more times at 0123456789 (1 pending, 1 failed) before it passed."],
    ],
    [
      "one earlier look without a verdict count before a fail",
      [...turn("A", {}, [gate("A", "pass", "lint")]), ...turn("B", {}, [gate("B", "fail", "lint")])],
      [["A"], "lint looked 1 more time at 0123456789 before it failed."],
    ],
    ["a group that ends pending", [...turn("A", {}, [gate("A", "fail")]), ...turn("B", {}, [gate("B", "pending")])], null],
    ["looks all in the deciding turn", [...turn("A", {}, [gate("A", "fail"), gate("A", "pass")])], null],
    ["a different head", [...turn("A", {}, [gate("A", "fail", "tests", "aaa")]), ...turn("B", {}, [gate("B", "pass", "tests", "bbb")])], null],
    [
      "looks inside a folded detour",
      [...turn("A", {}, [gate("A", "fail")]), ...turn("B", {}, [gate("B", "fail")]), ...turn("C", {}, [gate("C", "pass")]), fold("d1", ["A"])],
      [["B"], "tests looked 1 more time at 0123456789 (1 failed) before it passed."],
    ],
  ])("check detour from %s", (_, events, expected) => {
    const checks = detoursOf(events).filter((d) => d.check);
    if (expected === null) return expect(checks).toEqual([]);
    expect(checks.map((d) => [d.turns, d.lesson])).toEqual([expected]);
    expect(checks[0]).toMatchObject({ id: expect.stringMatching(/^check:(tests|lint):0123456789abcdef$/), by: "quorvell", redoneBy: null });
  });

  it("orders detours by where their earliest turn started, unstarted last", () => {
    const events = [...turn("a"), ...turn("b"), ...turn("c"), fold("late", ["c"]), fold("ghost", ["x"]), fold("early", ["b", "a"])];
    expect(detoursOf(events).map((d) => d.id)).toEqual(["early", "late", "ghost"]);
  });
});

describe("last finished turn and tail detours", () => {
  it.each([
    ["no turns", [], null],
    ["the last end", [...turn("a"), ...turn("b")], "b"],
    ["skipping an undone end", [...turn("a"), ev("turn_start", "b"), ev("turn_end", "b", {}, { reverted: true })], "a"],
  ])("%s", (_, events, expected) => {
    expect(lastFinishedTurn(events as StreamEvent[])).toBe(expected);
  });

  it("a detour is the tail when it ends at the last finished turn", () => {
    const events = [...turn("a"), ...turn("b")];
    const [tail, middle] = [fold("t", ["a", "b"]), fold("m", ["a"])].map((e) => detoursOf([...events, e])[0]);
    expect([isTailDetour(events, tail), isTailDetour(events, middle)]).toEqual([true, false]);
    expect(detourByTurn([tail]).get("b")).toBe(tail);
  });
});

describe("detourByline", () => {
  it.each([
    ["agent", "folded by the agent"],
    ["quorvell", "folded by Quorvell"],
    ["ann", "folded by ann"],
  ])("%s", (by, line) => expect(detourByline({ by })).toBe(line));
});

describe("wakeRuns", () => {
  const always = () => true;

  it("gathers a quiet wake under its root and a busy one in view", () => {
    const events = [
      ...turn("T"),
      ...turn("w1", woken("T", "make test\n\nnpm run build"), [said("w1", "still green")]),
      ...turn("w2", woken("T", "make test"), [ev("file_change", "w2")]),
    ];
    const { runs, quiet } = wakeRuns(events, always);
    expect(runs.get("T")).toEqual({ turn: "T", woke: ["w1", "w2"], quiet: ["w1"], commands: ["make test", "npm run build"], outcome: null });
    expect([...quiet]).toEqual([["w1", "T"]]);
  });

  it("takes the last quiet turn's words as the outcome, keeping older words over silence", () => {
    const events = [...turn("T"), ...turn("w1", woken("T"), [said("w1", "done")]), ...turn("w2", woken("T"))];
    expect(wakeRuns(events, always).runs.get("T")?.outcome).toBe("done");
  });

  it.each([
    ["names a folded turn", woken("w1"), "T"],
    ["names no known turn, so the last visible turn owns it", woken("nowhere"), "T"],
    ["names nothing, after a quiet wake", woken(null), "T"],
  ])("a wake that %s attaches to %s", (_, data, root) => {
    const events = [...turn("T"), ...turn("w1", woken("T")), ...turn("w3", data)];
    const { runs, quiet } = wakeRuns(events, always);
    expect(runs.get(root)?.woke).toEqual(["w1", "w3"]);
    expect(quiet.get("w3")).toBe(root);
  });

  it.each([
    ["a failed end", { error: "agent crashed" }, []],
    ["a cancelled end", { stopReason: "cancelled" }, []],
    ["an agent question", {}, [ev("agent_question", "w1")]],
    ["a gate result", {}, [gate("w1", "pass")]],
  ])("a wake with %s is not quiet", (_, end, inside) => {
    const events = [...turn("T"), ...turn("w1", woken("T"), inside as StreamEvent[], end)];
    expect(wakeRuns(events, always).runs.get("T")?.quiet).toEqual([]);
  });

  it("a turn the author also asked in is not quiet", () => {
    const events = [...turn("T"), ...turn("w1", woken("T")), ev("prompt", "w1", {}, { text: "and also" })];
    expect(wakeRuns(events, always).runs.get("T")?.quiet).toEqual([]);
  });

  it("leaves wakes alone when the root may not own a run", () => {
    const events = [...turn("T"), ...turn("w1", woken("T")), ...turn("w2", woken(null))];
    const { runs, quiet } = wakeRuns(events, (t) => t !== "T");
    // w1 stays visible, so the next wake attaches to it.
    expect([...runs.keys()]).toEqual(["w1"]);
    expect(quiet.get("w2")).toBe("w1");
  });

  it("skips undone prompts", () => {
    const events = [...turn("T"), ev("prompt", "w1", woken("T"), { reverted: true })];
    expect(wakeRuns(events, always).runs.size).toBe(0);
  });
});

describe("foldableTurns", () => {
  const stream = () => [
    ...turn("a"),
    ...turn("b", {}, [], { stopReason: "cancelled" }),
    ...turn("chk", { check: true }),
    ...turn("c", {}, [], { error: "rate limited" }),
  ];

  it("lists turns from the chosen one, skipping check turns", () => {
    const events = stream();
    const { turns, tail } = foldableTurns(events, "b");
    expect(turns.map((t) => [t.id, t.prompt, t.stopped])).toEqual([
      ["b", "ask b", "cancelled"],
      ["c", "ask c", "rate limited"],
    ]);
    expect(turns[0].atMs).toBe(events.find((e) => e.kind === "turn_start" && e.turn === "b")!.wallMs);
    expect(tail).toBe(true);
  });

  it.each([
    ["a running turn", [...turn("a"), ev("turn_start", "b"), ev("prompt", "b", {}, { text: "go" })], "a", ["a"], true],
    ["a folded turn", [...turn("a"), ...turn("b"), ...turn("c"), fold("d", ["b"])], "a", ["a"], false],
    ["a folded turn from the start", [...turn("a"), ...turn("b"), fold("d", ["a"])], "a", [], false],
    ["an undone turn", [...turn("a"), ev("turn_start", "b", {}, { reverted: true }), ...turn("c")], "a", ["a", "c"], true],
    ["an unknown turn", [...turn("a")], "zz", [], false],
  ])("stops or skips at %s", (_, events, from, ids, tail) => {
    const result = foldableTurns(events as StreamEvent[], from);
    expect([result.turns.map((t) => t.id), result.tail]).toEqual([ids, tail]);
  });

  it("reads the first prompt that the program did not send", () => {
    const events = [ev("turn_start", "a"), ev("prompt", "a", { nudged: true }, { text: "nudge" }), ev("prompt", "a", {}, { text: "real" }), ev("turn_end", "a")];
    expect(foldableTurns(events, "a").turns[0].prompt).toBe("real");
  });
});
