import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { GitDone } from "../git/acts";
import { copiedText } from "../git/dialogs";
import { statusView } from "../git/fixtures";
import type { StatusView } from "../git/types";
import { makeStream } from "../stream/page/testModel";
import type { Backend, GitChange } from "./app";
import { NOTICE_MS, useGit } from "./useGit";
import { useSubmoduleBranches } from "./useSubmoduleBranches";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const H1 = "1".repeat(40);
const H2 = "2".repeat(40);
const H3 = "3".repeat(40);

function mount(methods: Record<string, unknown>, first: Partial<StatusView> = {}) {
  const backend = { kind: "desktop", subscribe: () => () => undefined, workspaceState: vi.fn(async () => ({ workspace: "/w", stream: null })), ...methods } as unknown as Backend;
  const nav = {
    workspace: "/w",
    selected: "s1",
    refreshStreams: vi.fn(async () => true),
    adoptWorkspace: vi.fn(),
    storeWorkspace: vi.fn(),
    showStream: vi.fn(),
  };
  const errors = { setError: vi.fn() };
  const content = { reloadEvents: vi.fn(async () => undefined) };
  const refresh = vi.fn();
  const gitStream = makeStream({ id: "s1", repo: "/w", own: true });
  const prompt = vi.fn(async () => true);
  const hook = renderHook(
    ({ status }) =>
      useGit({ backend, nav, checkout: { status, refresh }, content, errors, stream: { gitStream, checkoutStream: gitStream }, isOwn: (s) => s.own, prompt }),
    { initialProps: { status: statusView({ workspace: "/w", head: H1, ...first }) as StatusView | null } },
  );
  const show = (more: Partial<StatusView>) => hook.rerender({ status: statusView({ workspace: "/w", head: H1, ...more }) });
  return { hook, git: () => hook.result.current, nav, errors, content, refresh, prompt, show, backend };
}

const done = (more: Partial<GitDone> = {}): GitDone => ({ head: H2, was: H1, keepsFiles: false, conflicts: [], restore: null, root: null, ...more });

