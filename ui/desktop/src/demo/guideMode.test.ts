import { afterEach, describe, expect, it, vi } from "vitest";

import type { PageMessage } from "../backend/desktop";
import type { EventView, StreamSummary } from "../model/types";
import type { ArchitectureFile } from "./architecture/read";
import { demoSetup, type GuidePerson, type GuideSetup, type GuideStage } from "./choose";
import { createGuideBackend, NO_COMMITS } from "./guideMode";
import { CHART, DOCS, MAP, PLAN, STORY, STORY_BACK_MS, WAITING } from "./story";

type Guide = Record<string, (...values: any[]) => Promise<any>> & { subscribe(handler: (message: PageMessage) => void): () => void };
const NOW = Date.UTC(2026, 5, 10, 9, 0);
const setupOf = (more: Partial<GuideSetup> = {}): GuideSetup => ({ mode: "guide", person: "rowan", stage: "turn", signedOut: false, play: null, ...more });
const entry = (name: string) => ({ view: { name }, code: { name }, insides: { "cargo:silence": { inside: name } }, crap: { "": { crap: name } }, files: { "a.rs": { before: "old " + name, after: "new " + name } } });
const FILE: ArchitectureFile = {
  stream: { t1: entry("t1"), t2: entry("t2"), branch: entry("branch") },
  checkout: { first: entry("first"), branch: entry("branch head"), main: entry("main") },
  languages: [{ name: "Rust" }],
};
const guide = (more: Partial<GuideSetup> = {}, architecture = () => Promise.resolve(FILE)) =>
  createGuideBackend(setupOf(more), { now: NOW, architecture }) as unknown as Guide;
const kinds = (events: EventView[], turn: string) => events.filter((event) => event.turn === turn).map((event) => event.kind);

afterEach(() => vi.useRealTimers());

describe("the guide's address", () => {
  it.each<[string, Partial<GuideSetup> | null]>([
    ["?demo=guide", {}],
    ["?demo=guide&as=ellis&stage=queued&signedout=1&play=w1", { person: "ellis", stage: "queued", signedOut: true, play: "w1" }],
    ["?demo=guide&stage=nonsense&as=anyone", {}],
    ["?demo=guide&stage=&as=Ellis&signedout=yes", {}],
    ["?demo=guide&play=unknown", { play: "unknown" }],
    ["?demo=film&stage=review", null],
  ])("%s", (search, expected) => {
    expect(demoSetup(search)).toEqual(expected === null ? { mode: "plain" } : setupOf(expected));
  });
});

describe("the stages", () => {
  const cases: [GuideStage, string[], Record<string, string[]>][] = [
    ["start", [PLAN, WAITING, DOCS, CHART, MAP], { [PLAN]: ["p1", "p2"] }],
    ["turn", [PLAN, STORY, DOCS, CHART, MAP], { [STORY]: ["t1"] }],
    ["review", [PLAN, STORY, DOCS, CHART, MAP], { [STORY]: ["t1", "c1"] }],
    ["approved", [PLAN, STORY, DOCS, CHART, MAP], { [STORY]: ["t1", "c1", "f1", "t2"] }],
    ["landing", [PLAN, STORY, DOCS, CHART, MAP], { [STORY]: ["t1", "c1", "f1", "t2", "l1"] }],
    ["queued", [PLAN, STORY, DOCS, CHART, MAP], { [STORY]: ["t1", "c1", "f1", "t2"] }],
    ["landed", [PLAN, STORY, DOCS, CHART, MAP], { [STORY]: ["t1", "c1", "f1", "t2"] }],
  ];
  it.each(cases.flatMap(([stage, streams, turns]) => (["rowan", "ellis"] as GuidePerson[]).map((person) => [stage, person, streams, turns] as const)))(
    "%s as %s holds its streams and turns",
    async (stage, person, streams, turns) => {
      const backend = guide({ stage, person });
      const listed: StreamSummary[] = await backend.listStreams();
      expect(listed.map((stream) => stream.id).sort()).toEqual([...streams].sort());
      expect(listed.filter((stream) => stream.own).map((stream) => stream.id).sort()).toEqual(
        streams.filter((id) => (person === "rowan" ? ![CHART, MAP].includes(id) : id === MAP)).sort(),
      );
      for (const [id, want] of Object.entries(turns)) {
        const events: EventView[] = await backend.streamEvents(id);
        expect([...new Set(events.filter((event) => event.kind === "turn_start").map((event) => event.turn))]).toEqual(want);
      }
      const story = listed.find((stream) => stream.id === STORY);
      expect(story?.landed ?? false).toBe(stage === "landed");
      if (person === "ellis" && story) expect(story.review).toBe(stage === "turn" ? null : ["review"].includes(stage) ? "needs_you" : "approved");
      expect(await backend.isBusy(WAITING).catch(() => false)).toBe(stage === "start");
      expect(await backend.undoableTurn(STORY).catch(() => null)).toBe(stage === "turn" && person === "rowan" ? "t1" : null);
      expect((await backend.listComments(STORY).catch(() => [])).length).toBe(["start", "turn"].includes(stage) ? 0 : 3);
    },
  );

  it("shows the story signed out without an account or team streams", async () => {
    const backend = guide({ signedOut: true });
    expect(await backend.currentAccount()).toBeNull();
    expect(await backend.syncStatus()).toEqual({ state: "local" });
    expect(await backend.remoteStreams()).toEqual([]);
    const signedIn = guide({ person: "ellis" });
    expect(await signedIn.currentAccount()).toMatchObject({ handle: "ellis" });
    expect(await signedIn.syncStatus()).toMatchObject({ state: "online", streams: 5 });
  });
});

