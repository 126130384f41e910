import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { diffView, fileDiff } from "../diff/fixtures";
import { makeStream } from "../stream/page/testModel";
import { event } from "../stream/testEvents";
import type { Backend } from "./app";
import { RELOAD_GAP_MS, useChanges, type ChangesDeps } from "./useChanges";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function mount(backendMethods: Partial<Record<string, unknown>>, more: Partial<ChangesDeps> = {}) {
  const backend = { kind: "desktop", subscribe: () => () => undefined, ...backendMethods } as unknown as Backend;
  const nav = {
    workspace: "/w",
    selected: "s1",
    tab: "stream" as const,
    streams: [makeStream({ id: "s1", own: true, repo: "/w" })],
    wsState: null,
    setSelected: vi.fn(),
    setTab: vi.fn(),
  };
  const deps: ChangesDeps = {
    backend,
    nav,
    content: { stream: "s1", events: [], review: null, reloadEvents: vi.fn(async () => undefined) },
    checkout: { status: null, refresh: vi.fn() },
    stream: { followed: null, needsCheckout: false },
    account: { me: "ana" },
    dialogs: { getProject: vi.fn() },
    loadPlan: vi.fn(async () => []),
    ...more,
  };
  return { hook: renderHook(() => useChanges(deps)), deps };
}

const flush = () => act(async () => undefined);

