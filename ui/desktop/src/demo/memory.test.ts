import { afterEach, describe, expect, it, vi } from "vitest";

import type { PageMessage } from "../backend/desktop";
import type { EventView } from "../model/types";
import { ownAgentId } from "./catalog";
import { chooseBackend, demoSetup } from "./choose";
import { changedRange, DemoFiles, versionOf } from "./files";
import { fnv1aHex } from "./hash";
import { createDemoBackend } from "./memory";
import { outlineKey, streamPage } from "./page";
import { titleFrom } from "./title";

type Demo = Record<string, (...values: any[]) => Promise<any>> & { subscribe(handler: (message: PageMessage) => void): () => void };
const demo = () => createDemoBackend({ pieceMs: 1 }) as unknown as Demo;

afterEach(() => vi.useRealTimers());

describe("the backend choice", () => {
  it.each([
    ["?demo=team", true, "desktop"],
    ["", true, "desktop"],
    ["", false, "memory"],
    ["?demo=film", false, "memory"],
    ["?demo=short", false, "memory"],
  ])("with %j and the window's interface %s the page runs on the %s backend", async (search, inside, kind) => {
    let built = 0;
    const chosen = await chooseBackend({
      inside,
      search,
      desktop: async () => ({ kind: "desktop", subscribe: () => () => undefined }),
      demo: () => (built++, createDemoBackend()),
    });
    expect(chosen.kind).toBe(kind);
    expect(built).toBe(kind === "memory" ? 1 : 0);
  });

  it("gives plain mode for any other value", () => {
    expect(demoSetup("?demo=film")).toEqual({ mode: "plain" });
  });
});

describe("refusals", () => {
  it.each([
    ["gitCommit", "committing needs the desktop app"],
    ["gitCommitRepos", "committing needs the desktop app"],
    ["gitPushRepos", "pushing needs the desktop app"],
    ["gitUpdateSubmodules", "updating submodules needs the desktop app"],
    ["gitRebase", "rebasing needs the desktop app"],
    ["rebaseStream", "rebasing needs the desktop app"],
    ["gitSquash", "squashing needs the desktop app"],
    ["gitAmend", "amending needs the desktop app"],
    ["startLanding", "landing needs the desktop app"],
    ["landStream", "landing needs the desktop app"],
    ["resolveConflicts", "resolving conflicts needs the desktop app"],
    ["runCheck", "checks run in the desktop app"],
    ["enqueueStream", "the merge queue needs a team server"],
    ["getProject", "cloning needs the desktop app"],
    ["useCheckout", "checkouts need the desktop app"],
    ["sendRequest", "sending requests needs the desktop app"],
    ["declineRequest", "declining requests needs the desktop app"],
    ["signUp", "accounts need the desktop app or the team server's web page"],
    ["signIn", "signing in needs the desktop app or the team server's web page"],
    ["setReviewers", "reviewers need a team server"],
    ["followStream", "following needs the desktop app"],
    ["members", "accounts need a team server"],
    ["createGroup", "accounts need a team server"],
    ["inviteCode", "accounts need a team server"],
    ["changePassword", "accounts need a team server"],
    ["myDevices", "accounts need a team server"],
    ["resetPassword", "accounts need a team server"],
  ])("%s refuses with %j", async (method, text) => {
    await expect(demo()[method]("s")).rejects.toThrow(text);
  });

  it("names the offer's file for a language pack and answers git actions", async () => {
    const backend = demo();
    await expect(backend.installLanguagePack({ file: "kotlin.tar.zst" })).rejects.toThrow("kotlin.tar.zst: no language packs are published yet");
    await expect(backend.gitAction("/w", "fetch")).resolves.toBe("fetch: not available without the desktop app");
  });

  it.each(["signInAgent", "gitCheck", "restart", "architectureProgress", "prefillArchitecture", "gitUndoAmend", "fileHunks", "clearNotices", "latestRelease", "updatedBy", "downloads", "appVersion", "relayPath", "whyLine", "streamSteps", "streamCommits", "gitLastCommit", "gitChange"])(
    "has no %s, so the page hides what needs it",
    (method) => {
      expect(method in demo()).toBe(false);
    },
  );

  it.each([
    ["an unknown stream", (b: Demo) => b.streamEvents("nope"), "unknown stream nope"],
    ["an empty chat", async (b: Demo) => b.postChat((await b.createStream("t", null)).id, "  "), "message is empty"],
    ["a nameless agent", (b: Demo) => b.addOwnAgent({ name: " ", program: "/bin/a" }), "an agent needs a name and a command"],
    ["a relative program", (b: Demo) => b.tryAgent(null, { name: "A", program: "bin/a" }), "bin/a does not start: not found"],
    ["a registry agent that runs nowhere", (b: Demo) => b.addAgent("nowhere"), "nowhere has nothing that runs on this computer"],
    ["undo with no finished turn", async (b: Demo) => b.undoTurn((await b.createStream("t", null)).id), "there is no finished turn to undo"],
    ["answers with nothing open", async (b: Demo) => b.answerQuestions((await b.createStream("t", null)).id, [{ id: "q1", answer: "x" }]), "there is no open question to answer"],
  ])("%s fails", async (_what, call, text) => {
    await expect(call(demo())).rejects.toThrow(text);
  });
});

