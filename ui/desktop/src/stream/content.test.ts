import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { PageMessage } from "../backend/desktop";
import type { Backend, Content, RevealTarget } from "../model/app";
import { makeGuard } from "../model/frame";
import type { Update } from "../model/pacing";
import type { EventView, PageQuery, StreamPage } from "../model/types";
import { useContent } from "./content";
import { cutPage } from "./contentPure";
import { event, streamOf } from "./testEvents";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(100_000);
});
afterEach(() => vi.useRealTimers());

const wait = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

// A program over streams held in memory; tests change the lists between calls.
function fakeBackend(streams: Record<string, EventView[]>, extra: Partial<Backend> = {}) {
  const queries: PageQuery[] = [];
  const backend = {
    kind: "desktop",
    subscribe: () => () => {},
    streamPage: vi.fn(async (stream: string, query: PageQuery) => {
      queries.push(query);
      return cutPage(streams[stream] ?? [], query);
    }),
    streamEvents: vi.fn(async (stream: string) => streams[stream] ?? []),
    isBusy: vi.fn(async () => true),
    ...extra,
  } as Backend & { streamPage: ReturnType<typeof vi.fn> };
  return { backend, queries };
}

interface Setup {
  selected?: string | null;
  reveal?: RevealTarget | null;
  // Holds background updates until `flush` when set.
  held?: boolean;
}

function renderContent(backend: Backend, { selected = "s1", reveal = null, held = false }: Setup = {}) {
  const errors: string[] = [];
  const guard = makeGuard((error) => void (error !== null && errors.push(error)));
  const activity = { markBusy: vi.fn(), refreshActivity: vi.fn(), markSeen: vi.fn() };
  const queue: Update[] = [];
  const batchUpdate = (update: Update) => (held ? queue.push(update) : update());
  const renders: Content[] = [];
  const hook = renderHook(
    ({ selected, reveal }: { selected: string | null; reveal: RevealTarget | null }) => {
      const content = useContent({ backend, selected, guard, activity, reveal: { reveal }, batchUpdate });
      renders.push(content);
      return content;
    },
    { initialProps: { selected, reveal } },
  );
  const send = (message: PageMessage) => act(() => hook.result.current.on[message.type]?.(message as never));
  const flush = () => act(() => queue.splice(0).forEach((update) => update()));
  return { hook, errors, activity, send, flush, renders, content: () => hook.result.current };
}

const delta = (stream: string, block: number, text: string, turn = "t9"): PageMessage => ({
  type: "agent-delta",
  delta: { stream, turn, block, kind: "message", text },
});

describe("opening a stream", () => {
  it("shows the last 200 events from a turn's start, and 1,000 ms later the 200 before them", async () => {
    const { backend, queries } = fakeBackend({ s1: streamOf(1000) });
    const { content, activity } = renderContent(backend);
    expect(content().loadingStream).toBe("s1");
    await wait();
    // Event 800 belongs to the turn that starts at 798.
    expect(content().events[0].id).toBe("e798");
    expect(content().hasEarlier).toBe(true);
    // 114 whole turns before the page, three summarised events each.
    expect(content().earlier.length).toBe(342);
    expect(content().known.length).toBe(content().earlier.length + content().events.length);
    expect(content().loadingStream).toBeNull();
    expect(activity.markBusy).toHaveBeenCalledWith("s1", true);
    expect(activity.markSeen).toHaveBeenCalledWith("s1");

    await wait(999);
    expect(queries.length).toBe(1);
    await wait(1);
    expect(queries[1]).toEqual({ since: "e798", turn: null, earlier: 200, count: 200, known: queries[1].known });
    expect(queries[1].known).toMatch(/^[0-9a-f]{16}$/);
    expect(content().events[0].id).toBe("e595");

    // "Show earlier" goes on until nothing lies before the page.
    const starts: number[] = [];
    while (content().hasEarlier) {
      act(() => content().loadEarlier());
      await wait();
      starts.push(Number(content().events[0].id.slice(1)));
    }
    expect(starts).toEqual([392, 189, 0]);
    expect(content().earlier).toEqual([]);
  });

  it("starts 20 events before an event brought up just before", async () => {
    const { backend, queries } = fakeBackend({ s1: streamOf(1000) });
    const { content } = renderContent(backend, { reveal: { event: "e300", turn: "t42", at: Date.now() - 100 } });
    await wait();
    expect(queries[0]).toMatchObject({ since: "e300", turn: "t42", earlier: 20 });
    // Event 280 belongs to the turn that starts at 280.
    expect(content().events[0].id).toBe("e280");
  });

  it("brings in the part that holds an event brought up after the page loaded", async () => {
    const { backend, queries } = fakeBackend({ s1: streamOf(1000) });
    const { hook, content } = renderContent(backend);
    await wait();
    hook.rerender({ selected: "s1", reveal: { event: "e500", turn: "t71", at: Date.now() } });
    await wait();
    expect(queries[1]).toMatchObject({ since: "e500", earlier: 20 });
    expect(content().events.some((e) => e.id === "e500")).toBe(true);
    // A target already shown loads nothing.
    hook.rerender({ selected: "s1", reveal: { event: "e900", turn: "t128", at: Date.now() + 1 } });
    await wait();
    expect(queries.length).toBe(2);
  });

  it("discards everything of the previous stream, and drops its late replies", async () => {
    let answer!: (page: StreamPage) => void;
    const { backend } = fakeBackend({ s2: [event("b", "chat")] });
    backend.streamPage.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const { hook, content } = renderContent(backend);
    await wait();
    hook.rerender({ selected: "s2", reveal: null });
    await wait();
    answer(cutPage([event("a", "chat")], {}));
    await wait();
    expect(content().events.map((e) => e.id)).toEqual(["b"]);
    expect(content().stream).toBe("s2");
  });
});

