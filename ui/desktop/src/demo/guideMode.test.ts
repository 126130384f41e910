import { afterEach, describe, expect, it, vi } from "vitest";

import type { PageMessage } from "../backend/desktop";
import type { EventView, StreamSummary } from "../model/types";
import { readFileSync } from "node:fs";

import { agentGroups } from "../stream/session/usage";
import { readArchitectureBytes, type ArchitectureFile } from "./architecture/read";
import { chooseBackend, demoSetup, type GuidePerson, type GuideSetup, type GuideStage } from "./choose";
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
  it("inside the window gives the desktop backend whatever it says", async () => {
    const chosen = await chooseBackend({
      inside: true,
      search: "?demo=guide&stage=landed&as=ellis&play=w1",
      desktop: async () => ({ kind: "desktop", subscribe: () => () => undefined }),
      demo: () => {
        throw new Error("the demo was built");
      },
    });
    expect(chosen.kind).toBe("desktop");
  });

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

describe("who sees the team's streams", () => {
  const ROWAN = "acc-rowan";
  const ELLIS = "acc-ellis";
  it.each<[GuideStage, GuidePerson, Record<string, [string, string[]]>]>([
    ["turn", "rowan", { [STORY]: ["invited", []], [PLAN]: ["invited", []], [DOCS]: ["team", []], [CHART]: ["invited", [ROWAN, ELLIS]], [MAP]: ["invited", [ROWAN]] }],
    ["review", "rowan", { [STORY]: ["invited", [ELLIS]], [PLAN]: ["invited", [ELLIS]] }],
    ["review", "ellis", { [STORY]: ["invited", [ELLIS]] }],
    ["landed", "rowan", { [STORY]: ["team", []], [DOCS]: ["team", []] }],
  ])("at %s as %s only the author and the invited see a stream until it lands", async (stage, person, expected) => {
    const rows: { id: string; visibility: string; members: string[] }[] = await guide({ stage, person }).remoteStreams();
    const seen = Object.fromEntries(rows.filter((row) => row.id in expected).map((row) => [row.id, [row.visibility, row.members]]));
    expect(seen).toEqual(expected);
  });
});

