import { describe, expect, it } from "vitest";

import { entriesOf, partsOf, partOfSubmodule, TOP_PART, type Entry } from "./entries";
import { diffView, fileDiff, step, submoduleDiff } from "./fixtures";
import { listRowsOf, type ListRow } from "./listRows";

// Each row as one short line: its kind, its indent and what it names.
function shape(rows: ListRow[]): string[] {
  return rows.map((row) => {
    if (row.kind === "quiet") return `quiet ${row.parts.length}`;
    if (row.kind === "step") return `step ${row.part.step!.key} ${row.viewed}`;
    if (row.kind === "group") return `group ${row.part.submodule?.path ?? "top"}`;
    if (row.kind === "detour") return `detour ${row.detour.id} ${row.turns}${row.open ? " open" : ""}`;
    if (row.kind === "folder") return `${"  ".repeat(row.level)}${row.open ? "▾" : "▸"} ${row.name}/ ${row.viewed}/${row.files}`;
    return `${"  ".repeat(row.level)}${row.bare ? row.entry.file.path.split("/").pop() : row.entry.file.path}`;
  });
}

const viewedPaths = (...paths: string[]) => (entry: Entry) => paths.includes(entry.file.path);

describe("the file list as flat rows", () => {
  const tree = partsOf(diffView(["src/a.ts", "src/lib/b.ts", "src/lib/c.ts", "docs/guide/intro.md", "top.txt"].map((path) => fileDiff(path))));
  const treeEntries = entriesOf(tree);

  it.each([
    { what: "flat", inFolders: false, folded: [], rows: ["src/a.ts", "src/lib/b.ts", "src/lib/c.ts", "docs/guide/intro.md", "top.txt"] },
    {
      what: "in folders, a folder of one folder joined with it",
      inFolders: true,
      folded: [],
      rows: ["▾ src/ 1/3", "  ▾ lib/ 1/2", "    b.ts", "    c.ts", "  a.ts", "▾ docs/guide/ 0/1", "  intro.md", "top.txt"],
    },
    // A folded folder hides what is under it, however deep, and keeps its counts.
    { what: "a folder folded", inFolders: true, folded: [TOP_PART + "\0src"], rows: ["▸ src/ 1/3", "▾ docs/guide/ 0/1", "  intro.md", "top.txt"] },
    {
      what: "a folder within a folder folded",
      inFolders: true,
      folded: [TOP_PART + "\0src/lib"],
      rows: ["▾ src/ 1/3", "  ▸ lib/ 1/2", "  a.ts", "▾ docs/guide/ 0/1", "  intro.md", "top.txt"],
    },
  ])("$what", ({ inFolders, folded, rows }) => {
    const made = listRowsOf(tree, { listed: treeEntries, steps: false, inFolders, folded: new Set(folded), isViewed: viewedPaths("src/lib/c.ts") });
    expect(shape(made)).toEqual(rows);
    // Every row has a key of its own, which the list measures it by.
    expect(new Set(made.map((row) => row.key)).size).toBe(made.length);
  });

  it("heads each part of a change with submodules, and lists only what the filter left", () => {
    const parts = partsOf(diffView([fileDiff("a.txt"), fileDiff("lib/x.c", { submodule: "lib" }), fileDiff("lib/y.c", { submodule: "lib" })], [submoduleDiff("lib")]));
    const listed = entriesOf(parts).filter((entry) => entry.file.path !== "lib/x.c");
    const made = listRowsOf(parts, { listed, steps: false, inFolders: false, folded: new Set(), isViewed: () => false });
    expect(shape(made)).toEqual(["group top", "a.txt", "group lib", "lib/y.c"]);
    expect(made.find((row) => row.kind === "group" && row.part.key === partOfSubmodule("lib"))).toBeTruthy();
  });

  it("lists the steps with their files, a run of steps without file changes as one quiet row", () => {
    const parts = partsOf([
      step("t1", [fileDiff("a.txt"), fileDiff("b.txt")]),
      step("t2", []),
      step("t3", []),
      step("t4", [fileDiff("a.txt")]),
      step("t5", [fileDiff("z.txt")], { undone: true }),
      step("e6", [], { kind: "edit" }),
    ]);
    const listed = entriesOf(parts);
    const made = listRowsOf(parts, { listed, steps: true, inFolders: true, folded: new Set(), isViewed: (entry) => entry.step?.key === "t1" && entry.file.path === "b.txt" });
    // Steps never go in folders; an undone step and an edit stand on their own.
    expect(shape(made)).toEqual(["step t1 1", "a.txt", "b.txt", "quiet 2", "step t4 0", "a.txt", "step t5 0", "step e6 0"]);
    expect(new Set(made.map((row) => row.key)).size).toBe(made.length);
  });

  const detour = (id: string, turns: string[], check = false) => ({ id, turns, lesson: "It led nowhere", by: "ana", check, redoneBy: null });
  it.each([
    { what: "folded turns side by side are one row", detours: [detour("d1", ["t2", "t3"])], open: [], rows: ["step t1 0", "a.txt", "detour d1 2", "step t4 0", "d.txt"] },
    { what: "an opened detour shows its steps", detours: [detour("d1", ["t2", "t3"])], open: ["d1"], rows: ["step t1 0", "a.txt", "detour d1 2 open", "step t2 0", "b.txt", "quiet 1", "step t4 0", "d.txt"] },
    { what: "a turn between folded ones parts them", detours: [detour("d1", ["t1", "t3"])], open: [], rows: ["detour d1 1", "step t2 0", "b.txt", "detour d1 1", "step t4 0", "d.txt"] },
    // A failing check's run is not folded away.
    { what: "a check's detour stays as its turns", detours: [detour("check", ["t1"], true)], open: [], rows: ["step t1 0", "a.txt", "step t2 0", "b.txt", "quiet 1", "step t4 0", "d.txt"] },
  ])("$what", ({ detours, open, rows }) => {
    const parts = partsOf([step("t1", [fileDiff("a.txt")]), step("t2", [fileDiff("b.txt")]), step("t3", []), step("t4", [fileDiff("d.txt")])]);
    const made = listRowsOf(parts, { listed: entriesOf(parts), steps: true, inFolders: false, folded: new Set(), isViewed: () => false, detours, openDetours: new Set(open) });
    expect(shape(made)).toEqual(rows);
    expect(new Set(made.map((row) => row.key)).size).toBe(made.length);
  });
});
