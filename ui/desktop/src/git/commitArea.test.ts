import { describe, expect, it } from "vitest";

import {
  amendPlan,
  areaOf,
  capped,
  checkNone,
  commitPaths,
  emptySelection,
  entriesOf,
  filtered,
  formOf,
  keepInStep,
  keysOfEntry,
  leftGroups,
  leftLinkText,
  leftRules,
  rowsOf,
  setChecked,
  showRestText,
  toggleOpened,
  withFolderFiles,
  type Selection,
} from "./commitArea";
import { statusFile as file, statusView } from "./fixtures";
import type { LastCommitView, StatusFileView } from "./types";

const sub = (path: string, children: StatusFileView[], more: Partial<StatusFileView> = {}) =>
  file(path, { submodule: children.length ? ["modified"] : ["commit"], children, branch: "main", ...more });
const fresh = (path: string) => file(path, { staged: "?", unstaged: "?" });
const counted = (path: string, additions: number, deletions: number) => file(path, { additions, deletions });
const behind = { relation: "behind" as const, recorded: "r", checked: "c" };

const selection = (unchecked: string[] = [], more: Partial<Selection> = {}): Selection => ({ ...emptySelection(), unchecked: new Set(unchecked), ...more });
const many = (count: number, folder = "src") => Array.from({ length: count }, (_, at) => file(`${folder}/f${String(at).padStart(4, "0")}.ts`));

describe("the entries of the status", () => {
  it("flattens submodules into keyed entries below their row, each key once", () => {
    const files = [file("a.ts"), sub("lib", [file("x.c"), sub("inner", [file("y.c")])]), file("a.ts")];
    expect(entriesOf(files).map((e) => [e.key, e.repo, e.depth])).toEqual([
      ["a.ts", "", 0],
      ["lib", "", 0],
      ["lib/x.c", "lib", 1],
      ["lib/inner", "lib", 1],
      ["lib/inner/y.c", "lib/inner", 2],
    ]);
  });

  it("gives odd paths keys of their own and a list that stays in order", () => {
    const odd = ["with space.txt", 'quo"te.txt', "line\nbreak.txt", "bad\uFFFDbyte.txt", "bad\uFFFDbyte.txt", "line", "break.txt"];
    const area = areaOf(odd.map((path) => file(path)), emptySelection());
    expect(area.entries.map((e) => e.key)).toEqual(["with space.txt", 'quo"te.txt', "line\nbreak.txt", "bad\uFFFDbyte.txt", "line", "break.txt"]);
    const keys = rowsOf({ area, flipped: new Set(), opened: new Set(), reading: new Set() }).map((row) => row.key);
    expect(new Set(keys).size).toBe(keys.length);
    expect(rowsOf({ area: areaOf([...odd].reverse().map((path) => file(path)), emptySelection()), flipped: new Set(), opened: new Set(), reading: new Set() }).map((row) => row.key).sort()).toEqual([...keys].sort());
  });

  it.each([
    { name: "plain changes", files: [counted("a", 3, 1), counted("b", 2, 0)], choices: ["a", "b"], lines: { additions: 5, deletions: 1 }, repos: 1 },
    { name: "a moved submodule is one choice", files: [sub("lib", [])], choices: ["lib"], lines: null, repos: 1 },
    { name: "changes inside a submodule", files: [counted("a", 1, 1), sub("lib", [counted("x", 4, 4)])], choices: ["a", "lib/x"], lines: { additions: 5, deletions: 5 }, repos: 2 },
    {
      name: "a stuck submodule and what is inside it are not offered nor counted",
      files: [counted("a", 1, 0), sub("stuck", [counted("x", 9, 9)], { sync: behind })],
      choices: ["a"],
      lines: { additions: 1, deletions: 0 },
      repos: 1,
    },
    { name: "a submodule ahead of its record is not stuck", files: [sub("lib", [], { sync: { ...behind, relation: "ahead" } })], choices: ["lib"], lines: null, repos: 1 },
  ])("$name", ({ files, choices, lines, repos }) => {
    const area = areaOf(files, emptySelection());
    expect([area.choices.map((c) => c.key), area.lines, area.repoCount]).toEqual([choices, lines, repos]);
  });
});

