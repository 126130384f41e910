import { afterEach, describe, expect, it, vi } from "vitest";

import type { EventView } from "../model/types";
import { event } from "../stream/testEvents";
import { clockTime } from "../stream/transcript/text";
import { ASK_MS } from "./explain";
import { ExplainQueue, type ExplainEntry } from "./explainQueue";
import { diffView, fileDiff, planEntry } from "./fixtures";
import type { DiffView } from "./types";

const patch = (line: string) => `@@ -0,0 +1 @@\n+${line}\n`;

// A turn that writes each named file through one tool call.
function turnWriting(turn: string, paths: string[], more: EventView[] = []): EventView[] {
  return [
    event(`${turn}s`, "turn_start", turn, { wallMs: 1000 }),
    event(`${turn}p`, "prompt", turn, { wallMs: 1001, author: "ana", text: `write ${paths.join(" ")}` }),
    ...paths.flatMap((path, at) => [
      event(`${turn}c${at}`, "tool_call", turn, { data: { callId: `${turn}k${at}`, input: { file_path: `/repo/${path}`, content: `${path} text` } } }),
      event(`${turn}f${at}`, "file_change", turn, { text: `A ${path}`, detail: "agent" }),
    ]),
    ...more,
  ];
}

interface Ask {
  stream: string;
  key: string;
  question: string;
  answer(): void;
}

// A backend whose asks wait until the test answers them.
function scripted(events: Record<string, EventView[]>, diffs: Record<string, DiffView>) {
  const asks: Ask[] = [];
  let open = 0;
  let most = 0;
  const backend: ExplainEntry["backend"] = {
    streamEvents: vi.fn(async (stream: string) => {
      if (!events[stream]) throw new Error(`unknown stream ${stream}`);
      return events[stream];
    }),
    streamDiff: vi.fn(async (stream: string, turn: string | null) => diffs[`${stream}/${turn}`] ?? diffView([])),
    explainChange: vi.fn(
      (stream: string, key: string, question: string) =>
        new Promise<unknown>((resolve) => {
          most = Math.max(most, ++open);
          asks.push({ stream, key, question, answer: () => (open--, resolve("{}")) });
        }),
    ),
  };
  return { backend, asks, most: () => most };
}

// Lets the queue's awaits run.
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => vi.useRealTimers());

