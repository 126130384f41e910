import { describe, expect, it } from "vitest";

import type { ActivityView, EventView, PermissionRequest } from "../../model/types";
import type { ToolsItem } from "./calls";
import { transcriptFacts } from "./facts";
import { call, data, ev, gate, MORNING, result, rowsOf, said, turnOf } from "./fixtures";
import { dataOf } from "./text";
import { groupItems, TurnGrouper, type CheckItem, type PlanItem, type TranscriptItem } from "./items";
import { tailRows, windowOf, type DetourRow, type TranscriptRow, type TurnEndRow } from "./rows";

const shape = (items: TranscriptItem[]) =>
  items.map((item) => (item.type === "event" ? item.event.kind : item.type === "tools" ? `tools(${item.calls.map((c) => c.callId).join(",")})` : item.type));

// What the rows show, without the day separators.
const shown = (rows: TranscriptRow[]) =>
  rows.filter((row) => row.type !== "day").map((row) => (row.type === "event" ? row.event.kind : row.type) + (row.inDetour ? " (in detour)" : ""));

const activity = (state: ActivityView["state"], turn: string | null, more: Partial<ActivityView> = {}): ActivityView => ({
  state,
  detail: "npm run dev",
  sinceMs: MORNING,
  heardMs: null,
  log: null,
  tail: [],
  wakeMs: null,
  turn,
  agents: [],
  ...more,
});

describe("events that are never shown", () => {
  it.each([
    ["an annotation", ev("annotation", null, { detail: "changes:t1" })],
    ["a redaction", ev("redact")],
    ["a nudge", data("prompt", "t1", { steered: true, nudged: true })],
    ["a woken prompt", data("prompt", "t1", { wokenBy: "make test", wokenFrom: "t0" })],
    ["a dropped tool result", ev("tool_result", "t1", { dropped: true })],
    ["a dropped permission", ev("permission", "t1", { dropped: true })],
  ])("%s", (_, event) => {
    expect(groupItems([event])).toEqual([]);
  });

  it("keeps a dropped tool call, marked dropped", () => {
    const [run] = groupItems([ev("tool_call", "t1", { dropped: true })]) as ToolsItem[];
    expect(run.calls[0].dropped).toBe(true);
  });
});

describe("tool runs", () => {
  it("make one tools entry for a turn of only tool calls, beside its end", () => {
    const events = turnOf("t1", [call("t1", "c1"), result("t1", "c1"), call("t1", "c2"), result("t1", "c2")]);
    const { items, rows } = rowsOf(events);
    expect(shape(items)).toEqual(["turn_start", "prompt", "tools(c1,c2)", "turn_end"]);
    expect(shown(rows)).toEqual(["prompt", "tools", "turnEnd"]);
  });

  it("let a late event of a call join its run, and the next run remember it", () => {
    const late = result("t1", "c1");
    const events = [call("t1", "c1"), said("t1", "looking"), late, call("t1", "c2")];
    const [first, , second] = groupItems(events) as [ToolsItem, TranscriptItem, ToolsItem];
    expect(first.ids).toContain(late.id);
    expect(first.calls[0].status).toBe("completed");
    expect(second.calls.map((c) => c.callId)).toEqual(["c2"]);
    expect(second.formerFirst).toBe(late.id);
  });

  it("put a call under its parent's run, and fill the call from all its events", () => {
    const events = [
      call("t1", "task", { toolName: "Task", title: "Explore" }),
      said("t1", "meanwhile"),
      call("t1", "grep", { parentCall: "task", kind: "search" }),
      data("permission", "t1", { callId: "grep", decision: "allow_once", by: "ann", choice: "Allow" }, { detail: "allow_once by ann", text: "Search" }),
      result("t1", "grep", { output: "3 hits", diffs: [{ path: "a.ts", oldText: null, newText: "x" }] }),
    ];
    const [run] = groupItems(events) as ToolsItem[];
    expect(run.calls.map((c) => c.callId)).toEqual(["task", "grep"]);
    expect(run.calls[1]).toMatchObject({ kind: "search", parentCall: "task", permission: "allow_once by ann", output: "3 hits", diffs: [{ path: "a.ts", oldText: null, newText: "x" }] });
  });

  it("show a subagent that outlives its turn as a stand-in under its later steps", () => {
    const events = [call("t1", "task", { toolName: "Task" }), data("turn_end", "t1", {}), call("t2", "read", { parentCall: "task", kind: "read" }), result("t1", "task", { output: "done" })];
    const runs = groupItems(events).filter((item): item is ToolsItem => item.type === "tools");
    expect(runs[1].calls.map((c) => [c.callId, c.standIn])).toEqual([
      ["task", true],
      ["read", false],
    ]);
    // The subagent's result fills the original and its stand-in.
    expect(runs.map((run) => run.calls[0].output)).toEqual(["done", "done"]);
  });

  it("mark a call withheld by its result that a teammate's computer holds without a payload", () => {
    const events = [call("t1", "c1", { title: "cat token.txt" }), ev("tool_result", "t1", { withheld: true, dropped: true, data: { callId: "c1" } })];
    const [run] = groupItems(events) as ToolsItem[];
    expect(run.calls).toHaveLength(1);
    expect(run.calls[0]).toMatchObject({ callId: "c1", title: "cat token.txt", withheld: true });
  });

  it("use a withheld event's text where its call has none", () => {
    const [run] = groupItems([ev("tool_result", "t1", { withheld: true, text: "(content withheld by its author)", data: { callId: "c1" } })]) as ToolsItem[];
    expect(run.calls[0]).toMatchObject({ withheld: true, title: "(content withheld by its author)", output: "(content withheld by its author)" });
  });
});

