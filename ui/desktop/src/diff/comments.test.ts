import { describe, expect, it } from "vitest";

import { anchorOf, forStep, placeThreads, resolvedLine, threadsOf, type CommentView } from "./comments";
import { parsePatch } from "./patch";

const comment = (id: string, more: Omit<Partial<CommentView>, "anchor"> & { anchor?: Partial<CommentView["anchor"]> } = {}): CommentView => ({
  id,
  author: "bo",
  body: "Why this?",
  createdMs: 0,
  edited: false,
  resolvedBy: null,
  parent: null,
  agent: false,
  askedBy: null,
  ...more,
  anchor: { path: "a.ts", side: "new", line: 2, lineText: "two", turn: null, fromSnapshot: null, toSnapshot: null, ...more.anchor },
});

const rows = parsePatch("@@ -1,4 +1,5 @@\n one\n+two\n three\n-four\n+two\n five\n").rows;

describe("threadsOf", () => {
  it("hangs replies under their first comment, both oldest first, and drops replies without one", () => {
    const threads = threadsOf([
      comment("r2", { parent: "c1", createdMs: 5 }),
      comment("c2", { createdMs: 3 }),
      comment("c1", { createdMs: 1 }),
      comment("r1", { parent: "c1", createdMs: 4 }),
      comment("stray", { parent: "gone", createdMs: 2 }),
    ]);
    expect(threads.map((t) => [t.comment.id, t.replies.map((r) => r.id)])).toEqual([
      ["c1", ["r1", "r2"]],
      ["c2", []],
    ]);
  });
});

describe("placeThreads", () => {
  const cases: [string, Partial<CommentView["anchor"]>, number | "gone"][] = [
    ["the row with its number and text", { line: 2, lineText: "two" }, 2],
    ["the nearest row with its text when the number moved", { line: 5, lineText: "two" }, 5],
    ["an old-side line on its removed row", { side: "old", line: 3, lineText: "four" }, 4],
    ["an old-side line on a context row", { side: "old", line: 4, lineText: "five" }, 6],
    ["a line whose text is no longer there", { line: 2, lineText: "zwei" }, "gone"],
    ["a new-side text that only a removed row has", { line: 4, lineText: "four" }, "gone"],
  ];
  it.each(cases)("puts a comment on %s", (_, anchor, at) => {
    const placed = placeThreads(rows, threadsOf([comment("c", { anchor })]));
    if (at === "gone") expect(placed.gone).toHaveLength(1);
    else expect([...placed.rows.keys()]).toEqual([at]);
  });
});

describe("forStep", () => {
  const threads = threadsOf([
    comment("t1", { anchor: { turn: "turn-1" } }),
    comment("t2", { anchor: { turn: "turn-2" } }),
    comment("edit", { anchor: { turn: null, toSnapshot: "snap-9" } }),
  ]);
  it.each([
    ["a turn step keeps its turn's", { turn: "turn-1", diff: { to: "snap-1" } }, ["t1"]],
    ["an edit step keeps those made on its snapshot", { turn: null, diff: { to: "snap-9" } }, ["edit"]],
    ["no step keeps all", null, ["t1", "t2", "edit"]],
  ])("%s", (_, shown, ids) => {
    expect(forStep(threads, shown as never).map((t) => t.comment.id)).toEqual(ids);
  });
});

describe("anchorOf", () => {
  it("anchors to the new side when a row has one, else the old, with the shown diff's turn and snapshots", () => {
    const place = { turn: "turn-1", from: "", to: "snap-2" };
    expect(anchorOf(rows[2], "a.ts", place)).toEqual({
      turn: "turn-1", fromSnapshot: null, toSnapshot: "snap-2", path: "a.ts", side: "new", line: 2, lineText: "two",
    });
    expect(anchorOf(rows[4], "a.ts", place)).toMatchObject({ side: "old", line: 3, lineText: "four" });
    expect(anchorOf(rows[0], "a.ts", place)).toBeNull();
  });

  it("cuts a resolved thread's line to 80 characters", () => {
    expect(resolvedLine("short\nmore")).toBe("short");
    expect(resolvedLine("x".repeat(81))).toBe("x".repeat(80) + "…");
  });
});