describe("loads", () => {
  it("never lets the late reply of an older request win", async () => {
    const replies: ((page: StreamPage) => void)[] = [];
    const { backend } = fakeBackend({ s1: [] });
    const { content } = renderContent(backend);
    await wait();
    backend.streamPage.mockImplementation(() => new Promise((resolve) => replies.push(resolve)));
    act(() => void content().reloadEvents("s1"));
    act(() => void content().reloadEvents("s1"));
    replies[1](cutPage([event("new", "chat")], {}));
    await wait();
    replies[0](cutPage([event("old", "chat")], {}));
    await wait();
    expect(content().events.map((e) => e.id)).toEqual(["new"]);
  });

  it("asks again without a key when the reply left out summaries it no longer holds", async () => {
    const { backend, queries } = fakeBackend({ s1: streamOf(300) });
    const { content } = renderContent(backend);
    await wait();
    backend.streamPage.mockImplementationOnce(async (_: string, query: PageQuery) => {
      queries.push(query);
      return { ...cutPage(streamOf(300), query), earlier: null, earlierKey: "00000000000000ff" };
    });
    await act(() => content().reloadEvents("s1"));
    expect(queries.slice(1).map((q) => q.known === null)).toEqual([false, true]);
    expect(content().earlier.length).toBeGreaterThan(0);
  });

  it("asks without a key only once, even when the backend never sends the summaries", async () => {
    const { backend, queries } = fakeBackend({ s1: streamOf(300) });
    backend.streamPage.mockImplementation(async (_: string, query: PageQuery) => {
      queries.push(query);
      return { ...cutPage(streamOf(300), query), earlier: null, earlierKey: "00000000000000ff" };
    });
    const { content } = renderContent(backend);
    await wait();
    expect(queries.filter((q) => q.known === null).length).toBeLessThan(3);
    expect(content().events.length).toBeGreaterThan(0);
    expect(content().earlier).toEqual([]);
  });

  it("keeps the old objects when a reload brings nothing new", async () => {
    const { backend } = fakeBackend({ s1: streamOf(300) }, { listComments: async () => [{ id: "c1" }] });
    const { content } = renderContent(backend);
    await wait();
    const before = content();
    await act(() => content().reloadEvents("s1"));
    expect(content().events).toBe(before.events);
    expect(content().earlier).toBe(before.earlier);
    expect(content().comments).toBe(before.comments);
  });

  it("reads the side facts quietly: failures and missing methods give null", async () => {
    const failing = async () => {
      throw new Error("Command review_status not found");
    };
    const cases: [string, Partial<Backend>, Partial<Content>][] = [
      ["all failing", { undoableTurn: failing, listComments: failing, reviewStatus: failing, personalPolicy: failing }, { undoable: null, comments: null, review: null, personal: null, queue: null }],
      ["none offered", {}, { undoable: null, comments: null, review: null, personal: null, queue: null }],
      [
        "a project without the merge queue",
        { undoableTurn: async () => "t1", reviewStatus: async () => ({ usesQueue: false }), queueListing: async () => ["x"] },
        { undoable: "t1", review: { usesQueue: false }, queue: null },
      ],
      ["a project with the merge queue", { reviewStatus: async () => ({ usesQueue: true }), queueListing: async () => ["x"] }, { queue: ["x"] }],
      ["a queue listing that fails", { reviewStatus: async () => ({ usesQueue: true }), queueListing: failing }, { review: { usesQueue: true }, queue: null }],
    ];
    for (const [name, extra, want] of cases) {
      const { backend } = fakeBackend({ s1: [] }, extra);
      const { content, errors, hook } = renderContent(backend);
      await wait();
      expect({ name, ...content() }).toMatchObject({ name, ...want });
      expect(errors).toEqual([]);
      hook.unmount();
    }
  });

  it("fetches the whole list when asked, and cuts the page from it", async () => {
    const whole = [event("a", "file_change", "t1", { text: "M a.ts" }), event("b", "annotation", null, { detail: "why:x", text: "so" })];
    const { backend } = fakeBackend({ s1: whole });
    const { content } = renderContent(backend);
    await wait();
    expect(content().whole).toBeNull();
    act(() => content().wantWhole("s1"));
    await wait();
    expect(backend.streamEvents).toHaveBeenCalledWith("s1");
    expect(content().whole).toEqual(whole);
    expect(content().madeByPath.get("a.ts")).toEqual(["t1"]);
    expect(content().explainKnown.get("why:x")).toBe("so");
    act(() => content().wantWhole(null));
    expect(content().whole).toBeNull();
  });

  it("cuts pages itself when the backend has no page command", async () => {
    const { backend } = fakeBackend({ s1: streamOf(1000) }, { streamPage: undefined });
    const { content } = renderContent(backend);
    await wait();
    expect(content().events[0].id).toBe("e798");
    expect(content().whole).toBeNull();
  });
});

