import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { Backend } from "./app";
import { makeGuard } from "./frame";
import { useNewStream } from "./useNewStream";

function mount(createStream: ReturnType<typeof vi.fn>) {
  const backend = { kind: "desktop", subscribe: () => () => undefined, createStream } as unknown as Backend;
  const nav = { workspace: "/w", refreshStreams: vi.fn(async () => true), openStream: vi.fn() };
  const errors: string[] = [];
  const guard = makeGuard((e) => e && errors.push(e));
  const hook = renderHook(() => useNewStream({ backend, errors: { guard }, nav }));
  act(() => hook.result.current.openNewStream());
  return { hook, nav, errors };
}

describe("new stream", () => {
  it("starts the stream in the open checkout, selects it and closes", async () => {
    const createStream = vi.fn(async () => ({ id: "s9" }));
    const { hook, nav } = mount(createStream);
    await act(async () => void (await hook.result.current.create("Parser")));
    expect([createStream.mock.calls, nav.refreshStreams.mock.calls.length, nav.openStream.mock.calls, hook.result.current.open]).toEqual([
      [["Parser", "/w"]],
      1,
      [["s9"]],
      false,
    ]);
  });

  it("stays open and shows the failure", async () => {
    const { hook, errors } = mount(vi.fn(() => Promise.reject(new Error("/w is not a git worktree: no"))));
    await act(async () => expect(await hook.result.current.create("")).toBe(false));
    expect([hook.result.current.open, errors]).toEqual([true, ["/w is not a git worktree: no"]]);
  });
});