describe("the review status", () => {
  it.each<GuideStage>(["start", "turn"])("fails before review, at %s", async (stage) => {
    await expect(guide({ stage }).reviewStatus(STORY)).rejects.toThrow(NO_COMMITS);
  });

  it.each<[GuideStage, Record<string, string>, string[], string | null, boolean]>([
    ["review", { approvals: "waiting", changes: "pass", comments: "waiting", "check:build": "waiting", "check:e2e": "waiting" }, ["build pending", "e2e waiting"], null, false],
    ["approved", { approvals: "pass", changes: "pass", comments: "pass", "check:build": "pass", "check:e2e": "pass" }, ["build pass", "e2e pass"], null, true],
    ["queued", { approvals: "pass", changes: "pass", comments: "pass", "check:build": "pass", "check:e2e": "pass" }, ["build pass", "e2e pass", "queue: full build pending"], "building", true],
    ["landing", { approvals: "pass", changes: "pass", comments: "pass", "check:build": "pass", "check:e2e": "pass" }, ["build pass", "e2e pass"], null, true],
  ])("at %s", async (stage, gates, checks, queue, ready) => {
    const backend = guide({ stage });
    const status = await backend.reviewStatus(STORY);
    expect(Object.fromEntries(status.gates.map((gate: { id: string; state: string }) => [gate.id, gate.state]))).toEqual(gates);
    expect(status.checks.map((check: { name: string; state: string }) => check.name + " " + check.state)).toEqual(checks);
    expect(status.queue?.state ?? null).toBe(queue);
    expect(status.ready).toBe(ready);
    expect(status.landsByAgent).toBe(stage === "landing");
    expect(status.reviews.map((review: { by: string }) => review.by)).toEqual(stage === "review" ? [] : ["ellis"]);
    const plan = await backend.landPlan(STORY);
    expect(plan.ready).toBe(ready);
    expect(plan.blockers).toEqual(ready ? [] : ["1 approval", "Comments resolved", "Check: build", "Check: e2e"]);
    expect((await backend.queueListing(STORY)).entries.map((e: { stream: string; state: string }) => e.stream + " " + e.state)).toEqual([CHART + " green", STORY + " building"]);
  });

  it("arms the story's agent for its pending recheck, and keeps an intent to land", async () => {
    const backend = guide({ stage: "review" });
    expect(await backend.agentActivity(STORY)).toMatchObject({ state: "armed", detail: "Its agent looks at the check “build” again.", wakeMs: NOW + 600_000 });
    expect(await guide({ stage: "approved" }).agentActivity(STORY)).toMatchObject({ state: "idle" });
    expect(await guide({ stage: "review", person: "ellis" }).agentActivity(STORY)).toMatchObject({ state: "idle" });
    expect(await guide({ stage: "start" }).agentActivity(WAITING)).toMatchObject({ state: "working" });
    await backend.landWhenReady(STORY, true);
    expect((await backend.reviewStatus(STORY)).landIntent).toMatchObject({ state: "on", by: "rowan" });
  });
});