describe("following the stream live", () => {
  it("turns three quick changes into two reloads, the second 1,000 ms after the first began", async () => {
    const { backend } = fakeBackend({ s1: [] });
    const { send } = renderContent(backend);
    await wait();
    const loads = () => backend.streamPage.mock.calls.length - 1;
    send({ type: "stream-changed", stream: "s1" });
    await wait(100);
    send({ type: "stream-changed", stream: "s1" });
    await wait(100);
    send({ type: "stream-changed", stream: "s1" });
    await wait(799);
    expect(loads()).toBe(1);
    await wait(1);
    expect(loads()).toBe(2);
    await wait(5000);
    expect(loads()).toBe(2);
  });

  it("keeps the pieces of two interleaved blocks apart, in arrival order", async () => {
    const { backend } = fakeBackend({ s1: [] });
    const { send, content } = renderContent(backend);
    await wait();
    for (const [block, text] of [[0, "Hel"], [1, "I think"], [0, "lo"], [1, " so"], [0, "!"]] as const) send(delta("s1", block, text));
    await wait(100);
    expect(content().live.map((b) => [b.block, b.text])).toEqual([
      [0, "Hello!"],
      [1, "I think so"],
    ]);
  });

  it("replaces a live block by its recorded message in the same update", async () => {
    const events = [event("p", "prompt", "t9")];
    const { backend } = fakeBackend({ s1: events });
    const { send, flush, content, renders } = renderContent(backend, { held: true });
    await wait();
    send(delta("s1", 0, "Done."));
    flush();
    expect(content().live.length).toBe(1);
    events.push(event("m", "agent_message", "t9", { block: 0, text: "Done." }));
    send({ type: "stream-changed", stream: "s1" });
    await wait();
    flush();
    expect(content().events.map((e) => e.id)).toEqual(["p", "m"]);
    expect(content().live).toEqual([]);
    expect(renders.some((r) => r.events.length === 2 && r.live.length > 0)).toBe(false);
  });

  it("drops a finished turn's live text and reloads", async () => {
    const { backend } = fakeBackend({ s1: [] });
    const { send, content } = renderContent(backend);
    await wait();
    send(delta("s1", 0, "a"));
    send(delta("s1", 1, "b", "t10"));
    send(delta("s1", 2, "c"));
    send({ type: "turn-finished", outcome: { stream: "s1", turn: "t9" } });
    await wait(100);
    expect(content().live.map((b) => b.text)).toEqual(["b"]);
    expect(backend.streamPage).toHaveBeenCalledTimes(2);
  });

  it("ignores the events of other streams", async () => {
    const { backend } = fakeBackend({ s1: [], s2: [] });
    const { send, content } = renderContent(backend);
    await wait();
    send({ type: "stream-changed", stream: "s2" });
    send(delta("s2", 0, "x"));
    send({ type: "turn-finished", outcome: { stream: "s2", turn: "t1" } });
    await wait(2000);
    expect(backend.streamPage).toHaveBeenCalledTimes(1);
    expect(content().live).toEqual([]);
  });
});