describe("the git actions", () => {
  it("offers only what the program serves", () => {
    const { git } = mount({});
    const offered = Object.entries(git()).filter(([, v]) => typeof v === "function").map(([k]) => k);
    expect(offered.sort()).toEqual(["dismissNotice"]);
    const all = mount({ gitAction: vi.fn(), gitChange: vi.fn(), gitRebase: vi.fn(), gitPushRepos: vi.fn(), resolveConflicts: vi.fn(), promptAgent: vi.fn() }).git();
    expect([!!all.action, !!all.switchBranch, !!all.change, !!all.rebase, !!all.pushAll, !!all.askAgent, !!all.resolveConflicts, !!all.commit]).toEqual([
      true, true, true, true, true, true, true, false,
    ]);
  });

  it.each([
    ["its answer", "fetch", async () => "From origin", "From origin", "adopt"],
    ["the name and done for an empty answer", "push", async () => "", "push: done", "adopt"],
    ["continue only stores the state", "continue", async () => "", "continue: done", "store"],
    ["abort only stores the state", "abort", async () => "Aborted", "Aborted", "store"],
  ])("a git action says %s", async (_, name, answer, said, state) => {
    const gitAction = vi.fn(answer);
    const { git, nav, refresh } = mount({ gitAction });
    let ok: boolean | undefined;
    await act(async () => {
      ok = await git().action!(name as "fetch");
    });
    await settle();
    expect([ok, git().output, git().working, refresh.mock.calls.length]).toEqual([true, said, false, 1]);
    expect(gitAction).toHaveBeenCalledWith("/w", name, null, null);
    expect([nav.adoptWorkspace.mock.calls.length, nav.storeWorkspace.mock.calls.length]).toEqual(state === "adopt" ? [1, 0] : [0, 1]);
  });

  it("shows a failure as the output and in the error bar, and a quiet one only in the bar", async () => {
    const { git, errors } = mount({ gitAction: vi.fn(async () => Promise.reject(new Error("Error: git: rejected"))), gitRebase: vi.fn(async () => Promise.reject(new Error("commit the uncommitted changes first"))) }, { target: "origin/main" });
    await act(async () => void (await git().action!("push")));
    expect([git().output, errors.setError.mock.calls.at(-1)]).toEqual(["git: rejected", ["git: rejected"]]);
    await act(async () => void (await git().rebase!()));
    expect([git().output, errors.setError.mock.calls.at(-1)]).toEqual(["git: rejected", ["commit the uncommitted changes first"]]);
  });

  // A change's answer, whether the status was resolving, and the notice it leaves.
  it.each<[string, string, GitDone, boolean, { what: string; undo: boolean } | null, string | null]>([
    ["a revert with a new head", "revert", done(), false, { what: "Reverted abc.", undo: true }, null],
    ["a discard that kept a stash", "discard", done({ head: H1, was: H1, restore: "f".repeat(40), root: "/w" }), false, { what: "Reverted abc.", undo: true }, null],
    ["a change that moved nothing", "revert", done({ head: H1 }), false, { what: "Reverted abc.", undo: false }, null],
    ["a stash", "stash", done(), false, { what: "Reverted abc.", undo: false }, null],
    ["a copy to another branch", "copy-to-branch", done(), false, { what: "Reverted abc.", undo: false }, null],
    ["a change while resolving", "take-side", done(), true, { what: "Reverted abc.", undo: false }, null],
    ["a change that stopped on conflicts", "merge", done({ head: H1, conflicts: ["a.c", "b.c"] }), false, null, "Stopped on conflicts: a.c, b.c"],
  ])("%s", async (_, kind, answer, resolving, notice, said) => {
    const gitChange = vi.fn(async () => answer);
    const { git, show, nav, content } = mount({ gitChange }, resolving ? { conflicts: [{ path: "a", state: "UU", conflicts: 1, resolved: false }] } : {});
    await act(async () => void (await git().change!({ kind } as GitChange, "Reverted abc.")));
    expect(gitChange).toHaveBeenCalledWith("/w", { kind }, "s1");
    // A status read before the change came back says nothing of its notice.
    show({ head: H1 });
    show({ head: answer.head });
    const shown = git().notice;
    expect(shown ? { what: shown.what, undo: shown.undo !== null } : null).toEqual(notice);
    expect(git().output).toBe(said);
    expect([nav.refreshStreams.mock.calls.length, content.reloadEvents.mock.calls[0]]).toEqual([1, ["s1"]]);
  });

  // The copy's notice names the commit it made, which only the answer knows.
  it.each<[string, string | null, string]>([
    ["a copy that made a commit", H2, "Copied abc1234 to side as 2222222."],
    ["an answer without the made commit", null, "Copied abc1234 to side."],
  ])("writes the notice of %s from the answer", async (_, made, what) => {
    const { git, show } = mount({ gitChange: vi.fn(async () => done({ head: H1, was: H1, made })) });
    const change: GitChange = { kind: "copy-to-branch", commit: H1, branch: "side", from: null };
    await act(async () => void (await git().change!(change, (d) => copiedText("abc1234", "side", d.made ?? null))));
    show({ head: H1 });
    expect([git().notice?.what, git().notice?.undo]).toEqual([what, null]);
  });

  it("notes the start of a pull and shows the notice once a status shows a new HEAD with no operation under way", async () => {
    const { git, show } = mount({ gitAction: vi.fn(async () => "Updated"), gitChange: vi.fn(async () => done({ head: H1, was: H2 })) });
    await act(async () => void (await git().action!("pull", null, null, "Pulled 2 commits.")));
    show({ head: H2, operation: "rebase", operationInfo: { kind: "rebase", branch: "main", other: null, commit: null, step: 1, steps: 2, pending: [], start: H1 } });
    expect(git().notice).toBeNull();
    show({ head: H2 });
    expect(git().notice).toEqual({ what: "Pulled 2 commits.", head: H2, undo: { kind: "change", done: { head: H2, was: H1, keepsFiles: false, conflicts: [], restore: null, root: null } } });
    // The undo sends the noted GitDone back and clears it.
    await act(async () => void (await git().undo!()));
    show({ head: H1 });
    show({ head: H2 });
    expect(git().notice).toBeNull();
  });

  // The commit's notice, then what the checkout's statuses show next: whether the offer to undo is still there.
  it.each<[string, Partial<StatusView>[], boolean]>([
    ["a fetch that leaves the commit unpushed", [{ head: H2, upstream: "origin/main", ahead: 1, behind: 2 }], true],
    ["HEAD moving on and coming back", [{ head: H3 }, { head: H2 }], false],
    ["a switch to another branch and back", [{ branch: "other", head: H1 }, { head: H2 }], false],
    ["a new branch at the same commit", [{ branch: "copy", head: H2 }], false],
    ["a push of the branch", [{ head: H2, upstream: "origin/main", ahead: 0 }], false],
    ["a first push that sets the upstream", [{ head: H2, upstream: null }, { head: H2, upstream: "origin/main", ahead: 0 }], false],
  ])("after %s, the commit's undo is still offered: %s", async (_, later, kept) => {
    const { git, show } = mount({ gitCommit: vi.fn(async () => H2), gitChange: vi.fn() }, { upstream: "origin/main", ahead: 0 });
    await act(async () => void (await git().commit!("Fix", null, 1)));
    show({ head: H2, upstream: "origin/main", ahead: 1 });
    expect(git().undo).toBeDefined();
    for (const status of later) show({ upstream: "origin/main", ahead: 1, ...status });
    show({ head: H2, upstream: "origin/main", ahead: 1 });
    expect([git().notice?.what ?? null, !!git().undo]).toEqual(kept ? ["Committed 1 file as 2222222.", true] : [null, false]);
  });

  it("keeps the undo of a pull, whose commits the upstream held before, and of a discard on a pushed branch", async () => {
    const pushed = { upstream: "origin/main", ahead: 0 };
    const stash = "f".repeat(40);
    const { git, show } = mount({ gitAction: vi.fn(async () => "Updated"), gitChange: vi.fn(async () => done({ head: H2, was: H2, restore: stash, root: "/w" })) }, { ...pushed, behind: 1 });
    await act(async () => void (await git().action!("pull", null, null, "Pulled 1 commit.")));
    show({ head: H2, ...pushed });
    show({ head: H2, ...pushed });
    expect([git().notice?.what, !!git().undo]).toEqual(["Pulled 1 commit.", true]);
    await act(async () => void (await git().change!({ kind: "discard", root: "/w", paths: ["a"] } as GitChange, "Discarded a.")));
    show({ head: H2, ...pushed });
    show({ head: H2, ...pushed });
    expect([git().notice?.what, !!git().undo]).toEqual(["Discarded a.", true]);
  });

  // The actions that answer no GitDone: their notice waits for the new HEAD it names.
  it.each<[string, Record<string, unknown>, (git: ReturnType<typeof useGit>) => Promise<unknown>, string, boolean]>([
    ["a commit of one file", { gitCommit: vi.fn(async () => H2) }, (git) => git.commit!("Fix", null, 1), "Committed 1 file as 2222222.", true],
    ["a commit of three files", { gitCommit: vi.fn(async () => H2) }, (git) => git.commit!("Fix", ["a", "b", "c"], 3), "Committed 3 files as 2222222.", true],
    ["a squash", { gitSquash: vi.fn(async () => H2) }, (git) => git.squash!("origin/main", "One", 3), "Squashed 3 commits into 2222222.", true],
    ["a rebase onto the target", { gitRebase: vi.fn(async () => "") }, (git) => git.rebase!(), "Rebased onto origin/main.", false],
  ])("notes %s with its text", async (_, methods, press, what, keepsFiles) => {
    const { git, show } = mount(methods, { target: "origin/main" });
    await act(async () => void (await press(git())));
    show({ head: H2, target: "origin/main" });
    expect(git().notice).toEqual({ what, head: H2, undo: { kind: "change", done: { head: H2, was: H1, keepsFiles, conflicts: [], restore: null, root: null } } });
  });

  it("forgets the noted start of an action that failed", async () => {
    const { git, show } = mount({ gitAction: vi.fn(async () => Promise.reject(new Error("git: no upstream"))) });
    await act(async () => void (await git().action!("pull", null, null, "Pulled 1 commit.")));
    show({ head: H2 });
    expect(git().notice).toBeNull();
  });

  it("lets a notice without undo go after 8 s, and keeps one with an undo", async () => {
    const { git, show } = mount({ gitChange: vi.fn(async () => done()) });
    await act(async () => void (await git().change!({ kind: "stash", paths: null }, "Set the changes aside.")));
    show({ head: H2 });
    await settle(NOTICE_MS - 1);
    expect(git().notice?.what).toBe("Set the changes aside.");
    await settle(1);
    expect(git().notice).toBeNull();
    await act(async () => void (await git().change!({ kind: "drop", commit: H1 }, "Dropped 1111111.")));
    await settle(NOTICE_MS * 2);
    expect(git().notice?.what).toBe("Dropped 1111111.");
  });

  it("keeps the paths a rebase would stop on until the branch or HEAD moves", async () => {
    const gitRebase = vi.fn(async () => ({ conflicts: ["src/a.c"] }));
    const { git, show } = mount({ gitRebase }, { target: "origin/main" });
    await act(async () => void (await git().rebase!()));
    expect(gitRebase).toHaveBeenCalledWith("/w", "origin/main");
    expect([git().clash, git().output]).toEqual([["src/a.c"], "Stopped on conflicts: src/a.c"]);
    show({ target: "origin/main", head: H2 });
    expect(git().clash).toBeNull();
  });

  it("asks the git stream's agent after showing its stream", async () => {
    const { git, nav, prompt } = mount({ promptAgent: vi.fn() });
    await act(async () => void (await git().askAgent!("Resolve them")));
    expect([nav.showStream.mock.calls[0], prompt.mock.calls[0]]).toEqual([["s1"], ["s1", "Resolve them"]]);
  });
});

describe("the submodule branches", () => {
  it("are read for the checkout's stream again when the status changes, and are empty without a stream", async () => {
    const list = [{ path: "lib", branch: "feature", ahead: 1, pushed: false }];
    const streamSubmoduleBranches = vi.fn(async () => list);
    const streamOf = makeStream({ id: "s1" });
    const hook = renderHook(
      ({ stream, status }) =>
        useSubmoduleBranches({ backend: { streamSubmoduleBranches }, nav: { workspace: "/w" }, stream: { checkoutStream: stream }, checkout: { status } }),
      { initialProps: { stream: streamOf as typeof streamOf | null, status: statusView() } },
    );
    await settle();
    expect(hook.result.current).toEqual(list);
    const before = hook.result.current;
    hook.rerender({ stream: streamOf, status: statusView({ head: H2 }) });
    await settle();
    expect(streamSubmoduleBranches.mock.calls).toEqual([["/w", "s1"], ["/w", "s1"]]);
    expect(hook.result.current).toBe(before);
    hook.rerender({ stream: null, status: statusView({ head: H2 }) });
    expect(hook.result.current).toEqual([]);
  });
});
