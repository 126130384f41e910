import { describe, expect, it } from "vitest";

import type { AgentDelta, EventView, PageQuery } from "../model/types";
import {
  cutPage,
  dropRecorded,
  emptyState,
  explainKnownOf,
  foldDeltas,
  madeByPathOf,
  mergePage,
  pageHas,
  placeholdersOf,
  recordedBlocks,
  sameEvents,
} from "./contentPure";
import { event, streamOf } from "./testEvents";

describe("cutPage", () => {
  const long = streamOf(500);
  // One turn of 500 events: its start lies further back than a page.
  const oneTurn = long.map((e) => ({ ...e, turn: "t" }));
  const cases: [string, EventView[], Partial<PageQuery>, { from: number; events: number }][] = [
    ["an empty stream", [], {}, { from: 0, events: 0 }],
    ["a short stream", streamOf(150), {}, { from: 0, events: 150 }],
    // Event 300 belongs to the turn that starts at 294.
    ["a long stream, back to its turn's start", long, {}, { from: 294, events: 206 }],
    ["a turn that starts more than a page back", oneTurn, {}, { from: 100, events: 400 }],
    ["an unknown anchor", long, { since: "nope", earlier: 20 }, { from: 294, events: 206 }],
    ["an anchor with events before it", long, { since: "e350", earlier: 200 }, { from: 147, events: 353 }],
    ["a turn anchor", long, { turn: "t10", earlier: 0 }, { from: 70, events: 430 }],
    ["count 0", long, { count: 0 }, { from: 500, events: 0 }],
  ];
  it.each(cases)("%s", (_, events, query, want) => {
    const page = cutPage(events, query);
    expect(page.from).toBe(want.from);
    expect(page.events.length).toBe(want.events);
    expect(page.total).toBe(events.length);
    // Of the fixture's kinds only agent messages are not summarised.
    expect(page.earlier?.length).toBe(events.slice(0, want.from).filter((e) => e.kind !== "agent_message").length);
    expect(page.earlierKey).toMatch(/^[0-9a-f]{16}$/);
  });

  it("summarises only the listed kinds, with their own fields", () => {
    const events = [
      event("a", "prompt", "t1", { text: "hi", detail: "x", data: { k: 1 } }),
      event("b", "agent_message", "t1", { text: "long answer" }),
      event("c", "detour", null, { text: "no", detail: "lesson", reverted: true, withheld: true }),
      ...streamOf(200, 7, "z").map((e) => ({ ...e, turn: "t9" })),
    ];
    expect(cutPage(events, {}).earlier).toEqual([
      { kind: "prompt", wallMs: 1000, text: "hi", turn: "t1", data: { k: 1 } },
      { kind: "detour", wallMs: 1000, detail: "lesson", reverted: true, withheld: true },
    ]);
  });

  it("leaves out the summaries the caller holds, until they change", () => {
    const events = streamOf(300);
    const first = cutPage(events, {});
    expect(cutPage(events, { known: first.earlierKey }).earlier).toBeNull();
    const undone = events.map((e, at) => (at < 50 ? { ...e, reverted: true } : e));
    const again = cutPage(undone, { known: first.earlierKey });
    expect(again.earlierKey).not.toBe(first.earlierKey);
    expect(again.earlier).not.toBeNull();
  });
});

describe("placeholdersOf", () => {
  it("lays each summary over an empty event numbered by its place", () => {
    expect(placeholdersOf([{ kind: "prompt", wallMs: 5, text: "go", turn: "t1" }, { kind: "turn_end", wallMs: 6, reverted: true }])).toEqual([
      event("earlier:0", "prompt", "t1", { author: "", device: "", wallMs: 5, text: "go" }),
      event("earlier:1", "turn_end", null, { author: "", device: "", wallMs: 6, reverted: true }),
    ]);
  });
});

describe("sameEvents", () => {
  const events = streamOf(5);
  it.each([
    ["an equal copy", events.map((e) => ({ ...e })), true],
    ["one more event", [...events, event("x", "chat")], false],
    ["a turn undone", events.map((e) => ({ ...e, reverted: true })), false],
    ["a changed text", events.map((e, at) => (at === 0 ? { ...e, text: "new" } : e)), false],
    ["another id", events.map((e, at) => (at === 4 ? { ...e, id: "other" } : e)), false],
  ])("with %s: %s", (_, next, same) => {
    expect(sameEvents(events, next)).toBe(same);
  });
});

