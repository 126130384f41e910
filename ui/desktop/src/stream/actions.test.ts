import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { Backend, Direction } from "../model/app";
import { makeGuard } from "../model/frame";
import type { StreamSummary } from "../model/types";
import { COMPRESSING, useActions } from "./actions";

function setup(more: Partial<Backend>, nav: { selected?: string | null; workspace?: string | null; streams?: Partial<StreamSummary>[] } = {}) {
  const shown: (string | null)[] = [];
  const setError = (e: string | null) => void shown.push(e);
  const backend = { kind: "desktop", subscribe: () => () => {}, ...more } as Backend;
  const deps = {
    backend,
    errors: { setError, guard: makeGuard(setError) },
    nav: {
      selected: "s1",
      workspace: "/src/app",
      streams: [] as StreamSummary[],
      refreshStreams: vi.fn(async () => true),
      leaveStream: vi.fn(async () => {}),
      showStream: vi.fn(),
      setBrowsing: vi.fn(),
      ...nav,
    } as never as Parameters<typeof useActions>[0]["nav"],
    activity: { markBusy: vi.fn(), refreshActivity: vi.fn(), markSeen: vi.fn() },
    content: { reloadEvents: vi.fn(async () => {}), setReview: vi.fn() },
    sessions: { dropSession: vi.fn() },
    checkout: { refresh: vi.fn() },
    account: { refreshRemote: vi.fn() },
  };
  const hook = renderHook(() => useActions(deps));
  // The last text the error bar shows.
  const error = () => shown.at(-1) ?? null;
  return { ...deps, error, actions: () => hook.result.current };
}

describe("talking to the agent", () => {
  it("marks the stream busy for a prompt, and not busy again when it is refused", async () => {
    const promptAgent = vi.fn().mockResolvedValueOnce(null).mockRejectedValueOnce(new Error("Error: the agent is already working on this stream"));
    const { actions, activity, error } = setup({ promptAgent });
    expect(await act(() => actions().ask("fix it", []))).toBe(true);
    expect(await act(() => actions().ask("again", []))).toBe(false);
    expect(promptAgent).toHaveBeenCalledWith("s1", "fix it", []);
    expect(activity.markBusy.mock.calls).toEqual([["s1", true], ["s1", true], ["s1", false]]);
    // Only the prompt taken asks for the agent's activity again, read after the turn is known.
    expect(activity.refreshActivity.mock.calls).toEqual([["s1"]]);
    expect(error()).toBe("the agent is already working on this stream");
  });

  it.each([
    ["started", true],
    ["queued", false],
    ["steered", false],
  ])("after a follow-up that was %s, busy: %s; the queue and the events are read again", async (reply, busy) => {
    const { actions, activity, content } = setup({ followUp: async () => reply, queuedMessages: async () => ["fix it [attached: a.png]"] });
    await act(() => actions().followUp("s1", "fix it", []));
    expect(activity.markBusy).toHaveBeenCalledTimes(busy ? 1 : 0);
    expect(actions().queued.s1).toEqual(["fix it [attached: a.png]"]);
    expect(content.reloadEvents).toHaveBeenCalledWith("s1");
  });

  it.each([
    ["answered", async () => "queued", async () => [], false],
    ["refused", async () => Promise.reject(new Error("attachment: too large")), async () => [], true],
    ["answered, with the queue unreadable after", async () => "queued", async () => Promise.reject(new Error("gone")), false],
  ])("shows a direction from the moment it is sent until it is %s; the box gets back only one that never reached the agent", async (_, reply, queue, back) => {
    let answer!: () => void;
    const held = new Promise<void>((resolve) => (answer = resolve));
    const followUp = vi.fn(async () => {
      await held;
      return reply();
    });
    const file = { name: "a.png", mime: "image/png", data: "AAAA" };
    const { actions } = setup({ followUp, queuedMessages: queue });
    let sent!: Promise<boolean>;
    act(() => void (sent = actions().followUp("s1", "keep it short", [file])));
    expect(actions().directions.s1.map((d) => [d.text, d.failed])).toEqual([["keep it short", false]]);
    answer();
    await act(() => sent);
    const taken: Direction[][] = [];
    act(() => void taken.push(actions().takeBack("s1")));
    act(() => void taken.push(actions().takeBack("s1")));
    expect(taken.map((list) => list.map((d) => [d.text, d.attachments]))).toEqual([back ? [["keep it short", [file]]] : [], []]);
    expect(actions().directions.s1).toEqual([]);
  });

  it("empties the queue it takes back, and reads it again when a turn finishes", async () => {
    let queue = ["later"];
    const { actions } = setup({ dropQueued: async () => void (queue = []), queuedMessages: async () => queue });
    act(() => actions().on["turn-finished"]!({ type: "turn-finished", outcome: { stream: "s1", turn: "t1" } }));
    await act(async () => {});
    expect(actions().queued.s1).toEqual(["later"]);
    await act(() => actions().dropQueued("s1"));
    expect(actions().queued.s1).toEqual([]);
  });
});

