import { describe, expect, it } from "vitest";

import { countHits, findPattern, onlyMatching, renameable, stepHit } from "./find";
import { parsePatch } from "./patch";

describe("the find pattern", () => {
  it.each([
    { typed: "  cache ", whole: false, text: "Cache and cache", hits: 2 },
    { typed: "Cache", whole: false, text: "Cache and cache", hits: 1 },
    { typed: "a.b", whole: false, text: "a.b axb", hits: 1 },
    { typed: "id", whole: true, text: "id idle my_id (id)", hits: 2 },
    { typed: "id", whole: false, text: "id idle my_id", hits: 3 },
    // Only an end that is a word character gets a boundary.
    { typed: ".len", whole: true, text: "s.len s.length", hits: 1 },
    { typed: "(x", whole: true, text: "f(x) f(xy)", hits: 1 },
  ])("$typed (whole word $whole) finds $hits in “$text”", ({ typed, whole, text, hits }) => {
    const pattern = findPattern(typed, whole)!;
    expect(text.match(pattern)?.length ?? 0).toBe(hits);
  });

  it("is none for blank text", () => {
    expect(findPattern("   ", true)).toBeNull();
  });
});

const rows = parsePatch(
  ["@@ -1,9 +1,9 @@", " a", " b", " c", " d", "-needle", "+pin", " e", " f", " x", " y", " g", " h", " i needle"].join("\n"),
).rows;

describe("hits and the lines around them", () => {
  it("counts over the lines without their marker, not the hunk header", () => {
    expect(countHits(rows, findPattern("needle", false)!)).toBe(2);
    expect(countHits(parsePatch("@@ -1 +1 @@ needle\n-x\n+y\n").rows, findPattern("needle", false)!)).toBe(0);
    // The marker is no part of the text.
    expect(countHits(rows, findPattern("+pin", false)!)).toBe(0);
  });

  it("keeps three lines around each hit and one skip row where lines are left out", () => {
    const shown = onlyMatching(rows, findPattern("needle", false)!).map((row) => (row.kind === "skip" ? "⋯" : row.text));
    expect(shown).toEqual(["⋯", " b", " c", " d", "-needle", "+pin", " e", " f", "⋯", " y", " g", " h", " i needle"]);
  });
});

describe("stepping through hits", () => {
  it.each([
    { current: -1, count: 3, step: 1 as const, next: 0 },
    { current: -1, count: 3, step: -1 as const, next: 2 },
    { current: 2, count: 3, step: 1 as const, next: 0 },
    { current: 0, count: 3, step: -1 as const, next: 2 },
    { current: 1, count: 3, step: 1 as const, next: 2 },
    { current: 0, count: 0, step: 1 as const, next: -1 },
  ])("from $current of $count by $step goes to $next", ({ current, count, step, next }) => {
    expect(stepHit(current, count, step)).toBe(next);
  });

  it.each([
    ["cache_size", "cache_size"],
    [" x1 ", "x1"],
    ["a b", null],
    ["a.b", null],
  ])("offers a rename of “%s”: %s", (text, name) => {
    expect(renameable(text)).toBe(name);
  });
});
