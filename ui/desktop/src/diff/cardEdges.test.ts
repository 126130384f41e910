import { describe, expect, it } from "vitest";

import { BYTE_WINDOW_ROWS, byteRange, firstByteRow } from "./bytes";
import { heldGaps, type Thread } from "./comments";
import { keptRow, keptScroll } from "./keepPlace";
import { gapsOf, parsePatch } from "./patch";

const thread = (side: "old" | "new", line: number): Thread => ({
  comment: { id: "c", author: "bo", body: "", anchor: { path: "a.txt", side, line, lineText: "" }, createdMs: 0, edited: false, resolvedBy: null, parent: null, agent: false, askedBy: null },
  replies: [],
});

// The last row shown when the byte view of a file of `size` bytes is scrolled to its bottom, and its range.
function bottomOf(size: number) {
  const rows = Math.ceil(size / 16);
  const farthest = byteRange(rows) - BYTE_WINDOW_ROWS * 18;
  return { range: byteRange(rows), last: firstByteRow(farthest, farthest, rows) + BYTE_WINDOW_ROWS - 1, rows };
}

describe("the file card's edge cases", () => {
  it.each<{ what: string; got: () => unknown; want: unknown }>([
    {
      what: "a gap at the file's end keeps the line before it, and nothing scrolls",
      got: () => {
        const parsed = parsePatch("@@ -50 +50 @@\n-line 50\n+new\n");
        const end = gapsOf(parsed, 60).find((gap) => gap.beforeHunk === 1)!;
        return { row: keptRow(parsed, end, () => true), ...keptScroll({ scrollTop: 300, scrollHeight: 5000, clientHeight: 600 }, 140, 140, 0) };
      },
      want: { row: 2, scrollTop: 300, room: 0 },
    },
    {
      what: "a page too short to scroll as far as the line moved gets the rest as room below",
      got: () => keptScroll({ scrollTop: 0, scrollHeight: 1054, clientHeight: 600 }, 118, 982, 0),
      want: { scrollTop: 864, room: 410 },
    },
    {
      what: "an old-side comment line after two added rows counts two lines on, in the gap at the end",
      got: () => {
        const parsed = parsePatch("@@ -1,2 +1,4 @@\n a\n+x\n+y\n b\n@@ -20 +22 @@\n-t\n+T\n");
        return [...heldGaps(gapsOf(parsed, 30), [thread("old", 21)])];
      },
      want: [2],
    },
    {
      what: "a binary of exactly the rows that fill 4,000,000 pixels scrolls row by row to its last row",
      got: () => bottomOf(222222 * 16),
      want: { range: 3_999_996, last: 222221, rows: 222222 },
    },
    {
      what: "one byte more is mapped onto the 4,000,000 pixels, and still reaches its last row",
      got: () => bottomOf(222222 * 16 + 1),
      want: { range: 4_000_000, last: 222222, rows: 222223 },
    },
  ])("$what", ({ got, want }) => {
    expect(got()).toEqual(want);
  });
});