describe("plans", () => {
  it("gather a plan's call, its later text and its decision", () => {
    const events = [
      call("t1", "p1", { plan: "# Plan\nfirst draft" }),
      call("t1", "p1", { plan: "# Plan\nsecond draft" }),
      data("permission", "t1", { callId: "p1", decision: "allow_always", by: "ann", choice: "Yes, and don't ask again" }),
      result("t1", "p1"),
    ];
    const items = groupItems(events);
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ type: "plan", key: "plan:t1:p1", plan: "# Plan\nsecond draft", decision: "allow_always", choice: "Yes, and don't ask again" } satisfies Partial<PlanItem>);
  });

  const request = (callId: string): PermissionRequest => ({ id: "r1", stream: "s", turn: "t1", callId, title: "Plan", toolKind: null, options: [], plan: "# Plan" });

  it.each([
    ["matches the plan entry of its call", "p1", ["prompt", "plan (waits)"]],
    ["stands at the end when no plan entry is its own", "p9", ["prompt", "plan", "plan (waits)"]],
  ])("a pending plan request %s", (_, callId, expected) => {
    const events = [ev("turn_start", "t1"), ev("prompt", "t1", { text: "go" }), call("t1", "p1", { plan: "# Plan" })];
    const { rows } = rowsOf(events, { plan: request(callId) });
    expect(rows.filter((row) => row.type === "prompt" || row.type === "plan").map((row) => (row.type === "plan" && row.waiting ? "plan (waits)" : row.type))).toEqual(expected);
  });
});