describe("the background explanations", () => {
  it("asks one file at a time, turns in the order they finished and files in diff order, under the turn's keys", async () => {
    const { backend, asks, most } = scripted(
      { s1: [...turnWriting("t1", ["b.txt", "a.txt"]), ...turnWriting("t2", ["c.txt"])] },
      {
        "s1/t1": diffView([fileDiff("b.txt", { patch: patch("b") }), fileDiff("a.txt", { patch: patch("a") })]),
        "s1/t2": diffView([fileDiff("c.txt", { patch: patch("c") })]),
      },
    );
    const answered = vi.fn();
    const queue = new ExplainQueue();
    queue.add({ backend, stream: "s1", turn: "t1", about: "Notes", answered });
    queue.add({ backend, stream: "s1", turn: "t2", about: "Notes", answered });
    const order: string[] = [];
    for (let i = 0; i < 3; i++) {
      await settle();
      expect(asks.length).toBe(i + 1);
      order.push(asks[i].key);
      asks[i].answer();
    }
    await settle();
    expect(order).toEqual(["why:turn:t1:b.txt", "why:turn:t1:a.txt", "why:turn:t2:c.txt"]);
    expect(most()).toBe(1);
    expect(answered).toHaveBeenCalledTimes(3);
    expect(queue.busy).toBe(false);
    expect(asks[0].question).toContain("The work this change is part of: Notes\nFile: b.txt\n\nHunk 1:\n+1\tb");
  });

  it.each([
    ["a binary file", fileDiff("x.png", { binary: true, patch: "" })],
    ["a submodule pointer", fileDiff("x.txt", { pointer: true, patch: patch("x") })],
    ["a patch without a hunk", fileDiff("x.txt", { patch: "Binary files differ\n" })],
    ["a file the turn did not edit", fileDiff("other.txt", { patch: patch("o") })],
  ])("leaves out %s", async (_, skipped) => {
    const { backend, asks } = scripted({ s1: turnWriting("t1", ["x.png", "x.txt", "a.txt"]) }, { "s1/t1": diffView([skipped, fileDiff("a.txt", { patch: patch("a") })]) });
    new ExplainQueue().add({ backend, stream: "s1", turn: "t1", about: null });
    await settle();
    expect(asks.map((ask) => ask.key)).toEqual(["why:turn:t1:a.txt"]);
  });

  it("gives each question the diff's facts and the earlier steps' sentences, and an empty plan when it cannot be read", async () => {
    const gauge = "@@ -0,0 +1,2 @@\n+int readGauge(int raw) {\n+int main() { return readGauge(1); }\n";
    const { backend, asks } = scripted({ s1: turnWriting("t1", ["gauge.cpp"]) }, { "s1/t1": diffView([fileDiff("gauge.cpp", { patch: gauge })]) });
    const queue = new ExplainQueue();
    queue.add({ backend, stream: "s1", turn: "t1", about: null, plan: async () => [planEntry("Next add a readGauge function that scales the raw gauge count.", { stream: "s0", turn: "t1" })] });
    await settle();
    expect(asks[0].question).toContain("Fact from the diff: New: readGauge, called from main.");
    expect(asks[0].question).toMatch(/\n- \(Plan gauges, answer, \d\d:\d\d\) Next add a readGauge function that scales the raw gauge count\.$/);
    asks[0].answer();
    queue.add({ backend, stream: "s1", turn: "t1", about: null, plan: async () => Promise.reject(new Error("gone")) });
    await settle();
    expect(asks[1].question).not.toContain("From earlier steps");
  });

  it("works a turn of 500 files one file at a time", async () => {
    const paths = Array.from({ length: 500 }, (_, at) => `notes/${at}.txt`);
    const { backend, asks, most } = scripted({ s1: turnWriting("t1", paths) }, { "s1/t1": diffView(paths.map((path) => fileDiff(path, { patch: patch(path) }))) });
    new ExplainQueue().add({ backend, stream: "s1", turn: "t1", about: null });
    for (let i = 0; i < 500; i++) {
      await settle();
      asks[i].answer();
    }
    await settle();
    expect(asks.map((ask) => ask.key)).toEqual(paths.map((path) => `why:turn:t1:${path}`));
    expect(most()).toBe(1);
  });

  it("never asks again for a file whose answer the stream already holds", async () => {
    const kept = event("n1", "annotation", null, { detail: "why:turn:t1:a.txt", text: "{}" });
    const { backend } = scripted({ s1: turnWriting("t1", ["a.txt"], [kept]) }, { "s1/t1": diffView([fileDiff("a.txt", { patch: patch("a") })]) });
    const queue = new ExplainQueue();
    queue.add({ backend, stream: "s1", turn: "t1", about: null });
    await settle();
    expect(backend.explainChange).not.toHaveBeenCalled();
    expect(queue.busy).toBe(false);
  });

  it("skips a stream that is gone and a failing ask, and goes on with the next", async () => {
    const { backend, asks } = scripted(
      { s2: turnWriting("t2", ["a.txt", "b.txt"]) },
      { "s2/t2": diffView([fileDiff("a.txt", { patch: patch("a") }), fileDiff("b.txt", { patch: patch("b") })]) },
    );
    vi.mocked(backend.explainChange!).mockRejectedValueOnce(new Error("the agent failed"));
    const queue = new ExplainQueue();
    queue.add({ backend, stream: "gone", turn: "t1", about: null });
    queue.add({ backend, stream: "s2", turn: "t2", about: null });
    await settle();
    expect(vi.mocked(backend.explainChange!).mock.calls.map((call) => call[1])).toEqual(["why:turn:t2:a.txt", "why:turn:t2:b.txt"]);
    expect(asks.map((ask) => ask.key)).toEqual(["why:turn:t2:b.txt"]);
  });

  it("gives up on an ask that never answers and asks the next file", async () => {
    vi.useFakeTimers();
    const { backend, asks } = scripted(
      { s1: turnWriting("t1", ["a.txt", "b.txt"]) },
      { "s1/t1": diffView([fileDiff("a.txt", { patch: patch("a") }), fileDiff("b.txt", { patch: patch("b") })]) },
    );
    new ExplainQueue().add({ backend, stream: "s1", turn: "t1", about: null });
    await settle();
    expect(asks.map((ask) => ask.key)).toEqual(["why:turn:t1:a.txt"]);
    await vi.advanceTimersByTimeAsync(ASK_MS - 1);
    expect(asks.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(asks.map((ask) => ask.key)).toEqual(["why:turn:t1:a.txt", "why:turn:t1:b.txt"]);
  });

  it("reads the chain's plan once a file is left to explain, without the turn's own words, and asks with none when it fails", async () => {
    const entry = (turn: string | null, own: boolean, text: string) =>
      ({ stream: own ? "s1" : "s0", title: own ? "Notes" : "Plan the notes", own, event: text, turn, kind: "answer", atMs: 0, text }) as const;
    const plan = vi.fn(async () => [
      entry("t0", false, "Keep readGauge in one file per day, named by the date."),
      entry("t1", true, "Wrote readGauge with the notes of today, as the plan says."),
      entry("t0", true, "Earlier in this stream: readGauge goes in a folder of its own."),
    ]);
    const gauge = "@@ -0,0 +1 @@\n+int readGauge(int raw) {\n";
    const { backend, asks } = scripted({ s1: turnWriting("t1", ["gauge.cpp"]) }, { "s1/t1": diffView([fileDiff("gauge.cpp", { patch: gauge })]) });
    const queue = new ExplainQueue();
    queue.add({ backend, stream: "s1", turn: "t1", about: null, plan });
    await settle();
    expect(plan).toHaveBeenCalledTimes(1);
    const question = asks[0].question;
    expect(question.slice(question.indexOf("From earlier steps"))).toBe(
      [
        "From earlier steps of this work (proposals and findings, not necessarily what was done):",
        `- (Plan the notes, answer, ${clockTime(0)}) Keep readGauge in one file per day, named by the date.`,
        `- (earlier in this stream, answer, ${clockTime(0)}) Earlier in this stream: readGauge goes in a folder of its own.`,
      ].join("\n"),
    );
    asks[0].answer();

    const failing = vi.fn(async () => Promise.reject(new Error("unknown stream s0")));
    const kept = event("n1", "annotation", null, { detail: "why:turn:t1:a.txt", text: "{}" });
    const again = scripted({ s1: turnWriting("t1", ["a.txt"], [kept]), s2: turnWriting("t2", ["b.txt"]) }, { "s2/t2": diffView([fileDiff("b.txt", { patch: patch("b") })]) });
    queue.add({ backend: again.backend, stream: "s1", turn: "t1", about: null, plan: failing });
    queue.add({ backend: again.backend, stream: "s2", turn: "t2", about: null, plan: failing });
    await settle();
    // Nothing left to explain reads no plan; a plan that fails leaves it out of the question.
    expect(failing).toHaveBeenCalledTimes(1);
    expect(again.asks.map((ask) => [ask.key, ask.question.includes("From earlier steps")])).toEqual([["why:turn:t2:b.txt", false]]);
  });

  it("asks nothing of a backend without explanations", () => {
    const { backend } = scripted({}, {});
    const queue = new ExplainQueue();
    queue.add({ backend: { ...backend, explainChange: undefined }, stream: "s1", turn: "t1", about: null });
    expect(queue.busy).toBe(false);
    expect(backend.streamEvents).not.toHaveBeenCalled();
  });
});