describe("the checkout's files", () => {
  it.each<[GuideStage, string]>([
    ["turn", "new first"],
    ["approved", "new branch head"],
    ["landed", "new main"],
  ])("at %s the editor reads the checkout's head, and saves over it only at the version it read", async (stage, text) => {
    const backend = guide({ stage });
    const disk = await backend.diskFile({ stream: STORY }, "a.rs");
    expect(disk).toMatchObject({ path: "a.rs", text });
    await expect(backend.diskFile({ stream: STORY }, "none.rs")).rejects.toThrow("none.rs: no such file");
    await expect(backend.saveEdits({ stream: STORY }, [{ path: "a.rs", version: "stale-1", text: "mine" }])).rejects.toMatchObject({
      message: "a.rs changed on disk since it was opened",
      kind: "changed_on_disk",
    });
    expect((await backend.diskFile({ stream: STORY }, "a.rs")).text).toBe(text);
    const [saved] = await backend.saveEdits({ stream: STORY }, [{ path: "a.rs", version: disk.version, text: "mine" }]);
    expect(await backend.diskFile({ stream: STORY }, "a.rs")).toEqual(saved);
    expect(await backend.usesOutside({ stream: STORY }, "mine", [])).toEqual([{ path: "a.rs", uses: 1 }]);
  });

  it("holds the texts the first turn left, so its diff opens in the editor as it is", async () => {
    const packed = readArchitectureBytes(new Uint8Array(readFileSync(process.cwd() + "/src/demo/architecture/guideArchitecture.json.gz")));
    const backend = guide({ stage: "turn" }, () => packed);
    const diff = await backend.streamDiff(STORY, "t1", null);
    for (const file of diff.files as { path: string; newBlob: string; oldBlob: string | null }[]) {
      expect((await backend.diskFile({ stream: STORY }, file.path)).text).toBe(await backend.fileText({ stream: STORY }, null, file.newBlob));
    }
    const changed = diff.files.find((file: { op: string }) => file.op === "modified");
    const range = await backend.fileChange({ stream: STORY }, null, changed.oldBlob, changed.newBlob, 0);
    expect(range?.[0]).toBeGreaterThanOrEqual(0);
    expect((await backend.fileBytes({ stream: STORY }, null, changed.newBlob, 0, 4)).bytes).toEqual(new TextEncoder().encode("//! "));
    await expect(backend.fileChange({ stream: STORY }, null, "old:x:1", changed.newBlob, 0)).rejects.toThrow("this version of the file is not in this checkout");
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

  it("plays w1 at the landed stage at its pace: a wait before each event and one per streamed word", async () => {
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

describe("the story's history, team streams, registry and why a line is as it is", () => {
  it("finds the story by the plan's sentence of 15 minutes, among the landed streams", async () => {
    const backend = guide({ stage: "landed", person: "ellis" });
    const page = await backend.history("/w", { text: "silent", cursor: 0 });
    expect(page.commits.map((one: { subject: string }) => one.subject)).toContain("Land: the status page warns when a tide gauge goes silent");
    expect(page.streams).toContainEqual(expect.objectContaining({ id: STORY, landed: true, snippet: expect.stringContaining("15 minutes") }));
    const landed = await backend.browseStreams("15 minutes", "landed", 0);
    expect(landed.found).toEqual([expect.objectContaining({ stream: STORY, kind: "agent_message" })]);
    expect(landed.streams[0]).toMatchObject({ id: STORY, ownerHandle: "rowan", landed: true, branch: "gauge-silence" });
    expect((await guide({ signedOut: true }).browseStreams("", "landed", 0)).streams).toEqual([]);
  });

  it("lists rowan's branch commits on the branch, and none once landed", async () => {
    expect((await guide({ stage: "approved" }).branchCommits("/w", null)).commits.map((one: { short: string }) => one.short)).toEqual(["8a41c07", "5c0ffee"]);
    expect((await guide({ stage: "landed" }).branchCommits("/w", null)).commits).toEqual([]);
    const packed = readArchitectureBytes(new Uint8Array(readFileSync(process.cwd() + "/src/demo/architecture/guideArchitecture.json.gz")));
    const approved = guide({ stage: "approved" }, () => packed);
    expect(await approved.gitLastCommit("/w")).toMatchObject({ sha: "5c0ffee1d2a3b4c5d6e7f8091a2b3c4d5e6f7081", files: [{ path: "silence/src/lib.rs", op: "M" }] });
    expect((await approved.gitCommitView("/w", "8a41c07")).files.map((file: { path: string; op: string }) => file.op + " " + file.path)).toEqual(["M poller/src/lib.rs", "A silence/src/lib.rs", "M status/src/lib.rs"]);
    expect(await approved.gitCommitView("/w", "0000000")).toBeNull();
  });

  it.each<[GuideStage, string, string | null, string | null]>([
    ["turn", "status/src/lib.rs", null, null],
    ["review", "status/src/lib.rs", "8a41c07", "Build the plan: a module silence that the poller calls, and a warning on the status page."],
    ["approved", "silence/src/lib.rs", "5c0ffee", "Make the number of missed readings a setting, three by default, as Ellis asked."],
  ])("at %s why a line of %s is as it is", async (stage, path, short, prompt) => {
    const why = await guide({ stage }).whyLine(STORY, path, 3, "x", null);
    expect(why?.commit.short ?? null).toBe(short);
    expect(why?.asked.prompt ?? null).toBe(prompt);
  });

  it.each<[GuideStage, string[], string[]]>([
    ["turn", ["t1"], []],
    ["review", ["t1"], ["8a41c07"]],
    ["approved", ["t1", "t2"], ["8a41c07", "5c0ffee"]],
  ])("at %s the steps are the turns %j and the commits %j", async (stage, turns, commits) => {
    const packed = readArchitectureBytes(new Uint8Array(readFileSync(process.cwd() + "/src/demo/architecture/guideArchitecture.json.gz")));
    const backend = guide({ stage }, () => packed);
    const steps = await backend.streamSteps(STORY);
    expect(steps.map((step: { turn: string }) => step.turn)).toEqual(turns);
    expect(steps[0].diff.files).toHaveLength(3);
    expect((await backend.streamCommits(STORY)).map((step: { key: string }) => step.key.slice(0, 7))).toEqual(commits);
  });

  it.each<[string, string[]]>([
    ["", ["harbour-ops", "backend"]],
    ["@harbour", ["harbour-ops"]],
    ["CODE", ["backend"]],
  ])("finds the groups %j", async (text, names) => {
    expect((await guide().findGroups(text)).map((group: { name: string }) => group.name)).toEqual(names);
  });

  it("offers a registry of eleven agents with their makers", async () => {
    const registry = await guide().agentRegistry();
    expect(registry.agents).toHaveLength(11);
    expect(registry.agents.every((one: { authors: string[]; description: string }) => one.authors.length === 1 && one.description.length > 0)).toBe(true);
  });

  it("gives each stream's session its agent among the choices the agent picker lists", async () => {
    const session = await guide().agentSession(STORY);
    expect(agentGroups(session.agents).flatMap((group) => group.agents.map((agent) => agent.id))).toContain(session.agentId);
  });
});

describe("the prepared reasons", () => {
  it.each<[string, string, { first: string; last: string }[][]]>([
    ["why:turn:t1:silence/src/lib.rs", "File: silence/src/lib.rs\n\nHunk 1:\n+1\ta\n+2\tb\n 3\tc\n+4\td\n-4\te\n-5\tf\n\nHunk 2:\n+9\tg", [[{ first: "+1", last: "+2" }, { first: "+4", last: "+4" }, { first: "-4", last: "-5" }], [{ first: "+9", last: "+9" }]]],
    ["why:turn:t1:poller/src/lib.rs", "File: poller/src/lib.rs\n\nHunk 1:\n 1\tkeep", [[]]],
  ])("answers %s by runs of consecutive lines and keeps the answer", async (key, question, groups) => {
    const backend = guide();
    const text: string = await backend.explainChange(STORY, key, question);
    const read = JSON.parse(text).hunks as { why: string; groups: { first: string; last: string; why: string }[] }[];
    expect(read.map((hunk) => hunk.groups.map(({ first, last }) => ({ first, last })))).toEqual(groups);
    expect(read[0].why).toMatch(key.includes("silence") ? /three in a row/ : /tells silence/);
    expect((await backend.streamEvents(STORY)).at(-1)).toMatchObject({ kind: "annotation", detail: key, text });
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

  it.each<[GuideStage, string | null, string[]]>([
    ["turn", "t1", ["poller/src/lib.rs modified", "silence/src/lib.rs added", "status/src/lib.rs modified"]],
    ["approved", "t2", ["silence/src/lib.rs modified"]],
    ["approved", null, ["poller/src/lib.rs modified", "silence/src/lib.rs added", "status/src/lib.rs modified"]],
    ["review", null, ["poller/src/lib.rs modified", "silence/src/lib.rs added", "status/src/lib.rs modified"]],
  ])("at %s the story's diff of %s holds the files its turns recorded, from the packaged texts", async (stage, turn, files) => {
    const packed = readArchitectureBytes(new Uint8Array(readFileSync(process.cwd() + "/src/demo/architecture/guideArchitecture.json.gz")));
    const backend = guide({ stage }, () => packed);
    const diff = await backend.streamDiff(STORY, turn, null);
    expect(diff.files.map((file: { path: string; op: string }) => file.path + " " + file.op)).toEqual(files);
    const added = diff.files.find((file: { path: string }) => file.path === "silence/src/lib.rs");
    expect(await backend.fileText({ stream: STORY }, null, added.newBlob)).toContain("pub struct Silence");
    expect((await backend.streamDiff(CHART, null, null)).files).toEqual([]);
  });

  it("gives a damaged file's error to the architecture alone", async () => {
    const backend = guide({ stage: "review" }, () => Promise.reject(new Error("the architecture file could not be read: it lacks stream.t2")));
    await expect(backend.streamArchitecture(STORY, null, null)).rejects.toThrow("the architecture file could not be read: it lacks stream.t2");
    await expect(backend.checkoutArchitecture("/w")).rejects.toThrow("it lacks stream.t2");
    expect((await backend.listStreams()).length).toBe(5);
    expect((await backend.reviewStatus(STORY)).ready).toBe(false);
  });
});
