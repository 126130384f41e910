import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { makeStream } from "../stream/page/testModel";
import type { Backend } from "./app";
import { useCheckout } from "./useCheckout";

const status = (branch: string) => ({ branch, upstream: null, ahead: 0, behind: 0, files: [] });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function mount(workspaceStatus: ReturnType<typeof vi.fn>) {
  const backend = { kind: "desktop", subscribe: () => () => undefined, workspaceStatus } as unknown as Backend;
  const streams = [makeStream({ id: "here", repo: "/w" }), makeStream({ id: "away", repo: "/x" })];
  return renderHook(({ workspace }) => useCheckout({ backend, nav: { workspace, streams } }), { initialProps: { workspace: "/w" as string | null } });
}

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("checkout status", () => {
  it("is read again on its own streams' changes and its workspace's events, at most once a second", async () => {
    const workspaceStatus = vi.fn(async () => status("main"));
    const hook = mount(workspaceStatus);
    await settle();
    expect(hook.result.current.status?.branch).toBe("main");
    const on = () => hook.result.current.on;
    act(() => on()["stream-changed"]!({ type: "stream-changed", stream: "away" }));
    act(() => on()["workspace-changed"]!({ type: "workspace-changed", state: { workspace: "/x", branch: null, target: null, stream: null } }));
    await settle(2000);
    expect(workspaceStatus).toHaveBeenCalledTimes(1);
    act(() => on()["turn-finished"]!({ type: "turn-finished", outcome: { stream: "here" } }));
    act(() => on()["workspace-changed"]!({ type: "workspace-changed", state: { workspace: "/w", branch: null, target: null, stream: null } }));
    await settle(999);
    expect(workspaceStatus).toHaveBeenCalledTimes(2);
    await settle(1000);
    expect(workspaceStatus).toHaveBeenCalledTimes(3);
  });

  it("keeps the old status when a read fails, and drops it when the checkout closes", async () => {
    const workspaceStatus = vi.fn().mockResolvedValueOnce(status("main")).mockRejectedValue(new Error("git: locked"));
    const hook = mount(workspaceStatus);
    await settle();
    act(() => hook.result.current.refresh());
    await settle(1000);
    expect([workspaceStatus.mock.calls.length, hook.result.current.status?.branch]).toEqual([2, "main"]);
    hook.rerender({ workspace: null });
    expect(hook.result.current.status).toBeNull();
  });

  it("drops a late reply for a checkout that is no longer open", async () => {
    let answer!: (value: unknown) => void;
    const workspaceStatus = vi.fn((workspace: string) => (workspace === "/w" ? new Promise((r) => (answer = r)) : Promise.resolve(status("other"))));
    const hook = mount(workspaceStatus);
    hook.rerender({ workspace: "/x" });
    await settle();
    await act(async () => answer(status("main")));
    expect(hook.result.current.status?.branch).toBe("other");
  });
});
