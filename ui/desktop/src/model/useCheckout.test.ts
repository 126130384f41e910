import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { statusFile, statusView } from "../git/fixtures";
import { makeStream } from "../stream/page/testModel";
import type { Backend } from "./app";
import { UpdateBatcher } from "./pacing";
import type { WorkspaceState } from "./types";
import { uncommittedPaths, useCheckout } from "./useCheckout";

const status = (branch: string, workspace = "/w") => statusView({ workspace, branch });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

type Reads = { workspaceStatus: ReturnType<typeof vi.fn>; branchCommits?: ReturnType<typeof vi.fn>; gitLastCommit?: ReturnType<typeof vi.fn> };

function mount(reads: Reads, wsState: WorkspaceState | null = null) {
  const backend = { kind: "desktop", subscribe: () => () => undefined, ...reads } as unknown as Backend;
  const streams = [makeStream({ id: "here", repo: "/w" }), makeStream({ id: "away", repo: "/x" })];
  const setError = vi.fn();
  // When each batch was applied, in page time.
  const flushedAt: number[] = [];
  const batcher = new UpdateBatcher((updates) => {
    flushedAt.push(Date.now());
    updates.forEach((update) => update());
  });
  const hook = renderHook(({ workspace }) => useCheckout({ backend, nav: { workspace, streams, wsState }, errors: { setError }, batchUpdate: batcher.batchUpdate }), {
    initialProps: { workspace: "/w" as string | null },
  });
  return { hook, setError, batcher, flushedAt, on: () => hook.result.current.on };
}

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
// Moves the clock to the given time.
const until = async (at: number) => settle(Math.max(0, at - Date.now()));
const changed = (workspace: string) => ({ type: "workspace-changed" as const, state: { workspace, branch: null, target: null, stream: null } });

