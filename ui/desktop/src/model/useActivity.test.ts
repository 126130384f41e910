import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { makeStream } from "../stream/page/testModel";
import { makeActivity } from "../testing/records";
import { showWindow } from "../testing/visibility";
import type { Backend } from "./app";
import type { ActivityView, StreamSummary } from "./types";
import { pollInterval, useActivity } from "./useActivity";

const view = makeActivity;

function mount(
  answers: Record<string, ActivityView>,
  streams: StreamSummary[],
  selected: string | null = null,
  batchUpdate: (update: () => void) => void = (update) => update(),
) {
  const agentActivity = vi.fn(async (stream: string) => answers[stream] ?? view({}));
  const backend = { kind: "desktop", subscribe: () => () => undefined, agentActivity } as unknown as Backend;
  const hook = renderHook(({ selected }) => useActivity({ backend, nav: { streams, selected }, batchUpdate }), {
    initialProps: { selected },
  });
  const readsOf = (stream: string) => agentActivity.mock.calls.filter(([s]) => s === stream).length;
  return { hook, agentActivity, readsOf };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 0, 1, 12, 0));
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("activity", () => {
  it("reads the activity of own, open streams once the first list arrives", async () => {
    const streams = [
      makeStream({ id: "own" }),
      makeStream({ id: "theirs", own: false }),
      makeStream({ id: "landed", landed: true }),
      makeStream({ id: "hidden", hidden: true }),
    ];
    const { readsOf } = mount({}, streams);
    await settle();
    expect(["own", "theirs", "landed", "hidden"].map(readsOf)).toEqual([1, 0, 0, 0]);
  });

  it("reads an armed stream whose wake time passed an hour ago 3 s after the start", async () => {
    const { readsOf } = mount({ s1: view({ state: "armed", wakeMs: Date.now() - 3_600_000 }) }, [makeStream({})]);
    await settle();
    expect(readsOf("s1")).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(readsOf("s1")).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(readsOf("s1")).toBe(2);
  });

  it.each([
    ["an agent that writes a log", view({ state: "background", log: "/tmp/run.log" }), 2000],
    ["a running background agent", view({ state: "background", agents: [{ state: "running" }] }), 5000],
    ["a busy agent", view({ state: "working" }), 15000],
  ])("polls the selected stream with %s every %i ms", async (_, answer, every) => {
    const { readsOf } = mount({ s1: answer }, [makeStream({})], "s1");
    await settle();
    const before = readsOf("s1");
    await act(() => vi.advanceTimersByTimeAsync(every - 1));
    expect(readsOf("s1")).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(readsOf("s1")).toBe(before + 1);
  });

  it("asks nothing at rest, nor while the window is hidden, and reads at once when it is shown again", async () => {
    const rest = mount({ s1: view({}) }, [makeStream({})], "s1");
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(3_600_000));
    expect(rest.readsOf("s1")).toBe(1);
    rest.hook.unmount();

    const { readsOf } = mount({ s1: view({ state: "working" }) }, [makeStream({})], "s1");
    await settle();
    const before = readsOf("s1");
    showWindow(false);
    await act(() => vi.advanceTimersByTimeAsync(15000 * 4));
    expect(readsOf("s1")).toBe(before);
    await act(async () => showWindow(true));
    await settle();
    expect(readsOf("s1")).toBe(before + 1);
    await act(() => vi.advanceTimersByTimeAsync(15000));
    expect(readsOf("s1")).toBe(before + 2);
  });

  it.each([
    [false, view({}), null],
    [false, undefined, null],
    [true, undefined, 15000],
    [false, view({ state: "background" }), 15000],
  ])("busy %s with %j polls every %s ms", (busy, activity, every) => expect(pollInterval(busy, activity)).toBe(every));

  it("follows the agent's text and the end of its turn", async () => {
    const { hook, readsOf } = mount({}, [makeStream({ own: false })]);
    const on = () => hook.result.current.on;
    act(() => on()["agent-delta"]!({ type: "agent-delta", delta: { stream: "s1", turn: "t", block: 0, kind: "message", text: "hi" } }));
    expect(hook.result.current.busy.s1).toBe(true);
    act(() => on()["turn-finished"]!({ type: "turn-finished", outcome: { stream: "s1", turn: "t", error: null } }));
    expect(hook.result.current.busy.s1).toBe(false);
    await settle();
    expect([readsOf("s1"), hook.result.current.busy.s1]).toEqual([1, false]);
  });

  it("drops a read asked before the turn ended, which would show the ended turn busy", async () => {
    let answer!: (view: ActivityView) => void;
    const { hook, agentActivity } = mount({}, [makeStream({})]);
    await settle();
    agentActivity.mockImplementationOnce(() => new Promise<ActivityView>((resolve) => (answer = resolve)));
    const on = () => hook.result.current.on;
    act(() => on()["stream-changed"]!({ type: "stream-changed", stream: "s1" }));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    act(() => on()["turn-finished"]!({ type: "turn-finished", outcome: { stream: "s1", turn: null, error: "refused", prompt: "go" } }));
    await act(async () => answer(view({ state: "working" })));
    expect(hook.result.current.busy.s1).toBe(false);
    // The read after the end counts.
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hook.result.current.busy.s1).toBe(false);
    expect(hook.result.current.activity.s1?.state).not.toBe("working");
  });

  it("drops a read's answer whose batched update comes after the turn ended", async () => {
    const batched: (() => void)[] = [];
    const { hook } = mount({ s1: view({ state: "working" }) }, [makeStream({})], null, (update) => batched.push(update));
    await settle();
    batched.length = 0;
    const on = () => hook.result.current.on;
    act(() => hook.result.current.markBusy("s1", true));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    act(() => on()["stream-changed"]!({ type: "stream-changed", stream: "s1" }));
    await settle();
    expect(batched).toHaveLength(1);
    act(() => on()["turn-finished"]!({ type: "turn-finished", outcome: { stream: "s1", turn: null, error: "exited", prompt: "go" } }));
    act(() => batched.splice(0).forEach((update) => update()));
    expect(hook.result.current.busy.s1).toBe(false);
    expect(hook.result.current.activity.s1?.state).not.toBe("working");
  });

  it("marks the selected stream seen on its changes, at most once a second", async () => {
    const { hook } = mount({}, [], "s1");
    const changed = (stream: string) => hook.result.current.on["stream-changed"]!({ type: "stream-changed", stream });
    await act(async () => {
      changed("s1");
      changed("other");
    });
    const first = hook.result.current.seen.s1;
    expect([first, hook.result.current.seen.other]).toEqual([Date.now(), undefined]);
    await act(() => vi.advanceTimersByTimeAsync(400));
    await act(async () => changed("s1"));
    expect(hook.result.current.seen.s1).toBe(first);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(hook.result.current.seen.s1).toBe(first + 1000);
    expect(JSON.parse(localStorage.getItem("seen")!)).toEqual({ s1: first + 1000 });
  });

  it("keeps the first start as the time unseen changes count from", () => {
    const { hook } = mount({}, []);
    const since = hook.result.current.seenSince;
    vi.setSystemTime(Date.now() + 60_000);
    expect(mount({}, []).hook.result.current.seenSince).toBe(since);
  });
});