describe("titles and agent ids", () => {
  const seventy = "Make the gauges" + " " + "x".repeat(44) + "y".repeat(10);
  it.each([
    ["   \n  ", "Untitled"],
    ["  Fix the dock \nmore", "Fix the dock"],
    ["a".repeat(60), "a".repeat(60)],
    // A blank 15 characters in: too early to cut at.
    [seventy, seventy.slice(0, 60) + "…"],
    ["word ".repeat(14), ("word ".repeat(12) + "word").slice(0, 59) + "…"],
  ])("%j is titled %j", (text, title) => {
    expect(titleFrom(text)).toBe(title);
  });

  it("cuts a 70-character line with a blank after 20 characters at 60", () => {
    const line = "a".repeat(20) + " " + "b".repeat(49);
    expect(line).toHaveLength(70);
    expect(titleFrom(line)).toBe(line.slice(0, 60) + "…");
  });

  it.each([
    ["Deep Thought!", "own-deep-thought-"],
    ["my_agent 2", "own-my-agent-2"],
  ])("an own agent named %j gets the id %j", async (name, id) => {
    expect(ownAgentId(name)).toBe(id);
    const choices = await demo().addOwnAgent({ id: null, name, program: "/usr/bin/agent", args: ["--acp"] });
    expect(choices.map((choice: { id: string }) => choice.id)).toEqual(["echo", "codex", id]);
  });
});

const event = (id: string, kind: string, turn: string | null = null): EventView =>
  ({ id, kind, turn, author: "you", device: "browser", seq: 0, wallMs: 1, text: null, detail: null, block: null, context: null, reverted: false, withheld: false, dropped: false, data: null }) as EventView;

