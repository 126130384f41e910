import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { Backend } from "./app";
import type { RemoteStream } from "./types";
import { recentPeople, useAccount } from "./useAccount";

const remote = (id: string, owner: string, members: string[], updatedMs: number): RemoteStream => ({
  id,
  owner,
  project: null,
  title: id,
  review: null,
  landed: false,
  hidden: false,
  visibility: null,
  members,
  updatedMs,
});

describe("recentPeople", () => {
  it.each([
    ["nobody without streams", [], []],
    ["the members of own streams and the owners of others, newest first", [remote("a", "me", ["ann", "bo"], 1), remote("b", "cy", ["me"], 5)], ["cy", "ann", "bo"]],
    ["nobody from streams the user is not part of", [remote("a", "cy", ["dee"], 1)], []],
    ["each once, never the user", [remote("a", "me", ["me", "ann"], 2), remote("b", "ann", ["me"], 1)], ["ann"]],
    ["the first five", [remote("a", "me", ["p1", "p2", "p3", "p4", "p5", "p6"], 1)], ["p1", "p2", "p3", "p4", "p5"]],
  ])("%s", (_, streams, people) => expect(recentPeople(streams, "me")).toEqual(people));
});

describe("account", () => {
  function mount(sync: unknown) {
    const remoteStreams = vi.fn(async () => [remote("r1", "bo", [], 1)]);
    const backend = {
      kind: "desktop",
      subscribe: () => () => undefined,
      syncStatus: async () => sync,
      currentAccount: async () => ({ id: "me", handle: "ada" }),
      localUser: async () => "ada",
      remoteStreams,
    } as unknown as Backend;
    const deps = { backend, errors: { error: null, setError: vi.fn(), guard: vi.fn() }, nav: { refreshStreams: vi.fn() } };
    return { hook: renderHook(() => useAccount(deps)), remoteStreams };
  }

  it("reads the team's streams only while online, and empties them when the sync stops", async () => {
    const { hook, remoteStreams } = mount({ state: "offline", server: "s", error: "x" });
    await waitFor(() => expect(hook.result.current.accountKnown).toBe(true));
    expect([hook.result.current.me, hook.result.current.account?.handle, remoteStreams.mock.calls.length]).toEqual(["ada", "ada", 0]);
    act(() => hook.result.current.refreshRemote());
    expect(remoteStreams).not.toHaveBeenCalled();

    act(() => hook.result.current.on["sync-status"]!({ type: "sync-status", status: { state: "online", server: "s", streams: 1 } }));
    await waitFor(() => expect(hook.result.current.remote.map((r) => r.id)).toEqual(["r1"]));
    expect(hook.result.current.remoteById.get("r1")?.owner).toBe("bo");

    act(() => hook.result.current.on["sync-status"]!({ type: "sync-status", status: { state: "offline", server: "s", error: "gone" } }));
    expect([hook.result.current.sync.state, hook.result.current.remote]).toEqual(["offline", []]);
  });

  it("knows the account once its read settled, also when it failed", async () => {
    const backend = { kind: "desktop", subscribe: () => () => undefined, currentAccount: () => Promise.reject(new Error("no store")) } as unknown as Backend;
    const hook = renderHook(() => useAccount({ backend, errors: { error: null, setError: vi.fn(), guard: vi.fn() }, nav: { refreshStreams: vi.fn() } }));
    await waitFor(() => expect(hook.result.current.accountKnown).toBe(true));
    expect([hook.result.current.account, hook.result.current.sync, hook.result.current.me]).toEqual([null, { state: "local" }, ""]);
  });
});