describe("the changes view controller", () => {
  it("shows a reopened scope's cached copy while the fresh one loads, and keeps it when equal", async () => {
    const first = diffView([fileDiff("a.txt")]);
    let next = deferred<unknown>();
    const streamDiff = vi.fn(() => next.promise);
    const { hook } = mount({ streamDiff });
    act(() => hook.result.current.showChanges("s1", "turns", null));
    // "turns" is not offered without a finished turn: the first offered scope opens.
    expect(hook.result.current.changes?.scope).toBe("stream");
    expect(hook.result.current.changes?.title).toBe("Changes so far");
    next.resolve(first);
    await flush();
    expect(hook.result.current.changes?.diff).toBe(first);

    next = deferred();
    act(() => hook.result.current.showChanges("s1", null, "a.txt"));
    expect([hook.result.current.changes?.refreshing, hook.result.current.changes?.diff, hook.result.current.changes?.focus]).toEqual([true, first, "a.txt"]);
    next.resolve(JSON.parse(JSON.stringify(first)));
    await flush();
    expect(hook.result.current.changes?.refreshing).toBe(false);
    expect(hook.result.current.changes?.diff).toBe(first);
  });

  it("loads afresh after the stream's turn finished, and drops what arrives for a view no longer shown", async () => {
    const replies = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let call = 0;
    const streamDiff = vi.fn(() => replies[call++].promise);
    const workspaceDiff = vi.fn(async () => diffView([fileDiff("w.txt", { uncommitted: true })]));
    const { hook } = mount({ streamDiff, workspaceDiff });
    act(() => hook.result.current.showChanges("s1", null, null));
    replies[0].resolve(diffView([fileDiff("a.txt")]));
    await flush();
    act(() => hook.result.current.on["turn-finished"]!({ type: "turn-finished", outcome: { stream: "s1" } }));
    act(() => hook.result.current.showChanges("s1", null, null));
    expect([hook.result.current.changes?.diff, hook.result.current.changes?.refreshing]).toEqual([null, false]);

    act(() => hook.result.current.showWorktree("x.txt", "lib"));
    replies[1].resolve(diffView([fileDiff("late.txt")]));
    await flush();
    expect(hook.result.current.changes?.worktree).toBe(true);
    expect(hook.result.current.changes?.focus).toBe("lib/x.txt");
    expect(hook.result.current.changes?.diff?.files.map((f) => f.path)).toEqual(["w.txt"]);
  });

  it("asks why a finished turn changed its files with the chain's plan of the model", async () => {
    const events = [
      event("s", "turn_start", "t1"),
      event("p", "prompt", "t1", { author: "ana", text: "write gauge.cpp" }),
      event("c", "tool_call", "t1", { data: { callId: "k", input: { file_path: "/w/gauge.cpp", content: "a" } } }),
      event("f", "file_change", "t1", { text: "A gauge.cpp", detail: "agent" }),
    ];
    const plan = [{ stream: "s0", title: "Plan the notes", own: false, event: "m", turn: "t0", kind: "answer", atMs: 0, text: "Keep readGauge in one file per day, named by the date." }] as const;
    const loadPlan = vi.fn(async () => [...plan]);
    const explainChange = vi.fn(async () => "{}");
    const streamDiff = vi.fn(async () => diffView([fileDiff("gauge.cpp", { patch: "@@ -0,0 +1 @@\n+int readGauge(int raw) {\n" })]));
    const { hook } = mount({ streamEvents: vi.fn(async () => events), streamDiff, explainChange }, { loadPlan });
    act(() => hook.result.current.on["turn-finished"]!({ type: "turn-finished", outcome: { stream: "s1", turn: "t1", changedFiles: 1, error: null } }));
    await flush();
    expect(loadPlan).toHaveBeenCalledWith("s1");
    expect(explainChange).toHaveBeenCalledWith("s1", "why:turn:t1:gauge.cpp", expect.stringContaining("Keep readGauge in one file per day, named by the date."));
  });

  it("reads the shown checkout's work or stream again when the program says it changed, keeping what is shown meanwhile", async () => {
    vi.useFakeTimers();
    let work = diffView([fileDiff("a.txt", { uncommitted: true }), fileDiff("b.txt", { uncommitted: true })]);
    const workspaceDiff = vi.fn(async () => work);
    const streamDiff = vi.fn(async () => diffView([fileDiff("s.txt")]));
    const { hook } = mount({ workspaceDiff, streamDiff });
    const changed = (state: Record<string, unknown>) =>
      act(() => hook.result.current.on["workspace-changed"]!({ type: "workspace-changed", state: { branch: "main", target: null, ...state } }));
    act(() => hook.result.current.showWorktree(null, null));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(hook.result.current.changes?.diff?.files.length).toBe(2);

    // Another checkout's change, or one of a stream not shown, reads nothing.
    changed({ workspace: "/x", stream: null });
    changed({ workspace: "/x", stream: "s9" });
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(workspaceDiff).toHaveBeenCalledTimes(1);

    // Committed in a terminal: the view follows, and what it showed stays until the new content is in.
    work = diffView([]);
    const before = hook.result.current.changes?.diff;
    changed({ workspace: "/w", stream: "s1" });
    expect(hook.result.current.changes?.diff).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(workspaceDiff).toHaveBeenCalledTimes(2);
    expect(hook.result.current.changes?.diff?.files).toEqual([]);
    expect(hook.result.current.changes?.worktree).toBe(true);

    // A burst of announcements reads again once a second.
    changed({ workspace: "/w", stream: null });
    changed({ workspace: "/w", stream: null });
    changed({ workspace: "/w", stream: null });
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(workspaceDiff).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(workspaceDiff).toHaveBeenCalledTimes(3);

    // The stream's own changes follow a change of the stream's checkout too.
    act(() => hook.result.current.showChanges("s1", "stream", null));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    const streamReads = streamDiff.mock.calls.length;
    changed({ workspace: "/w", stream: "s1" });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(streamDiff).toHaveBeenCalledTimes(streamReads + 1);
    vi.useRealTimers();
  });

  it("reads the steps by commit again when the stream's record changes, and only those of the stream shown", async () => {
    vi.useFakeTimers();
    const streamCommits = vi.fn(async () => []);
    const streamDiff = vi.fn(async () => diffView([fileDiff("s.txt")]));
    const review = { head: { head: "abc", base: "def" }, author: "ana", reviews: [] };
    const { hook } = mount({ streamCommits, streamDiff }, { content: { stream: "s1", events: [], review, reloadEvents: vi.fn(async () => undefined) } });
    const changed = (stream: string) => act(() => hook.result.current.on["stream-changed"]!({ type: "stream-changed", stream }));
    act(() => hook.result.current.showChanges("s1", "commits", null));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(hook.result.current.changes?.scope).toBe("commits");
    expect(streamCommits).toHaveBeenCalledTimes(1);

    changed("s9");
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(streamCommits).toHaveBeenCalledTimes(1);
    changed("s1");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(streamCommits).toHaveBeenCalledTimes(2);

    // The stream's diff is read again when its checkout changes, not at every event it records.
    act(() => hook.result.current.showChanges("s1", "stream", null));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    const reads = streamDiff.mock.calls.length;
    changed("s1");
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(streamDiff).toHaveBeenCalledTimes(reads);
    vi.useRealTimers();
  });

  it("shows a load's error, and opens the get-project dialog for a followed stream without a checkout", async () => {
    const streamDiff = vi.fn(async () => {
      throw new Error("no turn in this stream has finished yet");
    });
    const { hook, deps } = mount({ streamDiff }, { stream: { followed: "s2", needsCheckout: true } });
    act(() => hook.result.current.showChanges("s2", null, null));
    expect([hook.result.current.changes, deps.dialogs.getProject]).toEqual([null, deps.dialogs.getProject]);
    expect(deps.dialogs.getProject).toHaveBeenCalledTimes(1);
    act(() => hook.result.current.showChanges("s1", null, null));
    await flush();
    expect(hook.result.current.changes?.error).toBe("no turn in this stream has finished yet");
  });

  it("reads the selected stream's branch ahead 1.5 s after its head changes, then shows it from the cache", async () => {
    vi.useFakeTimers();
    const branch = diffView([fileDiff("a.txt")]);
    const streamDiff = vi.fn(async () => branch);
    const prefillArchitecture = vi.fn(async () => null);
    const review = { head: { head: "h1", base: "b1", branch: "feature", target: "origin/main" } };
    const { hook } = mount({ streamDiff, prefillArchitecture }, { content: { stream: "s1", events: [], review, reloadEvents: vi.fn() } });
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(streamDiff).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(streamDiff).toHaveBeenCalledWith("s1", null, "branch");
    expect(prefillArchitecture).toHaveBeenCalledWith("s1");
    act(() => hook.result.current.showChanges("s1", "branch", null));
    expect([hook.result.current.changes?.diff, hook.result.current.changes?.refreshing, hook.result.current.changes?.context]).toEqual([branch, true, "feature → main"]);
    vi.useRealTimers();
  });

  it("reads a shown view of the branch again when the stream's head moves, as a teammate's sync moves it", async () => {
    vi.useFakeTimers();
    const views = { h1: diffView([fileDiff("a.txt")]), h2: diffView([fileDiff("a.txt"), fileDiff("b.txt")]) };
    let head: keyof typeof views = "h1";
    const streamDiff = vi.fn(async () => views[head]);
    const { hook, deps } = mount({ streamDiff });
    hook.unmount();
    const at = (sha: keyof typeof views, stream = "s1") => {
      head = sha;
      const review = { head: { head: sha, base: "b1", branch: "feature", target: "main" }, author: "bo", reviews: [] };
      return { ...deps, nav: { ...deps.nav, selected: stream }, content: { ...deps.content, stream, review } };
    };
    const view = renderHook((props: ChangesDeps) => useChanges(props), { initialProps: at("h1") });
    act(() => view.result.current.showChanges("s1", "branch", null));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view.result.current.changes?.diff).toEqual(views.h1);

    view.rerender(at("h2"));
    await act(() => vi.advanceTimersByTimeAsync(RELOAD_GAP_MS));
    expect(view.result.current.changes?.diff).toEqual(views.h2);

    // Another stream's head tells the shown view nothing.
    const reads = streamDiff.mock.calls.length;
    view.rerender(at("h1", "s2"));
    await act(() => vi.advanceTimersByTimeAsync(RELOAD_GAP_MS));
    expect(streamDiff).toHaveBeenCalledTimes(reads);
    vi.useRealTimers();
  });

  it("tucks the view with the selected stream and tab, and brings them back", async () => {
    const { hook, deps } = mount({ streamDiff: vi.fn(async () => diffView([])) });
    act(() => hook.result.current.showChanges("s1", null, null));
    act(() => hook.result.current.tuck());
    expect(hook.result.current.tucked).toEqual({ stream: "s1", tab: "stream" });
    act(() => hook.result.current.fileHistory("lib/src/a.c", "lib"));
    expect(hook.result.current.historyAsk).toEqual({ path: "src/a.c", submodule: "lib" });
    expect(deps.nav.setTab).toHaveBeenLastCalledWith("history");
    act(() => hook.result.current.untuck());
    expect(hook.result.current.tucked).toBeNull();
    expect(deps.nav.setTab).toHaveBeenLastCalledWith("stream");
    act(() => hook.result.current.close());
    expect(hook.result.current.changes).toBeNull();
  });
});
