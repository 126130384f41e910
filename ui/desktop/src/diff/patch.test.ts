import { describe, expect, it } from "vitest";

import { fingerprint, gapRows, gapsOf, gapSize, linesOf, parsePatch, rowAddress } from "./patch";

const PATCH = [
  "diff --git a/f b/f",
  "--- a/f",
  "+++ b/f",
  "@@ -3,3 +3,4 @@ fn main",
  " three",
  "-four",
  "+FOUR",
  "+four and a half",
  " five",
  "@@ -20,2 +21,2 @@",
  " twenty",
  "-last",
  "\\ No newline at end of file",
  "+LAST",
  "",
].join("\n");

describe("parsing a patch", () => {
  it("numbers the rows from each hunk header and drops the lines before the first", () => {
    const parsed = parsePatch(PATCH);
    expect(parsed.header).toBe(3);
    expect(parsed.rows.map((row) => `${row.kind} ${rowAddress(row)}`)).toEqual([
      "hunk :",
      "ctx 3:3",
      "del 4:",
      "add :4",
      "add :5",
      "ctx 5:6",
      "hunk :",
      "ctx 20:21",
      "del 21:",
      "ctx :",
      "add :22",
    ]);
  });

  it("goes on where a cut patch stopped", () => {
    const lines = PATCH.split("\n");
    const first = parsePatch(lines.slice(0, 7).join("\n") + "\n");
    const whole = parsePatch(lines.slice(7).join("\n"), first);
    expect(whole.rows).toEqual(parsePatch(PATCH).rows);
  });

  it("numbers an added file from 1", () => {
    const rows = parsePatch("@@ -0,0 +1,3 @@\n+a\n+b\n+c\n").rows;
    expect(rows.slice(1).map((row) => row.new)).toEqual([1, 2, 3]);
  });
});

describe("gaps of unchanged lines", () => {
  const parsed = parsePatch(PATCH);
  it.each([
    { lineCount: null, gaps: ["0: 1-2 (2)", "1: 7-20 (14)", "2: 23-? (?)"] },
    { lineCount: 30, gaps: ["0: 1-2 (2)", "1: 7-20 (14)", "2: 23-30 (8)"] },
    // The last hunk ends at the file's last line: no gap after it.
    { lineCount: 22, gaps: ["0: 1-2 (2)", "1: 7-20 (14)"] },
  ])("with $lineCount lines known", ({ lineCount, gaps }) => {
    expect(gapsOf(parsed, lineCount).map((g) => `${g.beforeHunk}: ${g.start}-${g.end ?? "?"} (${gapSize(g) ?? "?"})`)).toEqual(gaps);
  });

  it("starts the gap after a hunk that only removes lines at the line after its start", () => {
    const gaps = gapsOf(parsePatch("@@ -5,2 +4,0 @@\n-x\n-y\n@@ -10 +8 @@\n-p\n+q\n"), 9);
    expect(gaps.map((g) => [g.start, g.end])).toEqual([
      [1, 4],
      [5, 7],
      [9, 9],
    ]);
  });

  it("gives the unchanged rows their old numbers, shifted by the hunks before", () => {
    const lines = linesOf(Array.from({ length: 24 }, (_, at) => `line ${at + 1}`).join("\n") + "\n");
    const [before, between] = gapsOf(parsed, lines.length);
    expect(gapRows(before, lines).map(rowAddress)).toEqual(["1:1", "2:2"]);
    const rows = gapRows(between, lines);
    expect([rows[0].text, rowAddress(rows[0]), rowAddress(rows[rows.length - 1])]).toEqual([" line 7", "6:7", "19:20"]);
  });
});

describe("viewed fingerprints", () => {
  it("change with the patch and with the file key", () => {
    const marks = [fingerprint("a.txt", "+x"), fingerprint("a.txt", "+y"), fingerprint("a.txt\0open", "+x")];
    expect(new Set(marks).size).toBe(3);
    expect(fingerprint("a.txt", "+x")).toBe(marks[0]);
  });
  it("hashes the UTF-16 code units as two 32-bit FNV-style sums", () => {
    // The empty key and patch leave only the NUL between them.
    const first = (Math.imul(2166136261 ^ 0, 16777619) >>> 0).toString(36);
    const second = (Math.imul(16777619 ^ 0, 2246822507) >>> 0).toString(36);
    expect(fingerprint("", "")).toBe(first + second);
  });
});
