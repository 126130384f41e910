import { describe, expect, it } from "vitest";

import { addedFifths, clampList, clampPanel, foldersOf, type FolderNode, entriesOf, filterEntries, keepNewest, nextUnviewed, partsOf, spreadOf, startsOpen, stepEntry, type Entry } from "./entries";
import { diffView, fileDiff, step, submoduleDiff } from "./fixtures";

describe("parts and entries", () => {
  it("puts a submodule's files under it and its pointer in its heading, not in the list", () => {
    const parts = partsOf(
      diffView(
        [fileDiff("a.txt"), fileDiff("lib", { pointer: true }), fileDiff("lib/x.c", { submodule: "lib", uncommitted: true })],
        [submoduleDiff("lib")],
      ),
    );
    expect(parts.map((p) => [p.key, p.pointer?.path ?? null, p.entries.map((e) => e.key)])).toEqual([
      ["\0repo ", null, ["a.txt"]],
      ["\0repo lib", "lib", ["lib/x.c\0open"]],
    ]);
    expect(spreadOf(parts, null)).toBe("2 files in 2 repositories");
  });

  it("keys a step's files by the step, an undone step holding none", () => {
    const steps = [step("t1", [fileDiff("a.txt")]), step("t2", [fileDiff("b.txt")], { undone: true })];
    const parts = partsOf(steps);
    expect(entriesOf(parts).map((e) => e.key)).toEqual(["t1\u0001a.txt"]);
    expect(parts.map((p) => p.key)).toEqual(["\0step t1", "\0step t2"]);
    expect(spreadOf(parts, steps)).toBe("1 turn · 1 file change");
  });
});

const entries = entriesOf(partsOf(diffView([fileDiff("src/a.ts"), fileDiff("b.md", { op: "A" }), fileDiff("lib", { pointer: true }), fileDiff("c.ts", { oldPath: "old/z.ts", op: "R" })])));
const keys = (list: readonly (Entry | null)[]) => list.map((e) => e?.key ?? null);

describe("filtering the list", () => {
  const none = { text: "", kinds: new Set<string>(), withComments: false, commented: new Set<string>(), hits: null };
  it.each([
    { filter: {}, listed: ["src/a.ts", "b.md", "lib", "c.ts"] },
    { filter: { text: " SRC/ " }, listed: ["src/a.ts"] },
    { filter: { text: "old/z" }, listed: ["c.ts"] },
    { filter: { kinds: new Set(["A", "R"]) }, listed: ["b.md", "c.ts"] },
    { filter: { withComments: true, commented: new Set(["b.md"]) }, listed: ["b.md"] },
    { filter: { hits: new Map([["c.ts", 2], ["src/a.ts", 0]]) }, listed: ["c.ts"] },
  ])("keeps $listed", ({ filter, listed }) => {
    expect(keys(filterEntries(entries, { ...none, ...filter }))).toEqual(listed);
  });
});

describe("moving between files", () => {
  it.each([
    { current: null, step: 1 as const, next: "src/a.ts" },
    { current: "src/a.ts", step: 1 as const, next: "b.md" },
    { current: "c.ts", step: 1 as const, next: null },
    { current: "src/a.ts", step: -1 as const, next: null },
    { current: null, step: -1 as const, next: "c.ts" },
  ])("from $current by $step", ({ current, step, next }) => {
    expect(stepEntry(entries, current, step)?.key ?? null).toBe(next);
  });

  it.each([
    { current: "src/a.ts", viewed: [], next: "b.md" },
    // Pointer entries are skipped and the search goes round.
    { current: "b.md", viewed: [], next: "c.ts" },
    { current: "c.ts", viewed: ["b.md"], next: "src/a.ts" },
    { current: "c.ts", viewed: ["src/a.ts", "b.md"], next: null },
    { current: null, viewed: ["src/a.ts"], next: "b.md" },
  ])("the next not viewed after $current with $viewed viewed is $next", ({ current, viewed, next }) => {
    expect(nextUnviewed(entries, current, (e) => viewed.includes(e.key))?.key ?? null).toBe(next);
  });
});

describe("cards that start open", () => {
  const base = { viewed: false, comments: false, focus: null, path: "a.ts", index: 0 };
  it.each([
    { input: {}, open: true },
    { input: { index: 20 }, open: false },
    { input: { index: 20, comments: true }, open: true },
    { input: { viewed: true, comments: true }, open: false },
    { input: { focus: "b.ts" }, open: false },
    { input: { focus: "a.ts", index: 99 }, open: true },
  ])("$input: $open", ({ input, open }) => {
    expect(startsOpen({ ...base, ...input })).toBe(open);
  });
});

describe("small counts", () => {
  it.each([
    { additions: 0, deletions: 0, fifths: null },
    { additions: 3, deletions: 0, fifths: 5 },
    { additions: 1, deletions: 2, fifths: 2 },
    { additions: 1, deletions: 9, fifths: 1 },
  ])("+$additions −$deletions shows $fifths fifths added", ({ additions, deletions, fifths }) => {
    expect(addedFifths({ additions, deletions })).toBe(fifths);
  });

  it("keeps only the newest 3000 viewed marks", () => {
    const marks = Array.from({ length: 3001 }, (_, at) => `m${at}`);
    const kept = keepNewest(marks);
    expect([kept.length, kept[0], kept[2999]]).toEqual([3000, "m1", "m3000"]);
  });
});

describe("the widths", () => {
  it.each([
    { width: 1200, window: 1600, panel: 1200 },
    { width: 500, window: 1600, panel: 860 },
    { width: 2000, window: 1600, panel: 1600 },
    { width: 1200, window: 700, panel: 700 },
  ])("a panel of $width in a window of $window is $panel wide", ({ width, window, panel }) => {
    expect(clampPanel(width, window)).toBe(panel);
  });
  it.each([
    { width: 320, panel: 1200, list: 320 },
    { width: 100, panel: 1200, list: 200 },
    { width: 700, panel: 1200, list: 555 },
  ])("a list of $width in a panel of $panel is $list wide", ({ width, panel, list }) => {
    expect(clampList(width, panel)).toBe(list);
  });
});

describe("the file list in folders", () => {
  const shape = (node: FolderNode): string =>
    [...node.folders.map((folder) => `${folder.name}/[${shape(folder)}]`), ...node.entries.map((entry) => entry.file.path.split("/").pop())].join(",");
  it.each([
    { paths: ["src/app/main.rs"], tree: "src/app/[main.rs]" },
    { paths: ["src/a.ts", "src/lib/b.ts", "c.md"], tree: "src/[lib/[b.ts],a.ts],c.md" },
    { paths: ["a/b/c/d.txt", "a/b/e.txt"], tree: "a/b/[c/[d.txt],e.txt]" },
  ])("$paths as $tree", ({ paths, tree }) => {
    expect(shape(foldersOf(entriesOf(partsOf(diffView(paths.map((path) => fileDiff(path)))))))).toBe(tree);
  });
});