describe("undo", () => {
  it.each([
    [["a.ts", "b.ts"], "Undone. Kept as they are, because they changed after the turn: a.ts, b.ts"],
    [[], null],
  ])("with kept paths %j shows %j", async (kept, shown) => {
    const { actions, error, sessions, content, checkout } = setup({ undoTurn: async () => ({ turn: "t1", restored: [], kept }) });
    expect(await act(() => actions().undo())).toBe(true);
    expect(error()).toBe(shown);
    expect(sessions.dropSession).toHaveBeenCalledWith("s1");
    expect(content.reloadEvents).toHaveBeenCalledWith("s1");
    expect(checkout.refresh).toHaveBeenCalled();
  });
});

describe("stream management", () => {
  it("shows the long action while the context is compressed", async () => {
    let done!: () => void;
    const { actions, sessions } = setup({ compressStream: () => new Promise<void>((resolve) => (done = resolve)) });
    let compressed!: Promise<boolean>;
    act(() => void (compressed = actions().compress()));
    expect(actions().streamWork).toBe(COMPRESSING);
    done();
    await act(() => compressed);
    expect(actions().streamWork).toBeNull();
    expect(sessions.dropSession).toHaveBeenCalledWith("s1");
  });

  it("rethrows a failed redo after marking the stream not busy", async () => {
    const { actions, activity } = setup({ redoDetour: async () => Promise.reject(new Error("no such detour")) });
    await expect(actions().redoDetour("s1", "d1", true)).rejects.toThrow("no such detour");
    expect(activity.markBusy.mock.calls).toEqual([["s1", true], ["s1", false]]);
  });

  it("leaves the selected stream it hides", async () => {
    const setHidden = vi.fn(async () => null);
    const { actions, nav, account } = setup({ setHidden });
    await act(() => actions().hide("s1", true));
    expect(setHidden).toHaveBeenCalledWith("s1", true);
    expect(nav.leaveStream).toHaveBeenCalledWith("s1");
    expect(account.refreshRemote).toHaveBeenCalled();
  });

  it.each([
    ["a hidden stream in the list", [{ id: "r1", hidden: true }], "setHidden"],
    ["a stream not in the list", [], "followStream"],
    ["a shown stream in the list", [{ id: "r1", hidden: false }], null],
  ])("adds from the team %s", async (_, streams, called) => {
    const setHidden = vi.fn(async () => null);
    const followStream = vi.fn(async () => null);
    const { actions, nav } = setup({ setHidden, followStream }, { streams });
    await act(() => actions().openFromTeam("r1"));
    expect(setHidden.mock.calls).toEqual(called === "setHidden" ? [["r1", false]] : []);
    expect(followStream.mock.calls).toEqual(called === "followStream" ? [["r1"]] : []);
    expect(nav.refreshStreams).toHaveBeenCalled();
    expect(nav.setBrowsing).toHaveBeenCalledWith(false);
    expect(nav.showStream).toHaveBeenCalledWith("r1");
  });

  it("still closes the browser on the stream when adding it failed, and tells why", async () => {
    const followStream = vi.fn(async () => Promise.reject(new Error("unknown stream r1")));
    const { actions, nav, error } = setup({ followStream }, { streams: [] });
    expect(await act(() => actions().openFromTeam("r1"))).toBe(false);
    expect([error(), nav.setBrowsing, nav.showStream]).toEqual(["unknown stream r1", expect.anything(), expect.anything()]);
    expect(nav.setBrowsing).toHaveBeenCalledWith(false);
    expect(nav.showStream).toHaveBeenCalledWith("r1");
  });

  it("opens the new stream made from a summary, only with a checkout open", async () => {
    const newStreamFrom = vi.fn(async () => ({ id: "s2" }));
    const { actions, nav } = setup({ newStreamFrom });
    await act(() => actions().newFrom!());
    expect(newStreamFrom).toHaveBeenCalledWith("s1", "/src/app");
    expect(nav.showStream).toHaveBeenCalledWith("s2");
    const closed = setup({ newStreamFrom }, { workspace: null });
    expect(await closed.actions().newFrom!()).toBe(false);
    expect(newStreamFrom).toHaveBeenCalledTimes(1);
  });
});