describe("the stream page window", () => {
  const events = [
    event("a", "stream_meta"),
    event("b", "turn_start", "t1"),
    event("c", "prompt", "t1"),
    event("d", "agent_message", "t1"),
    event("e", "turn_end", "t1"),
    event("f", "turn_start", "t2"),
    event("g", "prompt", "t2"),
  ];

  it.each([
    ["the end, with room for all", {}, 0],
    ["the last two, a whole turn", { count: 2 }, 5],
    ["the last three, widened back to the turn they begin in", { count: 3 }, 1],
    ["a since that names no event", { since: "zz", count: 3 }, 1],
    ["a since", { since: "f", count: 2 }, 5],
    ["a turn", { turn: "t2", count: 2 }, 5],
    ["a since with two earlier, widened to its turn", { since: "f", earlier: 2, count: 2 }, 1],
    ["an early since, whose turn starts there", { since: "b", count: 2 }, 1],
  ])("%s", (_what, query, from) => {
    expect(streamPage(events, query).from).toBe(from);
  });

  it("keys the outline with FNV-1a and leaves it out once known", () => {
    expect(fnv1aHex("")).toBe("811c9dc5");
    expect(fnv1aHex("a")).toBe("e40c292c");
    const outline = events.slice(0, 5).filter((e) => e.kind !== "agent_message");
    expect(outlineKey(outline)).toBe(fnv1aHex("4a|false|false|b|false|false|t1c|false|false|t1e|false|false|t1"));
    const page = streamPage(events, { turn: "t2", count: 2 });
    expect(page.earlier).toHaveLength(4);
    expect(page.earlierKey).toMatch(/^[0-9a-f]{8}$/);
    expect(page.earlierKey).toBe(outlineKey(outline));
    expect(page.earlier![1]).toEqual({ kind: "turn_start", wallMs: 1, turn: "t1" });
    expect(streamPage(events, { turn: "t2", count: 2, known: page.earlierKey }).earlier).toBeNull();
    expect(streamPage(events, { turn: "t2", count: 2, known: "00000000" }).earlier).toEqual(page.earlier);
  });
});

describe("files", () => {
  const bytes = (text: string) => new TextEncoder().encode(text);
  const same = "s".repeat(40);
  it.each([
    ["the end of both", "abc", "abc", 3, null],
    ["equal texts", "abc", "abc", 0, null],
    ["only longer", "abc", "abcdef", 0, [3, 6]],
    ["only longer, from past the shorter", "abc", "abcdef", 4, [4, 6]],
    ["a change then 32 equal bytes", "x" + same, "y" + same, 0, [0, 1]],
    ["a change to the end of equal lengths", "aaXY", "aaZW", 0, [2, 4]],
    ["a change with a short equal tail", "aX" + "ee", "aZ" + "ee", 0, [1, 2]],
    ["a change in files of different lengths", "aX", "aZcc", 0, [1, 4]],
  ])("%s", (_what, old, next, from, range) => {
    expect(changedRange(bytes(old), bytes(next), from)).toEqual(range);
  });

  it("ends a range at 1 MiB", () => {
    const big = 1_048_576 + 10;
    expect(changedRange(new Uint8Array(big).fill(1), new Uint8Array(big).fill(2), 0)).toEqual([0, 1_048_576]);
  });

  it("writes nothing of a save with one stale version", () => {
    const files = new DemoFiles({ "a.txt": "one\n", "b.txt": "two\n" });
    expect(() =>
      files.saveEdits([
        { path: "a.txt", version: versionOf("one\n"), text: "ONE\n" },
        { path: "b.txt", version: versionOf("old\n"), text: "TWO\n" },
      ]),
    ).toThrow(expect.objectContaining({ message: "b.txt changed on disk since it was opened", kind: "changed_on_disk" }));
    expect(files.diskFile("a.txt").text).toBe("one\n");
    const [saved, made] = files.saveEdits([
      { path: "a.txt", version: versionOf("one\n"), text: "ONE\n" },
      { path: "new.txt", version: versionOf(""), text: "new\n" },
    ]);
    expect(saved).toEqual({ path: "a.txt", text: "ONE\n", version: versionOf("ONE\n") });
    expect(made.version).toBe(versionOf("new\n"));
    expect(files.saveEdits([{ path: "a.txt", version: versionOf("ONE\n"), remove: true }])).toEqual([{ path: "a.txt", text: "", version: "" }]);
    expect(() => files.diskFile("a.txt")).toThrow("a.txt: no such file");
  });

  it("shows saved texts over the sample diff, with blobs the viewer can read", async () => {
    const backend = demo();
    const before = await backend.workspaceDiff("/w");
    expect(before.files.map((file: { path: string; op: string }) => file.op + " " + file.path)).toEqual([
      "modified vendor/gauges",
      "modified src/upload.ts",
      "added src/retry.ts",
      "deleted docs/old-notes.md",
      "modified vendor/gauges/gauge.c",
    ]);
    const upload = before.files[1];
    await expect(backend.fileText({ workspace: "/w" }, null, upload.oldBlob)).resolves.not.toContain("upload failed");
    await expect(backend.fileText({ workspace: "/w" }, null, "nope")).rejects.toThrow("this version of the file is not in this checkout; fetch to see it");
    await expect(backend.fileChange({ workspace: "/w" }, null, "nope", upload.newBlob, 0)).rejects.toThrow(/^this version of the file is not in this checkout$/);
    const disk = await backend.diskFile({ workspace: "/w" }, "src/upload.ts");
    await backend.saveEdits({ workspace: "/w" }, [{ path: "src/upload.ts", version: disk.version, text: (await backend.fileText({}, null, upload.oldBlob)) as string }]);
    const after = await backend.workspaceDiff("/w");
    expect(after.files.map((file: { path: string }) => file.path)).not.toContain("src/upload.ts");
    expect(fnv1aHex("x")).toHaveLength(8);
  });

  it("counts whole-word uses outside the given files", () => {
    const files = new DemoFiles({ "a.ts": "retry()\nretry2\nx.retry", "b.ts": "retry retry\n", "c.ts": "nothing" });
    expect(files.usesOutside("retry", [])).toEqual([
      { path: "a.ts", uses: 2 },
      { path: "b.ts", uses: 1 },
    ]);
    expect(files.usesOutside("retry", ["a.ts"])).toEqual([{ path: "b.ts", uses: 1 }]);
  });
});