describe("the selection", () => {
  const folder = fresh("out/");
  const files = [file("a"), folder, sub("lib", [file("x"), file("y")], { branch: null })];

  it.each([
    { name: "drops keys that are gone", before: ["a", "gone"], after: ["a"] },
    { name: "keeps keys under a new folder", before: ["out/one.txt", "out/deep/two.txt"], after: ["out/one.txt", "out/deep/two.txt"] },
    { name: "keeps submodule keys", before: ["lib/x", "lib"], after: ["lib/x", "lib"] },
  ])("in step with a new status $name", ({ before, after }) => {
    const kept = keepInStep(selection(before, { folderFiles: new Map([["out/", ["out/one.txt"]]]) }), entriesOf(files));
    expect([[...kept.unchecked], kept.folderFiles.size]).toEqual([after, 0]);
  });

  it("leaves the files of an unchecked folder unchecked once they are read", () => {
    const entry = entriesOf(files).find((e) => e.key === "out/")!;
    const read = withFolderFiles(toggleOpened(selection(["out/"]), "out/"), entry, ["out/one.txt", "out/two.txt"]);
    const area = areaOf(files, read);
    expect(area.choices.filter((c) => c.inFolder).map((c) => [c.key, area.checked(c.key)])).toEqual([
      ["out/one.txt", false],
      ["out/two.txt", false],
    ]);
  });

  it.each([
    { name: "a file", key: "a", keys: ["a"] },
    { name: "a submodule with changes inside: itself and all inside", key: "lib", keys: ["lib", "lib/x", "lib/y"] },
    { name: "an unread new folder", key: "out/", keys: ["out/"] },
  ])("a row of $name stands for its keys", ({ key, keys }) => {
    const area = areaOf(files, emptySelection());
    expect(keysOfEntry(area, area.entries.find((e) => e.key === key)!)).toEqual(keys);
  });

  it("tells what goes where, and which submodules have no branch", () => {
    const area = areaOf(files, selection(["lib/y"]));
    expect([[...area.selections], area.chosen, area.acrossRepos, area.detached, area.picked]).toEqual([
      [
        ["", ["a", "out/"]],
        ["lib", ["x"]],
      ],
      ["a", "out/"],
      true,
      ["lib"],
      3,
    ]);
    expect(areaOf(files, checkNone(emptySelection(), area.entries)).picked).toBe(0);
    expect(areaOf(files, setChecked(checkNone(emptySelection(), area.entries), ["a"], true)).chosen).toEqual(["a"]);
  });
});

describe("the list", () => {
  const rows = (files: StatusFileView[], more: { flipped?: string[]; opened?: string[] } = {}) =>
    rowsOf({ area: areaOf(files, selection([], { opened: new Set(more.opened) })), flipped: new Set(more.flipped), opened: new Set(more.opened), reading: new Set() });

  it("merges a folder holding only one folder, and indents what is inside a submodule", () => {
    expect(rows([file("src/app/main.rs"), sub("lib", [file("inner/x.c")])]).map((r) => [r.kind, "name" in r ? r.name : "", r.level])).toEqual([
      ["entry", "lib", 0],
      ["folder", "inner", 1],
      ["entry", "x.c", 2],
      ["folder", "src/app", 0],
      ["entry", "main.rs", 1],
    ]);
  });

  it.each([
    { leaves: 150, folded: false },
    { leaves: 160, folded: true },
  ])("with $leaves changes folders start folded: $folded", ({ leaves, folded }) => {
    const list = rows(many(leaves));
    expect(list[0]).toMatchObject({ kind: "folder", open: !folded });
    expect(list.length).toBe(folded ? 1 : leaves + 1);
    expect(rows(many(leaves), { flipped: ["folder\0\0src"] })[0]).toMatchObject({ open: folded });
  });

  it("draws 400 rows of 500 until asked", () => {
    const list = rows(many(499)).map((r) => r.key);
    const flat = rows(many(499), { flipped: ["folder\0\0src"] }).map((r) => r.key);
    expect(list.length).toBe(1);
    expect([capped(flat, false).shown.length, capped(flat, false).hidden, capped(flat, true).shown.length]).toEqual([400, 100, 500]);
    expect(showRestText(100)).toBe("Show the rest (100 rows)");
  });

  it("shows 100,000 untracked files git reports as one folder as one row", () => {
    expect(rows([fresh("node_stuff/")]).map((r) => r.kind)).toEqual(["entry"]);
  });

  it("puts the files of an unfolded new folder below it, or a note while they are read", () => {
    const folder = fresh("out/");
    const entry = entriesOf([folder])[0];
    const open = withFolderFiles(selection([], { opened: new Set(["out/"]) }), entry, ["out/a.txt", "out/b/c.txt"]);
    const area = areaOf([folder], open);
    expect(rowsOf({ area, flipped: new Set(), opened: open.opened, reading: new Set() }).map((r) => [r.kind, "name" in r ? r.name : ""])).toEqual([
      ["entry", "out/"],
      ["folder-file", "a.txt"],
      ["folder-file", "b/c.txt"],
    ]);
    expect(rows([folder], { opened: ["out/"] }).map((r) => r.kind)).toEqual(["entry", "folder-note"]);
  });

  it.each([
    { text: "", keys: 14 },
    { text: "PARSER", keys: 1 },
    { text: "src  f000", keys: 10 },
    { text: "lib x", keys: 1 },
    { text: "nothing", keys: 0 },
  ])("the filter '$text' keeps $keys", ({ text, keys }) => {
    const area = areaOf([...many(12), file("Parser.ts"), sub("lib", [file("x.c")])], emptySelection());
    expect(filtered(area.choices, text).length).toBe(keys);
  });
});

