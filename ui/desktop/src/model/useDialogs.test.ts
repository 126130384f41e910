import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { Backend } from "./app";
import { useDialogs } from "./useDialogs";

describe("dialogs", () => {
  it("keeps the last 41 lines of a checkout's progress", () => {
    const hook = renderHook(() => useDialogs({ backend: { kind: "desktop" } as Backend }));
    act(() => {
      for (let n = 1; n <= 45; n++) hook.result.current.on["checkout-progress"]!({ type: "checkout-progress", stream: "s1", line: `line ${n}` });
    });
    const log = hook.result.current.checkoutLog;
    expect([log.length, log[0], log[40]]).toEqual([41, "line 5", "line 45"]);
  });

  it("empties the checkout log each time the get-project dialog opens", () => {
    const hook = renderHook(() => useDialogs({ backend: { kind: "desktop", getProject: async () => null } as unknown as Backend }));
    act(() => hook.result.current.on["checkout-progress"]!({ type: "checkout-progress", stream: "s1", line: "old" }));
    act(() => hook.result.current.getProject!());
    expect([hook.result.current.getting, hook.result.current.checkoutLog]).toEqual([true, []]);
    act(() => hook.result.current.closeGetProject());
    expect(hook.result.current.getting).toBe(false);
  });

  it.each([
    ["openRemoval", { streamRemoval: 1, removeStream: 1 }, { removeStream: 1 }],
    ["openWhere", { startProject: 1, moveStream: 1 }, { startProject: 1 }],
    ["getProject", { getProject: 1 }, {}],
    ["openAccount", { signIn: 1, signUp: 1, signOut: 1 }, { signIn: 1, signOut: 1 }],
    ["openReviewers", { sharePreview: 1, setReviewers: 1 }, { sharePreview: 1 }],
    ["setNextStepOf", { nextStep: 1 }, {}],
    ["openLanding", { landPlan: 1 }, { landStream: 1, landWhenReady: 1 }],
    [
      "openAgents",
      { agentRegistry: 1, addedAgents: 1, addAgent: 1, addOwnAgent: 1, removeAgent: 1, tryAgent: 1 },
      { agentRegistry: 1, addedAgents: 1, addAgent: 1, addOwnAgent: 1, removeAgent: 1 },
    ],
  ] as const)("offers %s only with the calls of its dialog", (opener, all, some) => {
    const has = (methods: object) => {
      const backend = { kind: "desktop", ...Object.fromEntries(Object.keys(methods).map((m) => [m, async () => null])) } as unknown as Backend;
      return renderHook(() => useDialogs({ backend })).result.current[opener] !== undefined;
    };
    expect([has(all), has(some)]).toEqual([true, false]);
  });

  it("opens the account dialog on the tab asked for, 'you' by default", () => {
    const hook = renderHook(() => useDialogs({ backend: { kind: "desktop" } as Backend }));
    act(() => hook.result.current.showAccount("app"));
    expect([hook.result.current.accountOpen, hook.result.current.accountTab]).toEqual([true, "app"]);
    act(() => hook.result.current.closeAccount());
    act(() => hook.result.current.showAccount());
    expect(hook.result.current.accountTab).toBe("you");
  });

  it.each([
    ["true", async () => true, true],
    ["false", async () => false, false],
    ["a failure", async () => Promise.reject(new Error("engine lock")), null],
    ["no boolean", async () => "yes", null],
  ])("reads the queue help each time the account dialog opens: %s gives %s", async (_, queueHelp, held) => {
    const read = vi.fn(queueHelp);
    const hook = renderHook(() => useDialogs({ backend: { kind: "desktop", queueHelp: read } as unknown as Backend }));
    expect(hook.result.current.queueHelp).toBeNull();
    await act(async () => hook.result.current.showAccount());
    expect(hook.result.current.queueHelp).toBe(held);
    act(() => hook.result.current.closeAccount());
    await act(async () => hook.result.current.showAccount("app"));
    expect(read).toHaveBeenCalledTimes(2);
  });

  it("keeps the queue help unknown without the program's answer, and a switch over an older read", async () => {
    const bare = renderHook(() => useDialogs({ backend: { kind: "desktop" } as Backend }));
    await act(async () => bare.result.current.showAccount());
    expect(bare.result.current.queueHelp).toBeNull();

    let answer!: (on: boolean) => void;
    const queueHelp = () => new Promise<boolean>((resolve) => (answer = resolve));
    const hook = renderHook(() => useDialogs({ backend: { kind: "desktop", queueHelp } as unknown as Backend }));
    act(() => hook.result.current.showAccount());
    act(() => hook.result.current.setQueueHelp(false));
    await act(async () => answer(true));
    expect(hook.result.current.queueHelp).toBe(false);
  });

  it("opens the reviewers dialog before its findings come, and fills them only for the stream still open", async () => {
    const answers: Record<string, (value: unknown) => void> = {};
    const sharePreview = (stream: string) => new Promise((resolve) => (answers[stream] = resolve));
    const backend = { kind: "desktop", sharePreview, setReviewers: async () => null } as unknown as Backend;
    const hook = renderHook(() => useDialogs({ backend }));
    act(() => hook.result.current.openReviewers!("s1"));
    expect(hook.result.current.reviewing).toEqual({ stream: "s1", findings: null });
    act(() => hook.result.current.openReviewers!("s2"));
    const finding = { event: "ab", kind: "chat", what: "AWS access key", sample: "AKIA…(20 characters)" };
    await act(async () => answers.s1!([finding]));
    expect(hook.result.current.reviewing).toEqual({ stream: "s2", findings: null });
    await act(async () => answers.s2!([finding]));
    expect(hook.result.current.reviewing).toEqual({ stream: "s2", findings: [finding] });
    act(() => hook.result.current.closeReviewers());
    expect(hook.result.current.reviewing).toBeNull();
  });

  it("shows no findings when the preview fails", async () => {
    const backend = { kind: "desktop", sharePreview: async () => Promise.reject(new Error("unknown stream s1")), setReviewers: async () => null };
    const hook = renderHook(() => useDialogs({ backend: backend as unknown as Backend }));
    await act(async () => hook.result.current.openReviewers!("s1"));
    expect(hook.result.current.reviewing).toEqual({ stream: "s1", findings: [] });
  });
});

describe("the landing dialog", () => {
  it("is offered to the desktop program, never to a web page", () => {
    const opener = (kind: string) =>
      renderHook(() => useDialogs({ backend: { kind, landPlan: async () => null } as unknown as Backend })).result.current.openLanding;
    expect([opener("desktop") !== undefined, opener("memory") !== undefined, opener("web") !== undefined]).toEqual([true, true, false]);
  });
});
