import { readFileSync } from "node:fs";

import { afterEach, describe, expect, it, vi } from "vitest";

import type { PageMessage } from "../backend/desktop";
import { GROUP_NAME_TEXT, TeamAdmin } from "./admin";
import { readArchitectureBytes } from "./architecture/read";
import { BUSY_PARAGRAPH, mulberry32 } from "./busy";
import { demoSetup, type TeamSetup } from "./choose";
import { measured, newCounter } from "./ipc";
import { createTeamBackend, searchHistory } from "./team";
import { BIG, LANDED, OWN, REVIEW, SKETCH, STUCK, WORKBENCH } from "./teamSample";

type Demo = Record<string, (...values: any[]) => Promise<any>> & { subscribe(handler: (message: PageMessage) => void): () => void };
const workbench = () => readArchitectureBytes(new Uint8Array(readFileSync(process.cwd() + "/src/demo/architecture/workbenchArchitecture.json.gz")));
const team = (more: Partial<TeamSetup> = {}) =>
  createTeamBackend({ mode: "team", big: false, busy: null, open: null, measure: false, ...more }, { architecture: workbench }) as unknown as Demo;

afterEach(() => {
  vi.useRealTimers();
  delete window.quorvellIpc;
});

describe("the team mode's address", () => {
  it.each([
    ["?demo=team", { big: false, busy: null, open: null, measure: false }],
    ["?demo=team&size=big", { big: true, busy: null, open: null, measure: false }],
    ["?demo=team&size=large", { big: false, busy: null, open: null, measure: false }],
    ["?demo=team&busy=3&open=team-sketch", { big: false, busy: 3, open: "team-sketch", measure: true }],
    ["?demo=team&ipc=1", { big: false, busy: null, open: null, measure: true }],
    ["?demo=team&busy=0", { big: false, busy: null, open: null, measure: false }],
    ["?demo=team&busy=-1", { big: false, busy: null, open: null, measure: false }],
    ["?demo=team&busy=abc", { big: false, busy: null, open: null, measure: false }],
    ["?demo=team&busy=2.5&ipc=0", { big: false, busy: null, open: null, measure: false }],
  ])("%s gives team mode with %j", (search, setup) => {
    expect(demoSetup(search)).toEqual({ mode: "team", ...setup });
  });

  it.each(["?demo=film", "?demo=short", "?demo=Team", "?busy=3", ""])("%j gives plain mode", (search) => {
    expect(demoSetup(search)).toEqual({ mode: "plain" });
  });
});

