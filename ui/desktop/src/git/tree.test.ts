import { describe, expect, it } from "vitest";

import { statusFile } from "./fixtures";
import { buildTree, countOf, statusLetter, submoduleNote, suggestedRules, totalOf, type StatusFile, type TreeNode } from "./tree";

const file = statusFile;

// Each node as "name" or "name[children]" for a compact expectation.
const shape = (nodes: TreeNode[]): string => nodes.map((n) => (n.children.length ? `${n.name}[${shape(n.children)}]` : n.name)).join(",");

describe("the changes tree", () => {
  it.each([
    { files: [file("src/app/main.rs")], tree: "src/app[main.rs]" },
    { files: [file("b.txt"), file("a/x.txt"), file("A.txt")], tree: "a[x.txt],A.txt,b.txt" },
    { files: [file("src/a.rs"), file("src/lib/b.rs"), file("src/lib/c/d.rs")], tree: "src[lib[c[d.rs],b.rs],a.rs]" },
    { files: [file("out/", { unstaged: "?" }), file("z.txt")], tree: "out/,z.txt" },
    { files: [file("docs/new/", { unstaged: "?" })], tree: "docs/new/" },
    { files: [file("kept.txt"), file("gone.log", { untracking: true })], tree: "kept.txt" },
    { files: [file("vendor/lib", { submodule: ["modified"] })], tree: "vendor/lib" },
  ])("builds $tree", ({ files, tree }) => {
    expect(shape(buildTree(files))).toBe(tree);
  });

  it.each([
    { node: file("a.txt"), count: 1 },
    { node: file("lib", { submodule: ["modified"], children: [file("x"), file("y")] }), count: 2 },
    { node: file("lib", { submodule: ["commit"] }), count: 1 },
    { node: file("vendor/lib", { submodule: ["modified", "untracked"] }), count: 1 },
  ])("counts $count for $node.path", ({ node, count }) => {
    expect(countOf(buildTree([node])[0])).toBe(count);
  });

  it("totals a folder as the sum of what it holds", () => {
    expect(totalOf(buildTree([file("a/b.txt"), file("a/c.txt"), file("d.txt")]))).toBe(3);
  });
});

describe("status letters", () => {
  it.each([
    { staged: ".", unstaged: "M", letter: "M", word: "changed" },
    { staged: "A", unstaged: ".", letter: "A", word: "added" },
    { staged: ".", unstaged: "?", letter: "A", word: "new" },
    { staged: "R", unstaged: "M", letter: "M", word: "changed" },
    { staged: "U", unstaged: "U", letter: "U", word: "conflict" },
  ])("$staged$unstaged reads $letter", ({ staged, unstaged, letter, word }) => {
    expect(statusLetter({ staged, unstaged })).toEqual({ letter, word });
  });
});

describe("suggested ignore rules", () => {
  it.each([
    {
      path: "logs/today.txt",
      rules: [
        ["/logs/today.txt", true, "this file"],
        ["*.txt", false, "every .txt file"],
        ["/logs/", false, "its whole folder"],
      ],
    },
    { path: "Makefile", rules: [["/Makefile", true, "this file"]] },
    { path: "a/notes.tar gz", rules: [["/a/notes.tar gz", true, "this file"], ["/a/", false, "its whole folder"]] },
    { path: "c.c++", rules: [["/c.c++", true, "this file"], ["*.c++", false, "every .c++ file"]] },
    {
      path: "build/out/",
      rules: [
        ["/build/out/", true, "this folder"],
        ["out/", false, "every folder named out"],
      ],
    },
  ])("for $path", ({ path, rules }) => {
    expect(suggestedRules(path).map((r) => [r.pattern, r.on, r.why])).toEqual(rules);
  });
});

describe("a submodule's note", () => {
  it.each([
    { more: { submodule: ["commit"] }, text: "new commits", warn: false },
    { more: { submodule: ["commit", "modified"], children: [file("a"), file("b")] }, text: "new commits · 2 changed files", warn: false },
    { more: { submodule: ["modified"] }, text: "changed files", warn: false },
    { more: { submodule: ["untracked"] }, text: "new files", warn: false },
    { more: { submodule: ["commit"], sync: { relation: "diverged" } }, text: "split from the recorded commit; bring it in step on the Git page", warn: true },
    { more: { submodule: ["commit"], sync: { relation: "missing" } }, text: "behind the recorded commit; update it on the Git page", warn: true },
    { more: { submodule: ["commit"], sync: { relation: "ahead" } }, text: "new commits", warn: false },
  ])("reads $text", ({ more, text, warn }) => {
    expect(submoduleNote(file("lib", more as Partial<StatusFile>))).toEqual({ text, warn });
  });

  it("reads one the program sent without its changed files", () => {
    expect(submoduleNote(file("vendor/lib", { submodule: ["modified", "untracked"] }))).toEqual({ text: "changed files · new files", warn: false });
  });
});