describe("checks", () => {
  const checkTurn = (id: string, verdict: string, inside: EventView[] = [], prompt: Record<string, unknown> = {}) => [
    ev("turn_start", id),
    data("prompt", id, { check: "tests", ...prompt }, { text: "run the tests" }),
    ...inside,
    gate(id, verdict),
    data("turn_end", id, {}),
  ];

  it("fold each look at one check into one entry, until something else happens", () => {
    const events = [
      ...checkTurn("c1", "fail", [call("c1", "x"), said("c1", "it fails")]),
      ...checkTurn("c2", "pass", [], { redoOf: "d1" }),
      ...turnOf("t3"),
    ];
    const items = groupItems(events);
    expect(shape(items)).toEqual(["turn_start", "check", "turn_start", "turn_start", "prompt", "turn_end"]);
    const check = items[1] as CheckItem;
    expect(check.runs.map((run) => [run.turn, run.result && (run.result.data as Record<string, unknown>).verdict, run.end !== null])).toEqual([
      ["c1", "fail", true],
      ["c2", "pass", true],
    ]);
    expect(shape(check.runs[0].inner)).toEqual(["tools(x)", "agent_message"]);
  });

  it("take a result that comes after its look ended", () => {
    const events = [ev("turn_start", "c1"), data("prompt", "c1", { check: "tests" }), data("turn_end", "c1", {}), gate("other", "pass")];
    const [check] = groupItems(events.slice(1)) as CheckItem[];
    expect(check.runs).toHaveLength(1);
    expect(check.runs[0].result?.id).toBe(events[3].id);
  });

  it("open a look of the check's own script from a result alone", () => {
    const [check] = groupItems([gate(null, "pass")]) as CheckItem[];
    expect(check.runs[0]).toMatchObject({ prompt: null, turn: null });
    expect(check.runs[0].result).not.toBeNull();
  });

  it("fold earlier looks at the same head into a check detour whose line tells how it went", () => {
    const events = [...turnOf("A", [gate("A", "fail")]), ...turnOf("B", [gate("B", "pending")]), ...turnOf("C", [gate("C", "pass")])];
    const { rows } = rowsOf(events);
    const detour = rows.find((row): row is DetourRow => row.type === "detour")!;
    expect(detour.detour.lesson).toBe("tests looked 2 more times at 0123456789 (1 pending, 1 failed) before it passed.");
    // Turns A and B hide under the line; C's look stays.
    expect(shown(rows)).toEqual(["detour", "prompt", "check", "turnEnd"]);
    expect(rows.find((row) => row.type === "check")?.ids).toEqual([events[events.length - 2].id]);
  });
});

describe("detours", () => {
  const events = [...turnOf("t1"), ...turnOf("t2"), ...turnOf("t3", [said("t3", "trying")]), ...turnOf("t4"), ...turnOf("t5"), data("detour", null, { detourId: "d1", op: "fold", turns: ["t3", "t4"], by: "agent" }, { detail: "no network" })];

  it("show one line where the first folded turn began, and hide the turns", () => {
    const { rows } = rowsOf(events);
    expect(shown(rows)).toEqual(["prompt", "turnEnd", "prompt", "turnEnd", "detour", "prompt", "turnEnd"]);
    const detour = rows.find((row): row is DetourRow => row.type === "detour")!;
    const start = events.find((event) => event.kind === "turn_start" && event.turn === "t3")!;
    expect([detour.turn, detour.at]).toEqual(["t3", start.wallMs]);
  });

  it("show the folded turns under the line while it is open", () => {
    const { rows } = rowsOf(events, { openDetours: new Set(["d1"]) });
    expect(shown(rows).slice(4, 10)).toEqual(["detour", "prompt (in detour)", "agent_message (in detour)", "turnEnd (in detour)", "prompt (in detour)", "turnEnd (in detour)"]);
  });

  it("offer folding only for turns that are neither folded nor checks, and not while busy", () => {
    const offers = { undo: true, showChanges: true, commit: true, fold: true, unfold: true, redo: true, relabel: true, requests: true, showComment: true };
    const ends = (busy: boolean) =>
      rowsOf(events, { offers, busy, openDetours: new Set(["d1"]) })
        .rows.filter((row): row is TurnEndRow => row.type === "turnEnd")
        .map((row) => [row.turn, row.fold]);
    expect(ends(false)).toEqual([
      ["t1", true],
      ["t2", true],
      ["t3", false],
      ["t4", false],
      ["t5", true],
    ]);
    expect(ends(true).every(([, fold]) => !fold)).toBe(true);
  });
});