describe("the rules for what is left", () => {
  it.each([
    { left: ["a.log", "b/c.log", "d.log"], staying: ["main.rs"], rules: ["*.log"] },
    { left: ["build/x.o", "build/y.o"], staying: ["main.rs"], rules: ["/build/"] },
    { left: ["build/x.o", "build/y.o"], staying: ["build/keep.o"], rules: ["/build/x.o", "/build/y.o"] },
    { left: ["tmp/", "tmp2/a.txt"], staying: [], rules: ["/tmp/", "/tmp2/a.txt"] },
    { left: ["a/b/one.txt", "a/b/two.txt", "a/three.md"], staying: [], rules: ["/a/"] },
    { left: ["one.txt", "two.txt"], staying: ["kept.txt"], rules: ["/one.txt", "/two.txt"] },
  ])("leaving $left suggests $rules", ({ left, staying, rules }) => {
    expect(leftRules(left, staying).map((rule) => rule.pattern)).toEqual(rules);
  });

  it("groups what is left per repository and names it", () => {
    const files = [file("main.rs"), fresh("notes.txt"), fresh("todo.txt"), sub("lib", [fresh("out/")])];
    const area = areaOf(files, selection(["notes.txt", "todo.txt", "lib/out/"]));
    expect(leftGroups(area).map((g) => [g.repo, g.rules.map((r) => r.pattern + " " + r.why)])).toEqual([
      ["", ["*.txt every .txt file, wherever it is"]],
      ["lib", ["/out/ a new folder you left"]],
    ]);
    expect(leftLinkText(leftGroups(area))).toBe("Ignore what you leave…");
    expect(leftLinkText(leftGroups(areaOf(files, selection(["notes.txt"]))))).toBe("Ignore the 1 file you leave…");
  });
});

