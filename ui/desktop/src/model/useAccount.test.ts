import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Backend } from "./app";
import type { RemoteStream } from "./types";
import { makeGuard } from "./frame";
import { lastServer, recentPeople, useAccount } from "./useAccount";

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

describe("signing in and out", () => {
  function mount(more: Record<string, unknown>, lists: () => Promise<unknown> = async () => undefined) {
    const syncStatus = vi.fn(async () => ({ state: "local" }));
    const backend = {
      kind: "desktop",
      subscribe: () => () => undefined,
      syncStatus,
      currentAccount: async () => null,
      signUp: vi.fn(async () => ({ id: "b1", handle: "bo" })),
      signOut: vi.fn(async () => null),
      ...more,
    } as unknown as Backend;
    const shown: (string | null)[] = [];
    const setError = (error: string | null) => void shown.push(error);
    const guard = makeGuard(setError);
    // Reading the lists is a guarded action of its own, as in the program: it clears the bar first.
    const nav = { refreshStreams: vi.fn(() => guard(lists)) };
    const hook = renderHook(() => useAccount({ backend, errors: { error: null, setError, guard }, nav }));
    return { hook, backend, nav, syncStatus, error: () => shown.at(-1) ?? null };
  }
  afterEach(() => window.localStorage.clear());

  it.each([
    ["online", false, null],
    ["while the server is away", true, "Signed in on this machine; the server is away, so syncing waits for it."],
  ])("signs in %s: keeps the address, takes the account, reads the status and the streams again", async (_, offline, note) => {
    const signIn = vi.fn(async () => ({ account: { id: "a1", handle: "ada" }, offline }));
    const { hook, nav, syncStatus, error } = mount({ signIn });
    await waitFor(() => expect(hook.result.current.accountKnown).toBe(true));
    const reads = syncStatus.mock.calls.length;
    expect(await act(() => hook.result.current.signIn!("http://team.local:8740", "ada", "pw"))).toBe(true);
    expect(signIn).toHaveBeenCalledWith("http://team.local:8740", "ada", "pw");
    expect([hook.result.current.account?.handle, lastServer(), error()]).toEqual(["ada", "http://team.local:8740", note]);
    expect([syncStatus.mock.calls.length - reads, nav.refreshStreams.mock.calls.length]).toEqual([1, 1]);
  });

  it("leaves a failed read of the lists on the bar, not the offline notice over it", async () => {
    const signIn = vi.fn(async () => ({ account: { id: "a1", handle: "ada" }, offline: true }));
    const { hook, error } = mount({ signIn }, async () => Promise.reject(new Error("the store is locked")));
    expect(await act(() => hook.result.current.signIn!("http://s", "ada", "pw"))).toBe(true);
    expect([hook.result.current.account?.handle, error()]).toEqual(["ada", "the store is locked"]);
  });

  it("keeps everything as it was when the server refuses the sign-in", async () => {
    const signIn = vi.fn(async () => Promise.reject(new Error("the team server refused: wrong email, handle or password")));
    const { hook, nav, error } = mount({ signIn });
    expect(await act(() => hook.result.current.signIn!("http://s", "ada", "nope"))).toBe(false);
    expect([hook.result.current.account, lastServer(), error(), nav.refreshStreams.mock.calls.length]).toEqual([
      null,
      "",
      "the team server refused: wrong email, handle or password",
      0,
    ]);
  });

  it("signs up without signing in, and signs out to a local status", async () => {
    const signIn = vi.fn(async () => ({ account: { id: "a1", handle: "ada" }, offline: false }));
    const { hook, backend, nav } = mount({ signIn });
    const form = { email: "bo@x", handle: "bo", name: "Bo", password: "pw pw pw", invite: "t" };
    expect(await act(() => hook.result.current.signUp!("http://s", form))).toBe(true);
    expect(backend.signUp).toHaveBeenCalledWith("http://s", "bo@x", "bo", "Bo", "pw pw pw", "t");
    expect([signIn.mock.calls.length, hook.result.current.account]).toEqual([0, null]);

    await act(() => hook.result.current.signIn!("http://s", "ada", "pw"));
    act(() => hook.result.current.on["sync-status"]!({ type: "sync-status", status: { state: "online", server: "http://s", streams: 0 } }));
    expect(await act(() => hook.result.current.signOut!())).toBe(true);
    expect([hook.result.current.account, hook.result.current.sync, nav.refreshStreams.mock.calls.length]).toEqual([null, { state: "local" }, 2]);
  });

  it("offers no sign-in where the program lacks one of its calls", () => {
    const { hook } = mount({ signIn: undefined });
    expect([hook.result.current.signIn, hook.result.current.signUp, hook.result.current.signOut]).toEqual([undefined, undefined, undefined]);
  });
});