describe("wake runs", () => {
  const events = [
    ...turnOf("t1", [call("t1", "dev", { input: { command: "npm run build &" } })]),
    ev("turn_start", "t2"),
    data("prompt", "t2", { wokenBy: "npm run build", wokenFrom: "t1" }),
    said("t2", "The build passed."),
    data("turn_end", "t2", {}),
  ];

  it("hide a quiet woken turn and show it through its owner's wake line", () => {
    const { rows } = rowsOf(events);
    expect(shown(rows)).toEqual(["prompt", "tools", "turnEnd"]);
    const end = rows.find((row): row is TurnEndRow => row.type === "turnEnd")!;
    expect(end.wake?.run).toMatchObject({ commands: ["npm run build"], quiet: ["t2"], outcome: "The build passed." });
  });

  it("show the woken turn's rows, but never its prompt, while the run is open", () => {
    const { rows } = rowsOf(events, { openWakes: new Set(["t1"]) });
    expect(shown(rows)).toEqual(["prompt", "tools", "turnEnd", "agent_message (in detour)", "turnEnd (in detour)"]);
  });

  it("offer a commit on the last end that is not a quiet woken turn", () => {
    const { facts } = rowsOf(events);
    expect(facts.lastTurnEnd).toBe(events.find((event) => event.kind === "turn_end")!.id);
  });
});

describe("comment threads", () => {
  const comment = (id: string, fields: Record<string, unknown> = {}) =>
    data("comment", null, { agent: false, anchor: { path: "a.ts", line: 3 }, askedBy: null, commentId: id, edited: false, parent: null, resolvedBy: null, ...fields }, { text: "Why this?", detail: "a.ts:3" });
  const events = [
    comment("k1"),
    comment("k2", { parent: "k1" }),
    data("agent_request", null, { comment: "k1", intent: "question", requestId: "q1", state: "pending", turn: null }),
    ev("turn_start", "t9"),
    data("prompt", "t9", { requestedBy: "bob", request: "q1" }),
    said("t9", "Because."),
  ];

  it("put a reply and the agent's answering turn inside the comment's entry, not rows of their own", () => {
    const { rows } = rowsOf(events);
    expect(shown(rows)).toEqual(["comment"]);
    const row = rows.find((r) => r.type === "comment");
    expect(row).toMatchObject({ answering: true, state: "the agent is answering" });
    expect(row?.type === "comment" && row.replies.map((reply) => reply.id)).toEqual([events[1].id]);
  });
});

describe("event rows", () => {
  it("name the stream once, then only when its title changes", () => {
    const events = [ev("stream_meta", null, { text: "Fix login" }), ev("stream_meta", null, { text: "Fix login" }), ev("stream_meta", null, { text: "Fix sign-in" })];
    const { rows } = rowsOf(events);
    expect(rows.filter((row) => row.type === "stream").map((row) => row.type === "stream" && [row.title, row.renamed])).toEqual([
      ["Fix login", false],
      ["Fix sign-in", true],
    ]);
    // A title known from before the page makes the first name a rename or nothing.
    const later = rowsOf(events.slice(1), { earlier: [{ ...ev("stream_meta", null, { text: "Fix login" }), id: "earlier:0" }] });
    expect(later.rows.filter((row) => row.type === "stream")).toHaveLength(1);
  });

  it("give the inherited commits one branch entry, at the first of them", () => {
    const inherited = (sha: string) => data("commit_observed", null, { sha, subject: "s", relation: "inherited" });
    const { rows } = rowsOf([inherited("a1"), inherited("b2"), inherited("c3"), data("commit_observed", null, { sha: "d4", relation: "new" })]);
    expect(shown(rows)).toEqual(["branch", "commit_observed"]);
    expect(rows.find((row) => row.type === "branch")).toMatchObject({ count: 3 });
  });

  it("show nothing for reverted events but the prompt", () => {
    const events = turnOf("t1", [said("t1", "done it")]).map((event) => ({ ...event, reverted: true }));
    expect(shown(rowsOf(events).rows)).toEqual(["prompt"]);
  });

  it("join the author's own file changes into the edit before them", () => {
    const events = [ev("human_edit"), ev("file_change", null, { text: "M src/a.ts" }), ev("file_change", null, { text: "A src/b.ts" }), ev("file_change", "t1", { text: "M src/c.ts" })];
    const items = groupItems(events);
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ type: "edited", files: ["src/a.ts", "src/b.ts"], changes: [events[1].id, events[2].id] });
  });

  it("put a day separator before the first row of each day, never for rows without a time", () => {
    const nextDay = MORNING + 24 * 3600 * 1000;
    const events = [ev("chat", null, { text: "a" }), call("t1", "c1"), ev("chat", null, { text: "b", wallMs: nextDay }), ev("chat", null, { text: "c", wallMs: nextDay + 1 })];
    const { rows } = rowsOf(events);
    expect(rows.map((row) => row.type)).toEqual(["day", "event", "tools", "day", "event", "event"]);
    expect(rows[0].type === "day" && rows[0].text).toBe(new Date(MORNING).toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short" }));
  });
});