describe("mergePage", () => {
  const events = streamOf(300);
  const first = cutPage(events, {});
  const shown = mergePage(emptyState("s"), first)!;

  it("fills an empty state from the reply", () => {
    expect(shown).toMatchObject({ stream: "s", from: 98, earlierKey: first.earlierKey });
    expect(shown.earlier.length).toBe(first.earlier!.length);
  });

  it("keeps the state object when the reply brings nothing new", () => {
    expect(mergePage(shown, cutPage(events, { known: shown.earlierKey }))).toBe(shown);
  });

  it("keeps the placeholders while the key holds and takes the new events", () => {
    const grown = [...events, event("new", "chat")];
    const merged = mergePage(shown, cutPage(grown, { since: shown.events[0].id, known: shown.earlierKey }))!;
    expect(merged.earlier).toBe(shown.earlier);
    expect(merged.events.at(-1)?.id).toBe("new");
  });

  it("rebuilds the placeholders when the key changed", () => {
    const undone = events.map((e, at) => (at < 10 ? { ...e, reverted: true } : e));
    const merged = mergePage(shown, cutPage(undone, { known: shown.earlierKey }))!;
    expect(merged.earlier).not.toBe(shown.earlier);
    expect(merged.events).toBe(shown.events);
    expect(merged.earlier[0].reverted).toBe(true);
  });

  it("asks for a reload when the reply left out summaries the state no longer holds", () => {
    const reply = cutPage(events, { known: shown.earlierKey });
    expect(mergePage({ ...shown, earlierKey: "0000000000000000" }, reply)).toBeNull();
  });
});

describe("live blocks", () => {
  const piece = (block: number, text: string, kind: AgentDelta["kind"] = "message", turn = "t1"): AgentDelta => ({ stream: "s", turn, block, kind, text });

  it("appends interleaved pieces to their own blocks in arrival order", () => {
    const live = foldDeltas([], [piece(0, "Hel"), piece(1, "Thinking", "thought"), piece(0, "lo"), piece(1, " hard", "thought")]);
    expect(live).toEqual([
      { turn: "t1", block: 0, kind: "message", text: "Hello" },
      { turn: "t1", block: 1, kind: "thought", text: "Thinking hard" },
    ]);
    expect(foldDeltas(live, [piece(0, "!", "message", "t2")]).map((b) => b.turn)).toEqual(["t1", "t1", "t2"]);
  });

  it("drops the pieces of a block already recorded", () => {
    const recorded = recordedBlocks([event("m", "agent_message", "t1", { block: 0 })]);
    expect(foldDeltas([], [piece(0, "late"), piece(1, "new")], recorded).map((b) => b.block)).toEqual([1]);
  });

  it("drops the blocks the events recorded and keeps the list when none was", () => {
    const live = foldDeltas([], [piece(0, "a"), piece(1, "b")]);
    expect(dropRecorded(live, [event("x", "chat")])).toBe(live);
    expect(dropRecorded(live, [event("m", "agent_message", "t1", { block: 1 })])).toEqual([live[0]]);
  });
});

describe("pageHas", () => {
  const events = [event("a", "turn_start", "t1"), event("b", "agent_message", "t2")];
  it.each([
    ["a shown event", { event: "b", turn: null }, true],
    ["an event not shown, though its turn starts here", { event: "zz", turn: "t1" }, false],
    ["a turn whose start is shown", { event: null, turn: "t1" }, true],
    ["a turn with no start or prompt shown", { event: null, turn: "t2" }, false],
  ])("%s: %s", (_, target, has) => {
    expect(pageHas(events, target)).toBe(has);
  });
});

describe("what the changes view reads", () => {
  const events = [
    event("1", "file_change", "t1", { text: "M src/a.ts" }),
    event("2", "file_change", "t2", { text: "A src/a.ts" }),
    event("3", "file_change", "t3", { text: "M src/b.ts", reverted: true }),
    event("4", "annotation", null, { detail: "why:turn:t1:src/a.ts", text: "because" }),
    event("5", "annotation", null, { detail: "changes:t1", text: "summary" }),
  ];
  it("maps each path to the turns that changed it, leaving out undone turns", () => {
    expect(madeByPathOf(events)).toEqual(new Map([["src/a.ts", ["t1", "t2"]]]));
    expect(madeByPathOf(null).size).toBe(0);
  });
  it("knows the explanations already given", () => {
    expect(explainKnownOf(events)).toEqual(new Map([["why:turn:t1:src/a.ts", "because"]]));
  });
});