describe("the checkout's reads", () => {
  it("reads the status, the branch's commits and the last commit together, a failed last commit as none", async () => {
    const commits = { target: "origin/main", commits: [], onRemote: [] };
    const reads = {
      workspaceStatus: vi.fn(async () => status("main")),
      branchCommits: vi.fn(async () => commits),
      gitLastCommit: vi.fn(async () => Promise.reject(new Error("git: bad object"))),
    };
    const { hook } = mount(reads);
    await settle();
    expect(reads.branchCommits).toHaveBeenCalledWith("/w", null);
    expect(hook.result.current).toMatchObject({ status: { branch: "main" }, branchCommits: commits, lastCommit: null });
  });

  // The times at which events ask for a background read, and when the reads start.
  it.each([
    ["one event reads at once", [0], [0]],
    ["a burst within a second gives one more read after the gap", [0, 100, 200, 900], [0, 1000]],
    ["an event after the gap reads at once", [0, 1500], [0, 1500]],
    ["events every 300 ms read once a second", [0, 300, 600, 900, 1200, 1500, 1800, 2100], [0, 1000, 2000, 3000]],
  ])("background reads: %s", async (_, asks, starts) => {
    const started: number[] = [];
    const reads = { workspaceStatus: vi.fn(async () => (started.push(Date.now()), status("main"))) };
    const { on } = mount(reads);
    await settle();
    started.length = 0;
    const base = Date.now() + 5000;
    await until(base);
    for (const at of asks) {
      await until(base + at);
      act(() => on()["workspace-changed"]!(changed("/w")));
    }
    await settle(5000);
    expect(started.map((t) => t - base)).toEqual(starts);
  });

  it("asks again for every finished turn and for its own checkout's events only", async () => {
    const reads = { workspaceStatus: vi.fn(async () => status("main")) };
    const { on } = mount(reads);
    await settle();
    act(() => on()["workspace-changed"]!(changed("/x")));
    act(() => on()["stream-changed"]!({ type: "stream-changed", stream: "away" }));
    await settle(2000);
    expect(reads.workspaceStatus).toHaveBeenCalledTimes(1);
    act(() => on()["turn-finished"]!({ type: "turn-finished", outcome: { stream: "away" } }));
    await settle(2000);
    act(() => on()["stream-changed"]!({ type: "stream-changed", stream: "here" }));
    await settle(2000);
    expect(reads.workspaceStatus).toHaveBeenCalledTimes(3);
  });

  // A background result that arrives at 0 ms, with the keys typed (ms) and when it is applied.
  it.each([
    ["nothing typed: at once, no sooner than 250 ms after the last batch", [], 250],
    ["typing waits until 400 ms after the last key", [100, 300], 700],
    ["a key every 300 ms holds it only up to 1,500 ms", [100, 400, 700, 1000, 1300, 1600, 1900], 1500],
  ])("background results apply in batches: %s", async (_, keys, appliedAt) => {
    let branch = "first";
    const reads = { workspaceStatus: vi.fn(async () => status(branch)) };
    const { hook, batcher, flushedAt, on } = mount(reads);
    await settle();
    // A batch of its own just before, so that the next one keeps the gap.
    batcher.batchUpdate(() => undefined);
    batcher.flush();
    flushedAt.length = 0;
    const base = Date.now();
    branch = "second";
    act(() => on()["workspace-changed"]!(changed("/w")));
    for (const at of keys) {
      await until(base + at);
      if (at < appliedAt) expect(hook.result.current.status?.branch).toBe("first");
      batcher.noteKey();
    }
    await until(base + 3000);
    expect(flushedAt.map((t) => t - base)).toEqual([appliedAt]);
    expect(hook.result.current.status?.branch).toBe("second");
  });

  it("keeps the old objects when a read brings nothing new", async () => {
    const reads = { workspaceStatus: vi.fn(async () => status("main")), branchCommits: vi.fn(async () => ({ target: null, commits: [], onRemote: [] })) };
    const { hook } = mount(reads);
    await settle();
    const before = hook.result.current;
    act(() => before.refresh());
    await settle();
    expect(reads.workspaceStatus).toHaveBeenCalledTimes(2);
    expect(hook.result.current).toBe(before);
  });

  it("keeps the newer of two reads whose replies come back in reverse order", async () => {
    const answers: ((value: unknown) => void)[] = [];
    const reads = { workspaceStatus: vi.fn(() => new Promise((resolve) => answers.push(resolve))) };
    const { hook } = mount(reads);
    act(() => hook.result.current.refresh());
    await settle();
    await act(async () => answers[1]!(status("newer")));
    await act(async () => answers[0]!(status("older")));
    await settle();
    expect(hook.result.current.status?.branch).toBe("newer");
  });

  it("drops a late reply for a checkout that is no longer open, also one held in a batch", async () => {
    let answer!: (value: unknown) => void;
    const reads = { workspaceStatus: vi.fn((workspace: string) => (workspace === "/w" ? new Promise((r) => (answer = r)) : Promise.resolve(status("other", "/x")))) };
    const { hook, batcher } = mount(reads);
    hook.rerender({ workspace: "/x" });
    await settle();
    await act(async () => answer(status("main")));
    expect(hook.result.current.status?.branch).toBe("other");

    const held = mount({ workspaceStatus: vi.fn(async () => status("main")) });
    await settle();
    act(() => held.on()["workspace-changed"]!(changed("/w")));
    held.batcher.noteKey();
    await settle(100);
    held.hook.rerender({ workspace: null });
    await settle(2000);
    expect(held.hook.result.current.status).toBeNull();
    batcher.stop();
  });

  it.each([
    ["seen late", "it has more than 20000 folders", 1],
    ["watched", null, 0],
  ])("reads a checkout %s again when the window is come back to", async (_, seenLate, reads) => {
    const read = { workspaceStatus: vi.fn(async () => status("main")) };
    mount(read, { workspace: "/w", branch: "main", target: "main", stream: null, seenLate });
    await settle();
    read.workspaceStatus.mockClear();
    act(() => void window.dispatchEvent(new FocusEvent("focus")));
    await settle();
    expect(read.workspaceStatus).toHaveBeenCalledTimes(reads);
  });

  it("clears the status on a failed read, shows the text without a leading Error:, and recovers on the next read", async () => {
    const reads = {
      workspaceStatus: vi.fn().mockResolvedValueOnce(status("main")).mockRejectedValueOnce(new Error("git: index.lock exists")).mockResolvedValue(status("main")),
    };
    const { hook, setError } = mount(reads);
    await settle();
    act(() => hook.result.current.refresh());
    await settle();
    expect(hook.result.current.status).toBeNull();
    expect(setError).toHaveBeenCalledWith("git: index.lock exists");
    act(() => hook.result.current.refresh());
    await settle();
    expect(hook.result.current.status?.branch).toBe("main");
    hook.rerender({ workspace: null });
    expect(hook.result.current.status).toBeNull();
  });
});

describe("uncommitted paths", () => {
  it("names the paths inside submodules under the submodule and leaves the submodules out", () => {
    const files = [
      statusFile("a.ts"),
      statusFile("lib", { submodule: ["modified"], children: [statusFile("x.c"), statusFile("inner", { submodule: ["untracked"], children: [statusFile("new/", { unstaged: "?" })] })] }),
      statusFile("empty", { submodule: ["commit"] }),
    ];
    expect([...uncommittedPaths(files)]).toEqual(["a.ts", "lib/x.c", "lib/inner/new/"]);
  });
});