describe("the tail", () => {
  const events = turnOf("t1");
  type TailInput = Parameters<typeof tailRows>[1];
  const base: TailInput = { live: [], busy: false, running: null, background: null, heardMs: null, signIns: new Map() };
  const tail = (input: Partial<TailInput>, busy = input.busy ?? false) =>
    tailRows(transcriptFacts({ earlier: [], events: busy ? events.slice(0, 2) : events, busy, background: input.background ?? null }), { ...base, ...input }).map((row) => row.type);

  it.each([
    ["live blocks, then the working line while busy", { busy: true, live: [{ turn: "t1", block: 0, kind: "message" as const, text: "Hel" }] }, ["live", "working"]],
    ["the armed line", { background: activity("armed", null, { wakeMs: MORNING }) }, ["armed"]],
    ["the background line of work that belongs to no finished turn", { background: activity("background", "t0") }, ["background"]],
    ["nothing for background work of a finished turn, shown under its end", { background: activity("background", "t1") }, []],
  ])("%s", (_, input, expected) => {
    expect(tail(input)).toEqual(expected);
  });

  it("put background work of a finished turn under that turn's end", () => {
    const background = activity("background", "t1");
    const { rows } = rowsOf(events, { background });
    expect(rows.find((row): row is TurnEndRow => row.type === "turnEnd")?.background).toBe(background);
  });
});

describe("the window of rows", () => {
  const rows = rowsOf(Array.from({ length: 400 }, (_, at) => ev("chat", null, { text: `note ${at}` }))).rows;

  it.each([
    [150, 150, 251],
    [200, 200, 201],
    [1000, 401, 0],
  ])("of size %i shows %i rows and hides %i", (size, count, hidden) => {
    const view = windowOf(rows, size);
    expect([view.rows.length, view.hidden]).toEqual([count, hidden]);
  });

  it("shows the day of the first shown row below the hidden ones", () => {
    expect(windowOf(rows, 150).day?.text).toBe(rows[0].type === "day" ? rows[0].text : null);
    expect(windowOf(rows, 1000).day).toBeNull();
  });
});

