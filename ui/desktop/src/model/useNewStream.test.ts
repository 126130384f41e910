import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi, type Mock } from "vitest";

import type { Backend, NewStream } from "./app";
import { makeGuard } from "./frame";
import { LEFT_OUT_TITLE, leftOutBody, SHARE_POLICY, useNewStream } from "./useNewStream";

const summary = { id: "s9", project: "git:abc", repo: "/work/new" };

function mount(methods: Record<string, Mock> = {}) {
  const calls: Record<string, Mock> = {
    startStream: vi.fn(async () => summary),
    startStreamInCheckout: vi.fn(async () => summary),
    startStreamInFolder: vi.fn(async () => ({ stream: summary, leftOut: [".env"] })),
    createStream: vi.fn(async () => summary),
    workspaceState: vi.fn(async () => ({ workspace: "/w", branch: "fix", target: "main", stream: "s9" })),
    promptAgent: vi.fn(async () => undefined),
    showNotice: vi.fn(async () => undefined),
    checkoutPlace: vi.fn(async () => ({ suggested: "/code/app", projectsDir: "/code", remote: "git@host:app.git" })),
    ...methods,
  };
  const backend = { kind: "desktop", subscribe: () => () => undefined, ...calls } as unknown as Backend;
  const nav = {
    project: "git:abc",
    workspace: "/w",
    refreshStreams: vi.fn(async () => true),
    openStream: vi.fn(),
    setProject: vi.fn(),
    setWorkspace: vi.fn(),
    adoptWorkspace: vi.fn(),
  };
  const checkout = { refresh: vi.fn() };
  const activity = { markBusy: vi.fn() };
  const errors: (string | null)[] = [];
  const setError = (e: string | null) => void errors.push(e);
  const guard = makeGuard(setError);
  const hook = renderHook(() => useNewStream({ backend, errors: { guard, setError }, nav, checkout, activity }));
  act(() => hook.result.current.openNewStream());
  return { hook, backend: calls, nav, checkout, activity, errors: () => errors.filter((e) => e !== null) };
}

type Mounted = ReturnType<typeof mount>;

describe("new stream", () => {
  it("looks up where a new checkout of the open project goes each time it opens", async () => {
    const { hook, backend } = mount();
    await act(async () => undefined);
    expect(hook.result.current.place).toEqual({ suggested: "/code/app", projectsDir: "/code", remote: "git@host:app.git" });
    act(() => hook.result.current.openNewStreamWith({ folder: "/tmp/notes", preset: SHARE_POLICY }));
    expect([hook.result.current.place, hook.result.current.initialFolder, hook.result.current.preset]).toEqual([null, "/tmp/notes", SHARE_POLICY]);
    await act(async () => undefined);
    expect(backend.checkoutPlace.mock.calls).toEqual([["git:abc"], ["git:abc"]]);
    expect(hook.result.current.place?.suggested).toBe("/code/app");
  });

  const starts: {
    name: string;
    start(flow: NewStream): Promise<boolean>;
    check(mounted: Mounted): unknown[];
    expected: unknown[];
  }[] = [
    {
      name: "on a new branch, with the preset's prompt",
      start: (flow) => flow.startStream("Share", "new-branch", "quorvell/review-policy", "main", "Share my policy"),
      check: ({ backend, nav, checkout, activity }) => [
        backend.startStream.mock.calls,
        nav.adoptWorkspace.mock.calls,
        checkout.refresh.mock.calls.length,
        activity.markBusy.mock.calls,
        backend.promptAgent.mock.calls,
      ],
      expected: [
        [["/w", "Share", "new-branch", "quorvell/review-policy", "main"]],
        [[{ workspace: "/w", branch: "fix", target: "main", stream: "s9" }, false]],
        1,
        [["s9", true]],
        [["s9", "Share my policy", []]],
      ],
    },
    {
      name: "on the checked-out branch, without a prompt",
      start: (flow) => flow.startStream("", "current-branch", null, "main", null),
      check: ({ backend }) => [backend.startStream.mock.calls, backend.promptAgent.mock.calls],
      expected: [[["/w", "", "current-branch", null, "main"]], []],
    },
    {
      name: "in a new checkout of the open project, whose agent is asked to clone it",
      start: (flow) => flow.startStreamInCheckout("/code/app", "Clone", "", "Check out …"),
      check: ({ backend }) => [backend.startStreamInCheckout.mock.calls, backend.promptAgent.mock.calls],
      expected: [[["git:abc", "/code/app", "Clone", null]], [["s9", "Check out …", []]]],
    },
    {
      name: "in another folder, whose left-out files make a notice",
      start: (flow) => flow.startStreamInFolder("/work/new", "Notes"),
      check: ({ backend, nav }) => [
        backend.startStreamInFolder.mock.calls,
        nav.setProject.mock.calls,
        nav.setWorkspace.mock.calls,
        backend.showNotice.mock.calls,
      ],
      expected: [[["/work/new", "Notes", null]], [["git:abc"]], [["/work/new"]], [[LEFT_OUT_TITLE, leftOutBody([".env"]), null, true]]],
    },
    {
      name: "with no project yet",
      start: (flow) => flow.startStreamAnywhere("Talk"),
      check: ({ backend }) => [backend.createStream.mock.calls],
      expected: [[["Talk", null]]],
    },
  ];

  for (const c of starts) {
    it("starts " + c.name + ", shows the stream and closes", async () => {
      const mounted = mount();
      let done = false;
      await act(async () => void (done = await c.start(mounted.hook.result.current)));
      expect([done, mounted.hook.result.current.open, mounted.nav.refreshStreams.mock.calls.length, mounted.nav.openStream.mock.calls]).toEqual([
        true,
        false,
        1,
        [["s9"]],
      ]);
      expect(c.check(mounted)).toEqual(c.expected);
    });
  }

  it("stays open with the refusal's text, and makes nothing of it", async () => {
    const refused = vi.fn(() => Promise.reject(new Error("git: main is where work lands; start on a new branch")));
    const { hook, nav, errors } = mount({ startStream: refused });
    await act(async () => expect(await hook.result.current.startStream("", "current-branch", null, "main", null)).toBe(false));
    expect([hook.result.current.open, errors(), nav.refreshStreams.mock.calls.length]).toEqual([
      true,
      ["git: main is where work lands; start on a new branch"],
      0,
    ]);
  });

  it("closes once the stream is made even when its first prompt fails, so a second try makes no second stream", async () => {
    const { hook, activity, errors } = mount({ promptAgent: vi.fn(() => Promise.reject(new Error("the agent is already working on this stream"))) });
    await act(async () => expect(await hook.result.current.startStreamInCheckout("/code/app", "", "", "Check out")).toBe(true));
    expect([hook.result.current.open, activity.markBusy.mock.calls, errors()]).toEqual([
      false,
      [
        ["s9", true],
        ["s9", false],
      ],
      ["the agent is already working on this stream"],
    ]);
  });
});