describe("the commit form", () => {
  const last: LastCommitView = { sha: "abcdef1234", message: "Parse the header\n\nbody", files: [file("a.rs"), file("b.rs")].map((f) => ({ path: f.path, op: "M", additions: 1, deletions: 0 })), pushed: false };
  const form = (files: StatusFileView[], unchecked: string[], more: Partial<Parameters<typeof formOf>[0]> = {}) =>
    formOf({ status: statusView({ files, branch: "topic", target: "origin/main" }), area: areaOf(files, selection(unchecked)), mode: "new", message: "Fix it", subBranch: "", last: null, takeOut: new Set(), ...more });

  it.each([
    { name: "all checked", files: [file("a"), file("b")], unchecked: [], button: "Commit 2 files", enabled: true, hint: null },
    { name: "one of two", files: [file("a"), file("b")], unchecked: ["b"], button: "Commit 1 of 2 files", enabled: true, hint: null },
    { name: "nothing checked", files: [file("a")], unchecked: ["a"], button: "Commit 0 of 1 files", enabled: false, hint: "No file is checked." },
    { name: "across repositories", files: [file("a"), sub("lib", [file("x")])], unchecked: [], button: "Commit in 2 repositories", enabled: true, hint: null },
    { name: "a submodule on no branch wants one", files: [file("a"), sub("lib", [file("x")], { branch: null })], unchecked: [], button: "Commit in 2 repositories", enabled: true, hint: null },
  ])("in new mode, $name: $button", ({ files, unchecked, button, enabled, hint }) => {
    const view = form(files, unchecked);
    expect([view.button, view.enabled, view.hint?.text ?? null]).toEqual([button, enabled, hint]);
  });

  it.each([
    { name: "the current branch serves", branch: "topic", subBranch: "", enabled: true },
    { name: "a branch is typed", branch: null, subBranch: "feature", enabled: true },
    { name: "no branch at all", branch: null, subBranch: " ", enabled: false },
  ])("a detached submodule: $name", ({ branch, subBranch, enabled }) => {
    const files = [sub("lib", [file("x")], { branch: null })];
    const view = formOf({ status: statusView({ files, branch }), area: areaOf(files, emptySelection()), mode: "new", message: "m", subBranch, last: null, takeOut: new Set() });
    expect(view.enabled).toBe(enabled);
  });

  it.each([
    { name: "a blank message", message: "  ", branch: "topic", enabled: false, hint: null },
    { name: "on the target", message: "m", branch: "main", enabled: true, hint: "Straight to main, without a review." },
  ])("in new mode with $name", ({ message, branch, enabled, hint }) => {
    const files = [file("a")];
    const view = formOf({ status: statusView({ files, branch, target: "origin/main" }), area: areaOf(files, emptySelection()), mode: "new", message, subBranch: "", last: null, takeOut: new Set() });
    expect([view.enabled, view.hint?.text ?? null, view.hint?.warn ?? null]).toEqual([enabled, hint, hint ? true : null]);
  });

  it.each([
    { name: "clean, nothing changed", files: [], unchecked: [], takeOut: [], message: "Parse the header\n\nbody", button: "Change abcdef1", enabled: false, hint: "Take a file out, or edit the message." },
    { name: "dirty, nothing checked", files: [file("c.rs")], unchecked: ["c.rs"], takeOut: [], message: "Parse the header\n\nbody ", button: "Change abcdef1", enabled: false, hint: "Check changes, take a file out, or edit the message." },
    { name: "every file taken out", files: [], unchecked: [], takeOut: ["a.rs", "b.rs"], message: "", button: "Change abcdef1: take out 2 files", enabled: false, hint: "A commit needs at least one change." },
    { name: "all three parts", files: [file("c.rs")], unchecked: [], takeOut: ["a.rs"], message: "Parse headers", button: "Change abcdef1: add 1 file, take out 1 file, new message", enabled: true, hint: null },
    { name: "files out, one new in", files: [file("c.rs")], unchecked: [], takeOut: ["a.rs", "b.rs"], message: "", button: "Change abcdef1: add 1 file, take out 2 files", enabled: true, hint: null },
  ])("in amend mode, $name", ({ files, unchecked, takeOut, message, button, enabled, hint }) => {
    const view = form(files, unchecked, { mode: "amend", last, takeOut: new Set(takeOut), message });
    expect([view.button, view.enabled, view.hint?.text ?? null]).toEqual([button, enabled, hint]);
  });

  it("plans what goes in, what comes out and the new message", () => {
    expect(amendPlan(last, ["c.rs"], new Set(["b.rs", "gone.rs"]), " New subject ")).toMatchObject({ plan: { add: ["c.rs"], takeOut: ["b.rs"], message: "New subject" }, left: 2 });
  });

  it.each([
    { name: "every choice checked sends every listed path", files: [file("a"), file("b")], unchecked: [], paths: ["a", "b"] },
    { name: "one unchecked sends the others", files: [file("a"), file("b")], unchecked: ["b"], paths: ["a"] },
    { name: "a stuck submodule lists the paths", files: [file("a"), sub("s", [], { sync: behind })], unchecked: [], paths: ["a"] },
  ])("$name", ({ files, unchecked, paths }) => {
    expect(commitPaths(areaOf(files, selection(unchecked)))).toEqual(paths);
  });
});