describe("team mode's sample day", () => {
  it("lists rowan's five streams with what each waits for", async () => {
    const backend = team();
    const streams = await backend.listStreams();
    const byId = new Map(streams.map((s: any) => [s.id, s]));
    expect(streams.map((s: any) => s.id).sort()).toEqual([LANDED, OWN, REVIEW, SKETCH, STUCK].sort());
    expect(byId.get(REVIEW)).toMatchObject({ own: false, review: "needs_you", waits: [{ kind: "review", count: 1, detail: null }] });
    expect(byId.get(STUCK)).toMatchObject({ own: true, landWhenReady: true, waits: [{ kind: "landing", count: 1 }] });
    expect(byId.get(LANDED)).toMatchObject({ landed: true });
    expect(byId.get(SKETCH)).toMatchObject({ project: null, repo: null });
    expect(await backend.localUser()).toBe("rowan");
    expect(await backend.currentAccount()).toMatchObject({ handle: "rowan", admin: true });
    expect(await backend.syncStatus()).toMatchObject({ state: "online", streams: 5 });
    const projects = await backend.listProjects();
    expect(projects.map((p: any) => p.workspaces.length)).toEqual([3, 1]);
    expect(projects[0].workspaces.filter((w: any) => !w.exists)).toHaveLength(1);
  });

  it("names one target wherever the day shows it: the streams, the checkout, the review and the landing", async () => {
    const backend = team();
    const targets = new Set<string>();
    for (const stream of await backend.listStreams()) if (stream.target) targets.add(stream.target);
    targets.add((await backend.workspaceState(WORKBENCH)).target);
    targets.add((await backend.workspaceStatus(WORKBENCH)).target);
    targets.add((await backend.branchCommits(WORKBENCH)).target);
    for (const id of [OWN, STUCK]) {
      targets.add((await backend.reviewStatus(id)).head?.target ?? "none");
      targets.add((await backend.landPlan(id)).target);
    }
    expect([...targets]).toEqual(["origin/main"]);
    const status = await backend.workspaceStatus(WORKBENCH);
    expect(status.branches.filter((branch: any) => ["main", "master"].includes(branch.name)).map((branch: any) => branch.name)).toEqual(["main"]);
  });

  it("shows the own stream's three sub-agents, one of them failed, and the teammate's chat at its end", async () => {
    const backend = team();
    const runs = await backend.streamAgents(OWN);
    expect(runs.map((r: any) => r.state).sort()).toEqual(["completed", "completed", "failed"]);
    const events = await backend.streamEvents(OWN);
    expect(events.some((e: any) => e.kind === "prompt" && e.data?.steered && e.data?.nudge)).toBe(true);
    expect(events.at(-1)).toMatchObject({ kind: "chat", author: "ellis" });
  });

  it("gives the stream under review its diff with two submodules, its steps and the commits made of them", async () => {
    const backend = team();
    const diff = await backend.streamDiff(REVIEW, null, "branch");
    expect(diff.submodules.map((s: any) => s.path)).toEqual(["engine/physics", "engine/render"]);
    expect(diff.files.filter((f: any) => f.pointer)).toHaveLength(2);
    const steps = await backend.streamSteps(REVIEW);
    expect(steps.map((s: any) => [s.kind, s.undone])).toEqual([
      ["turn", false],
      ["turn", false],
      ["edit", false],
      ["turn", false],
      ["turn", true],
    ]);
    expect(steps[2].diff.files[0].source).toBe("human");
    const commits = await backend.streamCommits(REVIEW);
    expect(commits.map((c: any) => c.kind)).toEqual(["commit", "commit", "commit", "commit"]);
    expect(await backend.streamSteps(OWN)).toEqual([]);
    await expect(backend.streamSteps("nope")).rejects.toThrow("unknown stream nope");
  });

  it("adds the large data sets with size=big", async () => {
    const big = team({ big: true });
    const streams = await big.listStreams();
    expect(streams).toHaveLength(5 + 1 + 150);
    const events = await big.streamEvents(BIG);
    expect(events.filter((e: any) => e.kind === "turn_end")).toHaveLength(700);
    const turn = events.filter((e: any) => e.turn === "big-t7").map((e: any) => e.kind);
    expect(turn.filter((kind: string) => kind === "tool_call")).toHaveLength(3);
    expect(turn).toEqual(expect.arrayContaining(["thought", "file_change", "agent_message"]));
    expect(events.find((e: any) => e.turn === "big-t7" && e.kind === "agent_message").text).toMatch(/\| Check \|[\s\S]*```cpp/);
    const hours = (events.find((e: any) => e.turn === "big-t8" && e.kind === "turn_start").wallMs - events.find((e: any) => e.turn === "big-t7" && e.kind === "turn_start").wallMs) / 3_600_000;
    expect(hours).toBeCloseTo(1, 1);
    const status = await big.workspaceStatus("/w");
    const plain = await team().workspaceStatus("/w");
    expect(status.files.length - plain.files.length).toBe(2000);
    expect(status.branches.length - plain.branches.length).toBe(1500);
    expect((await big.history("/w", { limit: 10000 })).commits).toHaveLength(5000);
    expect((await team().history("/w", { limit: 10000 })).commits).toHaveLength(302);
    expect((await big.branchCommits("/w")).commits).toHaveLength(300);
  });
});

describe("team mode's architecture", () => {
  const changed = (view: any) => view.modules.filter((m: any) => m.change !== "same").map((m: any) => m.name);
  it.each([
    ["review-t1", ["geometry"]],
    ["review-t2", ["core"]],
    [null, ["core", "geometry"]],
  ])("the stream under review at %s changes %j, with a new cycle", async (turn, names) => {
    const view = await team().streamArchitecture(REVIEW, turn, null);
    expect(changed(view)).toEqual(names);
    expect(view.findings).toContainEqual(expect.objectContaining({ kind: "cycle", status: "new" }));
  });

  it("reads the checkout's workbench of seven modules, with CRAP scores and hot spots, and nothing for another stream", async () => {
    const backend = team();
    const view = await backend.checkoutArchitecture("/w");
    expect(view.modules).toHaveLength(7);
    expect((await backend.checkoutArchitectureCode("/w")).hotspots.length).toBeGreaterThan(0);
    expect(await backend.checkoutArchitectureCrap("/w", null)).not.toBeNull();
    expect(await backend.streamArchitecture(OWN, null, null)).toBeNull();
    await expect(backend.streamArchitecture("nope", null, null)).rejects.toThrow("unknown stream nope");
    await expect(backend.checkoutArchitectureInside("/w", "cmake:nothing#nothing")).rejects.toThrow("no module cmake:nothing#nothing here");
    expect((await backend.languages("/w")).map((l: any) => l.name)).toEqual(["C and C++", "Rust", "JavaScript and TypeScript", "Python"]);
  });

  it("generates 40 repositories of 15 modules, each with its tests, with size=big", async () => {
    const view = await team({ big: true }).checkoutArchitecture("/w");
    expect(view.repositories).toHaveLength(40);
    expect(view.modules.filter((m: any) => m.kind !== "test")).toHaveLength(600);
    expect(view.modules.filter((m: any) => m.kind === "test")).toHaveLength(600);
    const ids = new Set(view.modules.map((m: any) => m.id));
    expect(view.edges.every((e: any) => ids.has(e.from) && ids.has(e.to))).toBe(true);
    expect(view.summary.after).toEqual({ modules: 1200, edges: view.edges.length, cycles: 0 });
  });
});

describe("the simulated git operations", () => {
  it.each(["merge", "rebase", "cherry-pick", "revert"])("%s stops on three conflicted files until they are dealt with", async (kind) => {
    const backend = team();
    const change = { merge: { kind, branch: "origin/main" }, rebase: { kind, onto: "origin/main" }, "cherry-pick": { kind, commits: ["a"] }, revert: { kind, commit: "a" } }[kind];
    const done = await backend.gitChange("/w", change, null);
    expect(done.conflicts).toEqual(["src/scene/graph.cpp", "src/scene/graph.hpp", "src/scene/old_loader.cpp"]);
    const stopped = await backend.workspaceStatus("/w");
    expect(stopped.operation).toBe(kind);
    expect(stopped.operationInfo.kind).toBe(kind);
    expect(stopped.conflicts.map((c: any) => [c.state, c.conflicts, c.resolved])).toEqual([
      ["UU", 3, false],
      ["UU", 0, true],
      ["UD", 0, false],
    ]);
    expect(stopped.branch).toBe(kind === "rebase" ? null : "rowan/map-submodules-before-the-engine-bump");
    if (kind === "rebase") expect(stopped.operationInfo).toMatchObject({ step: 2, steps: 3 });
    expect((await backend.gitChange("/w", { kind: "take-side", path: "src/scene/old_loader.cpp", mine: true }, null)).conflicts).toHaveLength(2);
    await backend.gitChange("/w", { kind: "finish-conflicts" }, null);
    expect((await backend.workspaceStatus("/w")).operation).toBeNull();
  });

  it("ends an operation on continue or abort, and answers as plain mode does", async () => {
    const backend = team();
    for (const action of ["continue", "abort"]) {
      await backend.gitChange("/w", { kind: "merge", branch: "origin/main" }, null);
      await expect(backend.gitAction("/w", action)).resolves.toBe(action + ": not available without the desktop app");
      expect((await backend.workspaceStatus("/w")).operation).toBeNull();
    }
  });

  it("sets changes aside, newest stash first, and brings them back", async () => {
    const backend = team();
    const { stashes: before, files } = await backend.workspaceStatus("/w");
    await backend.gitChange("/w", { kind: "stash", paths: ["src/scene/graph.cpp", "third_party/fmt/include/fmt/core.h"] }, null);
    const some = await backend.workspaceStatus("/w");
    expect(some.files.map((f: any) => f.path)).toEqual(files.map((f: any) => f.path).filter((p: string) => p !== "src/scene/graph.cpp" && p !== "third_party/fmt"));
    await backend.gitChange("/w", { kind: "drop-stash", id: "stash@{0}" }, null);
    await backend.gitChange("/w", { kind: "stash", paths: null }, null);
    const after = await backend.workspaceStatus("/w");
    expect(after.files).toEqual([]);
    expect(after.stashes).toHaveLength(before.length + 1);
    expect(after.stashes[0].message).toMatch(/stashed in the demo/);
    await backend.gitChange("/w", { kind: "unstash", id: "stash@{0}", keep: true }, null);
    const kept = await backend.workspaceStatus("/w");
    expect([kept.stashes.length, kept.files.length]).toEqual([before.length + 1, files.length]);
    await backend.gitChange("/w", { kind: "unstash", id: "stash@{0}", keep: false }, null);
    await backend.gitChange("/w", { kind: "drop-stash", id: "stash@{0}" }, null);
    expect((await backend.workspaceStatus("/w")).stashes.map((s: any) => s.id)).toEqual(["stash@{0}"]);
    expect((await backend.gitChange("/w", { kind: "copy-to-branch", commit: "a", branch: "b", from: null }, null)).made).toMatch(/^[0-9a-f]{40}$/);
  });

  it("offers three commits of another branch, two of them conflicting", async () => {
    const other = await team().gitOtherBranch("/w", "ellis/lazy-scene-graph");
    expect(other.commits).toHaveLength(3);
    expect(other.commits.filter((c: any) => c.conflicts.length > 0)).toHaveLength(2);
  });
});

describe("the history search", () => {
  const commits = [
    { sha: "a1", short: "a1", subject: "Split the scene loader", author: "rowan", timeMs: 300, committedMs: 300, streams: [] },
    { sha: "b2", short: "b2", subject: "Read the header once", author: "ellis", timeMs: 200, committedMs: 200, streams: [{ id: "s", title: "Header" }] },
    { sha: "c3", short: "c3", subject: "Split the header", author: "ellis", timeMs: 100, committedMs: 100, streams: [] },
  ];
  const text = (id: string) => (id === "s" ? "the agent made the gauge quiet" : "");
  it.each([
    [{ text: "split" }, ["a1", "c3"], null],
    [{ text: "SPLIT header" }, ["c3"], null],
    [{ text: "gauge quiet" }, ["b2"], null],
    [{ text: "split", author: "ELL" }, ["c3"], null],
    [{ text: "", beforeMs: 250 }, ["b2", "c3"], null],
    [{ onlyStreams: true }, ["b2"], null],
    [{ limit: 1 }, ["a1"], 1],
    [{ cursor: 1, limit: 1 }, ["b2"], 2],
  ])("%j finds %j", (query, shas, next) => {
    const page = searchHistory(commits, text, query);
    expect(page.commits.map((c) => c.sha)).toEqual(shas);
    expect(page.next).toBe(next);
  });

  it("names the matching streams on the first page only", () => {
    expect(searchHistory(commits, text, { text: "gauge" }).streams).toEqual([{ id: "s", title: "Header" }]);
    expect(searchHistory(commits, text, { text: "gauge", cursor: 1 }).streams).toEqual([]);
  });
});

describe("team administration", () => {
  it.each([
    ["@Studio-Web", "studio-web"],
    ["qa", "qa"],
    ["9lives", "9lives"],
    ["a".repeat(40), "a".repeat(40)],
  ])("a group named %j is kept as %j", (name, kept) => {
    expect(new TeamAdmin().createGroup({ name }).name).toBe(kept);
  });

  it.each(["a", "-core", "a".repeat(41), "studio core", "studio_core", "@", "é-team"])("a group named %j is refused", (name) => {
    expect(() => new TeamAdmin().createGroup({ name })).toThrow(GROUP_NAME_TEXT);
  });

  it("refuses a name that is taken, also by a renamed group, and keeps groups by name", async () => {
    const backend = team();
    await expect(backend.createGroup({ name: "@Studio-Core" })).rejects.toThrow("there is a group @studio-core already");
    const made = await backend.createGroup({ name: "audio", description: "Sound", members: [] });
    await expect(backend.changeGroup(made.id, { name: "render-team" })).rejects.toThrow("there is a group @render-team already");
    expect((await backend.findGroups("")).map((g: any) => g.name)).toEqual(["audio", "render-team", "studio-core"]);
    expect((await backend.findGroups("@render reviewers")).map((g: any) => g.name)).toEqual(["render-team"]);
  });

  it("counts as away who was never seen or not for 90 days, unless deactivated", () => {
    const at = Date.UTC(2026, 11, 1);
    const admin = new TeamAdmin(() => at);
    const away = admin.members({ filter: "away", limit: 500 }).members.map((m) => m.account.handle);
    const people = new Map(admin.people.map((p) => [p.handle, p]));
    expect(away.length).toBeGreaterThan(0);
    for (const handle of away) {
      const p = people.get(handle)!;
      expect(p.disabled).toBe(false);
      expect(p.lastSeenMs === null || at - p.lastSeenMs > 90 * 86_400_000).toBe(true);
    }
    expect(away).not.toContain("quinn");
    const { counts, total } = admin.members({});
    expect(counts).toMatchObject({ all: 64, active: 63, deactivated: 1, admins: 2, away: away.length });
    expect(total).toBe(64);
  });

  it("finds people by every word, leaving out the deactivated", () => {
    const admin = new TeamAdmin();
    expect(admin.findPeople({ query: "ellis workbench" }).accounts.map((a) => a.handle)).toEqual(["ellis"]);
    expect(admin.findPeople({ query: "quinn" }).total).toBe(0);
    expect(admin.findPeople({ admins: true }).accounts.map((a) => a.handle)).toEqual(["rowan", "tamsin"]);
    expect(admin.findPeople({ ids: ["p-ellis", "p-quinn"] }).accounts.map((a) => a.handle)).toEqual(["ellis"]);
    expect(admin.findPeople({ offset: 60 }).accounts).toHaveLength(3);
  });

  it("deactivates members, whose devices then drop to none", () => {
    const admin = new TeamAdmin();
    expect(admin.deactivateMembers(["p-ellis", "p-quinn", "p-gen-01"])).toBe(2);
    expect(admin.people.find((p) => p.id === "p-ellis")).toMatchObject({ disabled: true, devices: 0 });
  });

  it("makes invitations for 7 days and reset links for one, with 24 hexadecimal digits", () => {
    const at = 1_000_000;
    const admin = new TeamAdmin(() => at);
    expect(admin.invites().map((link) => link.kind)).toEqual(["invite"]);
    const invite = admin.createInvite("A second animator");
    expect(invite.token).toMatch(/^[0-9a-f]{24}$/);
    expect(invite.invite).toMatchObject({ kind: "invite", note: "A second animator", expiresMs: at + 7 * 86_400_000 });
    expect(admin.resetLink("p-ellis").invite).toMatchObject({ kind: "reset", note: "Ellis Moreau", expiresMs: at + 86_400_000 });
    admin.withdrawInvite(invite.invite.id);
    expect(admin.invites().map((link) => link.kind)).toEqual(["invite", "reset"]);
  });

  it("turns the invite code off and makes a new one", () => {
    const admin = new TeamAdmin();
    expect(admin.inviteCode().code).toMatch(/^[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}$/);
    expect(admin.changeInviteCode("off")).toEqual({ code: null });
    expect(admin.inviteCode()).toEqual({ code: null });
    expect(admin.changeInviteCode("rotate").code).toMatch(/^[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}$/);
  });

  it("has two devices, one current, and tells how many others a new password signs out", () => {
    const admin = new TeamAdmin();
    expect(admin.myDevices().map((d) => d.current)).toEqual([true, false]);
    expect(admin.changePassword()).toBe(1);
    admin.signOutDevice("d-desk");
    expect(admin.changePassword()).toBe(0);
  });
});

describe("the busy agents", () => {
  it("draws the same numbers from the seed every time, each in [0, 1)", () => {
    const one = mulberry32(7);
    const two = mulberry32(7);
    const drawn = Array.from({ length: 1000 }, () => one());
    expect(drawn).toEqual(Array.from({ length: 1000 }, () => two()));
    expect(drawn.every((n) => n >= 0 && n < 1)).toBe(true);
    expect(new Set(drawn).size).toBe(1000);
    expect(mulberry32(8)()).not.toBe(drawn[0]);
  });

  it("works on three own streams that are neither landed nor hidden, the one named first", async () => {
    vi.useFakeTimers();
    const backend = team({ busy: 3, open: SKETCH });
    const heard: PageMessage[] = [];
    backend.subscribe((message) => heard.push(message));
    vi.advanceTimersByTime(50);
    expect(await backend.isBusy(SKETCH)).toBe(true);
    expect(await backend.isBusy(LANDED)).toBe(false);
    expect(await backend.isBusy(REVIEW)).toBe(false);
    const writes = () =>
      heard.filter((m) => m.type === "stream-changed").map((m) => (m as { stream: string }).stream);
    // The i-th stream writes first 100 × i ms after the start.
    const firstWrite = async (id: string) => (await backend.streamEvents(id)).find((e: any) => e.kind === "tool_call" && e.text.startsWith("Write "))?.wallMs;
    vi.advanceTimersByTime(300);
    const times = await Promise.all([SKETCH, OWN, STUCK].map(firstWrite));
    expect(times[0]).toBeLessThan(times[1]);
    expect(times[1]).toBeLessThan(times[2]);
    expect(writes().length).toBeGreaterThan(0);
    const activity = await backend.agentActivity(SKETCH);
    expect(activity).toMatchObject({ state: "tool", log: "/tmp/build.log" });
    expect(activity.detail).toMatch(/^Write src\/module\d+\/gauge_\d+\.rs$/);
    expect(activity.tail).toHaveLength(2);
    const deltas = heard.filter((m) => m.type === "agent-delta").map((m) => (m as any).delta);
    expect(deltas[0]).toMatchObject({ stream: SKETCH, block: 0, kind: "message", text: BUSY_PARAGRAPH.split(/(?<= )/).slice(0, 3).join("") });
  });

  it("ends each turn 12 to 15 s after it began with an empty notice, and begins the next at once", async () => {
    vi.useFakeTimers();
    const backend = team({ busy: 1, open: OWN });
    const heard: PageMessage[] = [];
    backend.subscribe((message) => heard.push(message));
    const start = Date.now();
    vi.advanceTimersByTime(31_000);
    const events = await backend.streamEvents(OWN);
    const starts = events.filter((e: any) => e.kind === "turn_start" && e.turn.startsWith("busy-"));
    const ends = events.filter((e: any) => e.kind === "turn_end" && e.turn.startsWith("busy-"));
    expect(ends.length).toBeGreaterThanOrEqual(2);
    for (const [at, end] of ends.entries()) {
      const length = end.wallMs - starts[at].wallMs;
      expect(length).toBeGreaterThanOrEqual(12_000);
      expect(length).toBeLessThanOrEqual(15_050);
      expect(starts[at + 1].wallMs).toBe(end.wallMs);
    }
    expect(starts[0].wallMs - start).toBeLessThanOrEqual(50);
    const notices = heard.filter((m) => m.type === "notices").flatMap((m) => (m as any).notices);
    expect(notices[0]).toEqual({ stream: OWN, kind: "agent", title: "Your agent finished", body: "" });
    expect(heard.find((m) => m.type === "turn-finished")).toMatchObject({ outcome: { stream: OWN, changedFiles: 3, stopReason: "end_turn" } });
    // The checkout is told at most every 500 ms, and the session every 2 s.
    const checkouts = heard.filter((m) => m.type === "workspace-changed");
    expect(checkouts.length).toBeLessThanOrEqual(31_000 / 500 + 1);
    expect(checkouts.at(-1)).toMatchObject({ state: { stream: OWN, digest: expect.stringMatching(/^\d+$/) } });
    const sessions = heard.filter((m) => m.type === "session-changed").map((m) => (m as any).session.usage.contextUsed);
    expect(sessions.length).toBe(15);
    expect(sessions[0]).toBe(20_000);
    // At most 60 files written, and each once.
    const status = await backend.workspaceStatus("/w");
    const written = status.files.filter((f: any) => f.path.startsWith("src/module"));
    expect(written.length).toBeLessThanOrEqual(60);
    expect(new Set(written.map((f: any) => f.path)).size).toBe(written.length);
    const runs = await backend.streamAgents(OWN);
    expect(runs.filter((r: any) => r.call?.startsWith("agent:busy-") || r.call?.startsWith("workflow:busy-")).length).toBeLessThanOrEqual(12);
  });

  it("stops when its function is called", async () => {
    vi.useFakeTimers();
    const backend = team();
    const stop = await backend.busyAgents(1, OWN);
    vi.advanceTimersByTime(1000);
    stop();
    const count = (await backend.streamEvents(OWN)).length;
    vi.advanceTimersByTime(5000);
    expect((await backend.streamEvents(OWN)).length).toBe(count);
  });
});

describe("the measuring proxy", () => {
  it("counts what each answer would carry, and hands on a copy a task later", async () => {
    const answer = { streams: ["a", "b"] };
    const counter = newCounter();
    const backend = measured({ subscribe: () => () => undefined, list: () => Promise.resolve(answer), nothing: () => Promise.resolve(undefined), fail: () => Promise.reject(new Error("no")) }, counter);
    const got = await backend.list();
    expect(got).toEqual(answer);
    expect(got).not.toBe(answer);
    await backend.list();
    expect(await backend.nothing()).toBeUndefined();
    await expect(backend.fail()).rejects.toThrow("no");
    const length = JSON.stringify(answer).length;
    expect(counter).toEqual({ total: 2 * length, bytes: { list: 2 * length, nothing: 0 }, calls: { list: 2, nothing: 1 } });
  });

  it.each([
    ["?demo=team&ipc=1", true],
    ["?demo=team&busy=3", true],
    ["?demo=team&busy=0", false],
    ["?demo=team", false],
  ])("with %s the page global is there: %s", async (search, there) => {
    vi.useFakeTimers({ toFake: ["setInterval", "Date"] });
    const setup = demoSetup(search) as TeamSetup;
    const backend = createTeamBackend(setup) as unknown as Demo;
    await backend.listStreams();
    expect("quorvellIpc" in window).toBe(there);
    if (there) expect(window.quorvellIpc!.bytes.listStreams).toBeGreaterThan(1000);
  });
});