describe("playback", () => {
  const played = async (stage: GuideStage, play: string, prompt: string) => {
    vi.useFakeTimers({ now: NOW });
    const backend = guide({ stage, play });
    const messages: PageMessage[] = [];
    backend.subscribe((message) => messages.push(message));
    const before: EventView[] = await backend.streamEvents(STORY);
    await backend.promptAgent(STORY, prompt, []);
    const busy = await backend.isBusy(STORY);
    await vi.runAllTimersAsync();
    const after: EventView[] = await backend.streamEvents(STORY);
    return { backend, messages, before, after, busy };
  };

  it("plays n1 at the turn stage once, 22 hours after the story, with the typed prompt", async () => {
    const { backend, messages, before, after, busy } = await played("turn", "n1", "Also show since when");
    expect(kinds(before, "n1")).toEqual([]);
    expect(busy).toBe(true);
    expect(kinds(after, "n1")).toEqual(["turn_start", "prompt", "tool_call", "tool_result", "file_change", "agent_message", "turn_end", "annotation"]);
    expect(after.find((event) => event.kind === "prompt" && event.turn === "n1")?.text).toBe("Also show since when");
    expect(after.find((event) => event.turn === "t1")!.wallMs).toBeLessThan(NOW - STORY_BACK_MS);
    expect(messages.find((m) => m.type === "turn-finished")).toEqual({
      type: "turn-finished",
      outcome: { stream: STORY, turn: "n1", stopReason: "end_turn", error: null, changedFiles: 1, skipped: [] },
    });
    expect(messages.filter((m) => m.type === "agent-delta").map((m) => (m.delta as { text: string }).text).join("")).toContain("A silent gauge's row now says since when");
    expect(messages.at(-1)).toMatchObject({ type: "workspace-changed", state: { branch: "gauge-silence" } });
    expect((await backend.workspaceStatus("/w")).files.map((file: { path: string }) => file.path)).toEqual(["status/src/lib.rs"]);
    expect(await backend.isBusy(STORY)).toBe(false);

    await backend.promptAgent(STORY, "again", []);
    await vi.runAllTimersAsync();
    expect(await backend.streamEvents(STORY)).toEqual(after);
  });

  it("plays w1 at the landed stage with the Part's pacing", async () => {
    vi.useFakeTimers({ now: NOW });
    const backend = guide({ stage: "landed", play: "w1" });
    expect((await backend.workspaceStatus("/w")).files).toEqual([]);
    const seen: string[] = [];
    backend.subscribe((message) => message.type === "stream-changed" && seen.push(String(Date.now() - NOW)));
    await backend.promptAgent(STORY, "", []);
    await vi.runAllTimersAsync();
    const events: EventView[] = await backend.streamEvents(STORY);
    expect(kinds(events, "w1")).toEqual(["turn_start", "prompt", "thought", "agent_message", "turn_end", "annotation"]);
    expect(events.find((event) => event.kind === "prompt" && event.turn === "w1")?.text).toBe("Why does the warning wait 15 minutes before it shows?");
    const thoughtWords = events.find((event) => event.kind === "thought" && event.turn === "w1")!.text!.split(/(?<=\s)/).length;
    const messageWords = events.find((event) => event.kind === "agent_message" && event.turn === "w1")!.text!.split(/(?<=\s)/).length;
    // Started, then each event after its wait: 90, 90, the thought's words, the message's words, 300, 90.
    const ends = [90, 180, 180 + 22 * thoughtWords, 180 + 22 * thoughtWords + 40 * messageWords];
    ends.push(ends[3] + 300, ends[3] + 390);
    expect(seen).toEqual(["0", ...ends.map(String)]);
  });

  it.each<[GuideStage, string]>([
    ["turn", "unknown"],
    ["turn", "w1"],
    ["landed", "n1"],
  ])("at %s with play=%s answers as without it", async (stage, play) => {
    vi.useFakeTimers({ now: NOW });
    const plain = guide({ stage });
    const asked = guide({ stage, play });
    expect(await asked.streamEvents(STORY)).toEqual(await plain.streamEvents(STORY));
    expect(await asked.undoableTurn(STORY)).toEqual(await plain.undoableTurn(STORY));
    await asked.promptAgent(STORY, "hello", []);
    await vi.runAllTimersAsync();
    const events: EventView[] = await asked.streamEvents(STORY);
    expect(events.at(-2)).toMatchObject({ kind: "agent_message", text: "You said: hello" });
    expect(events.some((event) => event.turn === play)).toBe(false);
  });
});

describe("the packaged architecture", () => {
  it.each<[GuideStage, string | null, string, string]>([
    ["turn", "t1", "t1", "first"],
    ["review", "t2", "t2", "first"],
    ["review", null, "t1", "first"],
    ["approved", null, "branch", "branch head"],
    ["landed", null, "branch", "main"],
  ])("at %s the turn %s reads %s and the checkout %s", async (stage, turn, streamKey, checkoutKey) => {
    const backend = guide({ stage });
    expect(await backend.streamArchitecture(STORY, turn, null)).toEqual({ name: streamKey });
    expect(await backend.streamArchitectureCode(STORY, turn, null)).toEqual({ name: streamKey });
    expect(await backend.streamArchitectureInside(STORY, turn, null, "cargo:silence")).toEqual({ inside: streamKey });
    expect(await backend.streamArchitectureFile(STORY, turn, null, "a.rs", true)).toBe("old " + streamKey);
    expect(await backend.streamArchitectureCrap(STORY, turn, null)).toEqual({ crap: streamKey });
    expect(await backend.checkoutArchitecture("/w")).toEqual({ name: checkoutKey });
    expect(await backend.checkoutArchitectureFile("/w", "a.rs")).toBe("new " + checkoutKey);
    expect(await backend.checkoutArchitectureFile("/w", "none.rs")).toBeNull();
    expect(await backend.languages("/w")).toEqual([{ name: "Rust" }]);
  });

  it("gives a damaged file's error to the architecture alone", async () => {
    const backend = guide({ stage: "review" }, () => Promise.reject(new Error("the architecture file could not be read: it lacks stream.t2")));
    await expect(backend.streamArchitecture(STORY, null, null)).rejects.toThrow("the architecture file could not be read: it lacks stream.t2");
    await expect(backend.checkoutArchitecture("/w")).rejects.toThrow("it lacks stream.t2");
    expect((await backend.listStreams()).length).toBe(5);
    expect((await backend.reviewStatus(STORY)).ready).toBe(false);
  });
});
