import { describe, expect, it } from "vitest";

import { fileDiff } from "./fixtures";
import { parsePatch } from "./patch";
import { filePutBack, hunkOf, hunkRows, putBackRows } from "./putBack";

const parsed = parsePatch(["@@ -2,3 +2,3 @@", " b", "-c", "+C", " d"].join("\n"));
const { rows, newStart } = hunkRows(parsed, 0);
const removed = rows.find((row) => row.kind === "del")!;
const added = rows.find((row) => row.kind === "add")!;

describe("putting back lines of a hunk", () => {
  it.each([
    { name: "a line taken out where the hunk stands", disk: "a\nb\nC\nd\ne\n", pick: [added], text: "a\nb\nd\ne\n" },
    { name: "a line brought back", disk: "a\nb\nC\nd\ne\n", pick: [removed], text: "a\nb\nc\nC\nd\ne\n" },
    { name: "the whole hunk", disk: "a\nb\nC\nd\ne\n", pick: [added, removed], text: "a\nb\nc\nd\ne\n" },
    { name: "a hunk whose lines moved down", disk: "x\ny\na\nb\nC\nd\n", pick: [added, removed], text: "x\ny\na\nb\nc\nd\n" },
    { name: "the nearest of two places", disk: "b\nC\nd\nq\nb\nC\nd\n", pick: [added, removed], text: "b\nc\nd\nq\nb\nC\nd\n" },
    { name: "lines edited since", disk: "a\nb\nCC\nd\n", pick: [added], text: null },
    { name: "a file without a last line feed", disk: "a\nb\nC\nd", pick: [added], text: "a\nb\nd" },
  ])("$name", ({ disk, pick, text }) => {
    expect(putBackRows(disk, rows, newStart, (row) => pick.includes(row))).toBe(text);
  });

  it("brings back lines a hunk only removed", () => {
    const only = parsePatch("@@ -3,2 +2,0 @@\n-c\n-d\n");
    const hunk = hunkRows(only, 0);
    expect(putBackRows("a\nb\ne\n", hunk.rows, hunk.newStart, () => true)).toBe("a\nb\nc\nd\ne\n");
  });

  it("finds the hunk that holds a row", () => {
    const two = parsePatch("@@ -1 +1 @@\n-a\n+A\n@@ -9 +9 @@\n-z\n+Z\n");
    expect([hunkOf(two, two.rows[2]), hunkOf(two, two.rows[3]), hunkOf(two, two.rows[5])]).toEqual([0, 1, 1]);
  });
});

describe("putting back a whole file", () => {
  const disk = { path: "src/new.txt", text: "now\n", version: "v5" };
  it.each([
    {
      file: fileDiff("src/new.txt", { op: "D" }),
      older: "was\n",
      plan: ["Bring it back", [{ path: "src/new.txt", version: "", text: "was\n" }], [{ path: "src/new.txt", version: "v6", text: "", remove: true }], "Brought new.txt back"],
    },
    {
      file: fileDiff("src/new.txt", { op: "A" }),
      older: null,
      plan: ["Delete the file", [{ path: "src/new.txt", version: "v5", text: "", remove: true }], [{ path: "src/new.txt", version: "", text: "now\n" }], "Deleted new.txt, which was new"],
    },
    {
      file: fileDiff("src/new.txt", { op: "R", oldPath: "old.txt" }),
      older: "was\n",
      plan: [
        "Revert the file",
        [
          { path: "src/new.txt", version: "v5", text: "", remove: true },
          { path: "old.txt", version: "", text: "was\n" },
        ],
        [
          { path: "old.txt", version: "v6", text: "", remove: true },
          { path: "src/new.txt", version: "", text: "now\n" },
        ],
        "Put new.txt back as old.txt",
      ],
    },
    {
      file: fileDiff("src/new.txt"),
      older: "was\n",
      plan: ["Revert the file", [{ path: "src/new.txt", version: "v5", text: "was\n" }], [{ path: "src/new.txt", version: "v6", text: "now\n" }], "Put new.txt back as it was"],
    },
  ])("$file.op", ({ file, older, plan }) => {
    const putBack = filePutBack(file, disk, older)!;
    const written = putBack.writes.filter((w) => !w.remove).map((w) => ({ path: w.path, version: "v6" }));
    expect([putBack.confirm, putBack.writes, putBack.undo(written), putBack.what]).toEqual(plan);
  });

  it("is not offered for a deleted file without its older version", () => {
    expect(filePutBack(fileDiff("a.txt", { op: "D" }), null, null)).toBeNull();
  });
});