describe("grouping a turn at a time", () => {
  const t1 = turnOf("t1", [call("t1", "c1"), result("t1", "c1"), said("t1", "done")]);
  const t2 = turnOf("t2", [call("t2", "c1"), call("t2", "c2"), said("t2", "again")]);
  const t3 = turnOf("t3", [said("t3", "looked")]);
  const subagent = turnOf("t0", [call("t0", "task", { toolName: "Task", title: "Explore" })]);
  const stepOfSubagent = turnOf("t4", [call("t4", "read", { parentCall: "task", kind: "read" })]);
  const lookAt = (id: string, verdict: string) => [ev("turn_start", id), data("prompt", id, { check: "tests" }, { text: "run the tests" }), gate(id, verdict), data("turn_end", id, {})];
  const changed = t2.map((event) => (event.kind === "agent_message" ? { ...event, text: "changed" } : event));

  // Each case groups `first`, then `next` with the same grouper; both must come out as groupItems has them.
  it.each<[string, EventView[], EventView[]]>([
    ["earlier turns coming in above", [...t2, ...t3], [...t1, ...t2, ...t3]],
    ["events added to the last turn", [...t1, ...t2.slice(0, 3)], [...t1, ...t2]],
    ["an event of a turn that changed", [...t1, ...t2, ...t3], [...t1, ...changed, ...t3]],
    ["a late result of a turn after the next began", [...t1, ...t2], [...t1, ...t2, result("t1", "c1", { output: "late" })]],
    ["a subagent's step in a later turn", [...subagent], [...subagent, ...stepOfSubagent]],
    ["the subagent's turn coming in above its later step", [...stepOfSubagent], [...subagent, ...stepOfSubagent]],
    ["looks at a check over several turns", [...lookAt("c2", "pass")], [...lookAt("c1", "fail"), ...lookAt("c2", "pass"), ...t3]],
    ["the author's file changes after a turn", [...t1], [...t1, ev("human_edit"), ev("file_change", null, { text: "M src/a.ts" }), ...t2]],
    ["turns that went", [...t1, ...t2, ...t3], [...t3]],
  ])("comes out as the whole page grouped at once: %s", (_, first, next) => {
    const grouper = new TurnGrouper();
    expect(grouper.group(first)).toEqual(groupItems(first));
    expect(grouper.group(next)).toEqual(groupItems(next));
  });

  it("hands back the items of turns whose events stayed the same objects", () => {
    const grouper = new TurnGrouper();
    const before = grouper.group([...t2, ...t3]);
    const after = grouper.group([...t1, ...changed, ...t3]);
    const itemOf = (items: TranscriptItem[], id: string) => items.find((item) => item.key === id || item.key === "tools:" + id);
    expect(itemOf(after, t3[2].id)).toBe(itemOf(before, t3[2].id));
    expect(itemOf(after, t2[2].id)).not.toBe(itemOf(before, t2[2].id));
    expect(itemOf(after, changed[4].id)).toMatchObject({ event: { text: "changed" } });
  });
});

describe("a landing", () => {
  const merged = (sha: string) => data("commit_observed", null, { sha, subject: "", relation: "merged", submodule: null }, { detail: "main" });
  const created = (sha: string) => data("commit_observed", null, { sha, subject: "work", relation: "created", submodule: null }, { detail: "notes" });
  const head = (sha: string) => data("branch_head", null, { head: sha });
  const byItself = (sha: string) => data("land_intent", null, { state: "landed", target: "main", queue: false, sha, switchAfter: false }, { text: "Landed on main by itself" });
  const byQueue = (sha: string) => data("landed", null, { target: "origin/main", sha }, { text: "Landed on origin/main" });
  // What each landing entry tells: the entry's kind and the commit it names.
  const landings = (rows: TranscriptRow[]) =>
    rows.flatMap((row) =>
      row.type === "event" && ["commit_observed", "land_intent", "landed"].includes(row.event.kind) && dataOf(row.event).relation !== "created"
        ? [`${row.event.kind} ${String(dataOf(row.event).sha)}`]
        : [],
    );
  it.each<[string, EventView[], string[]]>([
    ["seen by the watcher, one commit", [created("c1"), merged("c1")], ["commit_observed c1"]],
    ["seen by the watcher, two commits at once", [created("c1"), created("c2"), head("c2"), merged("c1"), merged("c2")], ["commit_observed c2"]],
    ["by itself once ready, then seen", [created("c1"), created("c2"), byItself("c2"), merged("c1"), head("c2"), merged("c2")], ["land_intent c2"]],
    ["by the queue, seen as it lands", [created("c1"), merged("c1"), byQueue("c1")], ["landed c1"]],
    ["twice, work going on between", [created("c1"), merged("c1"), created("c2"), said("t2", "more"), merged("c2")], ["commit_observed c1", "commit_observed c2"]],
  ])("makes one entry: %s", (_, events, entries) => {
    expect(landings(rowsOf(events).rows)).toEqual(entries);
  });
});