describe("the scripted agent", () => {
  const heard = (backend: Demo) => {
    const messages: PageMessage[] = [];
    backend.subscribe((message) => messages.push(message));
    return messages;
  };
  const finished = (messages: PageMessage[], count: number) => vi.waitFor(() => expect(messages.filter((m) => m.type === "turn-finished")).toHaveLength(count));
  const kinds = (events: EventView[]) => events.map((e) => e.kind);

  it("streams the echo and titles an untitled stream", async () => {
    const backend = demo();
    const messages = heard(backend);
    const { id } = await backend.createStream("", null);
    await backend.promptAgent(id, "hello");
    await finished(messages, 1);
    const deltas = messages.filter((m) => m.type === "agent-delta").map((m) => (m as { delta: { text: string } }).delta.text);
    expect(deltas).toEqual(["You ", "said: ", "hello"]);
    const events: EventView[] = await backend.streamEvents(id);
    expect(kinds(events)).toEqual(["stream_meta", "turn_start", "prompt", "agent_message", "turn_end"]);
    expect(events[3].text).toBe("You said: hello");
    const [summary] = await backend.listStreams();
    expect(summary.title).toBe("hello");
    expect(messages.find((m) => m.type === "notices")).toEqual({ type: "notices", notices: [{ stream: id, kind: "agent", title: "Your agent finished: hello", body: "You said: hello" }] });
  });

  it.each([
    ["agentsmith", "You said: agentsmith"],
    ["PLAN", "plan: cancelled"],
  ])("%j is answered %j", async (prompt, answer) => {
    const backend = demo();
    const messages = heard(backend);
    const { id } = await backend.createStream("t", null);
    await backend.promptAgent(id, prompt);
    if (prompt === "PLAN") {
      await vi.waitFor(() => expect(messages.some((m) => m.type === "permission-request")).toBe(true));
      const request = messages.find((m) => m.type === "permission-request") as { request: { id: string; plan: string } };
      expect(request.request.plan).toContain("## Plan");
      await backend.answerPermission(request.request.id, "not-offered");
    }
    await finished(messages, 1);
    const events: EventView[] = await backend.streamEvents(id);
    expect(events.find((e) => e.kind === "agent_message")?.text).toBe(answer);
    if (prompt === "PLAN") expect(events.find((e) => e.kind === "permission")?.data).toMatchObject({ decision: "cancelled", choice: null });
  });

  it("ends the background run of AGENTS 250 after 250 ms", async () => {
    vi.useFakeTimers();
    const backend = demo();
    const messages = heard(backend);
    const { id } = await backend.createStream("t", null);
    await backend.promptAgent(id, "AGENTS 250");
    await vi.advanceTimersByTimeAsync(50);
    expect(messages.filter((m) => m.type === "turn-finished")).toHaveLength(1);
    expect((await backend.agentActivity(id)).state).toBe("background");
    await vi.advanceTimersByTimeAsync(199);
    expect(messages.filter((m) => m.type === "turn-finished")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2);
    expect(messages.filter((m) => m.type === "turn-finished")).toHaveLength(2);
    expect((await backend.agentActivity(id)).state).toBe("idle");
    expect((await backend.streamAgents(id))[0]).toMatchObject({ name: "Explore", state: "completed" });
  });

  it("moves unanswered questions when the turn ends and posts them anew after", async () => {
    const backend = demo();
    const messages = heard(backend);
    const { id } = await backend.createStream("t", null);
    await backend.promptAgent(id, "questions 5");
    await finished(messages, 1);
    let [summary] = await backend.listStreams();
    expect(summary.waits).toEqual([{ kind: "reply", count: 3, detail: null }]);
    const first: EventView[] = await backend.streamEvents(id);
    const posted = first.find((e) => e.data?.op === "posted")!.data!.questions as { id: string }[];
    expect(first.filter((e) => e.kind === "agent_question").map((e) => e.data!.op)).toEqual(["posted", "moved"]);
    await backend.promptAgent(id, "questions 50");
    await vi.waitFor(async () => expect((await backend.listStreams())[0].waits).toEqual([{ kind: "questions", count: 3, detail: null }]));
    const again = (await backend.streamEvents(id)).filter((e: EventView) => e.data?.op === "posted")[1].data.questions as { id: string }[];
    expect(again.map((q) => q.id)).not.toEqual(posted.map((q) => q.id));
    expect(await backend.answerQuestions(id, [{ id: again[0].id, answer: "Pressure" }])).toBe("steered");
    await finished(messages, 2);
    [summary] = await backend.listStreams();
    expect(summary.waits).toEqual([{ kind: "reply", count: 2, detail: null }]);
  });

  it("undoes the last turn and folds a detour", async () => {
    const backend = demo();
    const messages = heard(backend);
    const { id } = await backend.createStream("t", null);
    await backend.promptAgent(id, "one");
    await finished(messages, 1);
    await backend.promptAgent(id, "two");
    await finished(messages, 2);
    const turn = await backend.undoableTurn(id);
    expect(await backend.undoTurn(id)).toEqual({ turn, restored: [], kept: [] });
    const events: EventView[] = await backend.streamEvents(id);
    expect(events.filter((e) => e.turn === turn && e.kind !== "turn_reverted").every((e) => e.reverted)).toBe(true);
    expect(events.at(-1)).toMatchObject({ kind: "turn_reverted", text: "Turn undone" });
    const first = events.find((e) => e.kind === "prompt")!.turn;
    const detour = await backend.foldTurns(id, [first], null);
    expect(detour).toBe("detour-" + events.length);
    expect((await backend.streamEvents(id)).at(-1)).toMatchObject({ kind: "detour", text: "Folded a turn as a detour", detail: "The first way did not work; the next turn found what did." });
  });

  it("has the agent answer a comment 800 ms later", async () => {
    vi.useFakeTimers();
    const backend = demo();
    const { id } = await backend.createStream("t", null);
    const made = await backend.addComment(id, { path: "a.ts", line: 3 }, "Why this?");
    await backend.askAboutComment(id, made.id, "");
    await vi.advanceTimersByTimeAsync(799);
    expect(await backend.listComments(id)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    const [, answer] = await backend.listComments(id);
    expect(answer).toMatchObject({ author: "agent", agent: true, askedBy: "you", parent: made.id, anchor: { path: "a.ts", line: 3 } });
  });

  it("reviews after the first turn against four gates", async () => {
    const backend = demo();
    const messages = heard(backend);
    const { id } = await backend.createStream("t", null);
    expect((await backend.reviewStatus(id)).gates).toEqual([{ id: "branch", label: "Commits to review", state: "waiting", detail: null }]);
    await backend.promptAgent(id, "hi");
    await finished(messages, 1);
    await backend.review(id, "request_changes", null);
    const status = await backend.reviewStatus(id);
    expect(status.gates.map((g: { id: string; state: string }) => g.id + ":" + g.state)).toEqual(["approvals:waiting", "changes:fail", "comments:pass", "check:build:waiting"]);
    expect(status.gates[1].detail).toBe("Requested by you.");
  });

  it("explains each hunk of the request and keeps the answer as an annotation", async () => {
    const backend = demo();
    const { id } = await backend.createStream("t", null);
    const asked = "Why did these lines change?\nHunk 1:\n 3 context\n+4 added\n-5 removed\n+7 added\nHunk 2:\n 9 context";
    const answer = JSON.parse(await backend.explainChange(id, "why:turn:t1:src/a.ts", asked));
    expect(answer).toEqual([
      { hunk: 1, why: "The turn asked for this change.", groups: [{ from: "+4", to: "+7", why: "It does what the turn asked." }] },
      { hunk: 2, why: "The turn asked for this change.", groups: [] },
    ]);
    expect((await backend.streamEvents(id)).at(-1)).toMatchObject({ kind: "annotation", detail: "why:turn:t1:src/a.ts" });
  });

  it("continues a stream as a next step on its branch", async () => {
    const backend = demo();
    await backend.openWorkspace("/w/gauges");
    const first = await backend.startStreamInFolder("/w/gauges", "First", "dock");
    const next = await backend.nextStep(first.stream.id, "Second", "what the first did");
    expect(next).toMatchObject({ repo: "/w/gauges", branch: "dock", continues: first.stream.id, earlier: false });
    const streams = await backend.listStreams();
    const earlier = streams.find((s: { id: string }) => s.id === first.stream.id);
    expect(earlier).toMatchObject({ earlier: true, steps: [first.stream.id, next.id] });
    expect((await backend.streamEvents(next.id)).at(-1)).toMatchObject({ kind: "stream_origin", text: "First" });
    await backend.takeBranch(first.stream.id);
    expect((await backend.listStreams()).find((s: { id: string }) => s.id === next.id).earlier).toBe(true);
  });

  it.each([
    ["https://example.org/a", true],
    ["http://127.0.0.1:8080/", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
  ])("opens %s only when it is a web address", async (url, opened) => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await demo().openUrl(url);
    expect(open.mock.calls).toEqual(opened ? [[url, "_blank", "noopener,noreferrer"]] : []);
    open.mockRestore();
  });

  it("finishes a background workflow quietly", async () => {
    vi.useFakeTimers();
    const backend = demo();
    const messages = heard(backend);
    const { id } = await backend.createStream("t", null);
    await backend.promptAgent(id, "workflow 100");
    await vi.advanceTimersByTimeAsync(50);
    const [run] = await backend.streamAgents(id);
    expect(run).toMatchObject({ kind: "workflow", name: "harbour-survey", state: "running", progressUnread: true });
    const count = (await backend.streamEvents(id)).length;
    await vi.advanceTimersByTimeAsync(100);
    expect((await backend.streamAgents(id))[0]).toMatchObject({ state: "completed", progressUnread: false });
    expect(await backend.streamEvents(id)).toHaveLength(count);
    expect(messages.filter((m) => m.type === "turn-finished")).toHaveLength(1);
  });
});
