// The Changes panel's tree of what is not committed, and the ignore rules it
// suggests for a path.

import type { StatusFileView } from "./types";

export type StatusFile = StatusFileView;

export interface TreeNode {
  name: string;
  // From the top of its repository, without a trailing "/" for folders.
  path: string;
  file: StatusFile | null;
  children: TreeNode[];
}

const compareNames = new Intl.Collator(undefined).compare;

const isFolderish = (node: TreeNode) => node.file === null || node.file.submodule !== null || node.file.path.endsWith("/");

// Files being untracked are left out unless asked for.
export function buildTree(files: readonly StatusFile[], { keepUntracking = false } = {}): TreeNode[] {
  const root: TreeNode = { name: "", path: "", file: null, children: [] };
  // Each node's children by name, so that a folder of many files builds in linear time.
  const named = new Map<TreeNode, Map<string, TreeNode[]>>();
  for (const file of files) {
    if (file.untracking && !keepUntracking) continue;
    const whole = file.path.endsWith("/");
    const segments = file.path.replace(/\/$/, "").split("/");
    let node = root;
    segments.forEach((segment, at) => {
      const last = at === segments.length - 1;
      const name = last && whole ? segment + "/" : segment;
      const path = segments.slice(0, at + 1).join("/");
      let byName = named.get(node);
      if (!byName) named.set(node, (byName = new Map()));
      let child = byName.get(name)?.find((c) => last || c.file === null);
      if (!child) {
        child = { name, path, file: null, children: [] };
        node.children.push(child);
        byName.set(name, [...(byName.get(name) ?? []), child]);
      }
      if (last) child.file = file;
      node = child;
    });
  }
  return root.children.map(settle).sort(byKindThenName);
}

// A folder with one folder (or submodule) inside is shown joined with it.
function settle(node: TreeNode): TreeNode {
  let current = node;
  while (current.file === null && current.children.length === 1 && isFolderish(current.children[0])) {
    const only = current.children[0];
    current = { ...only, name: current.name + "/" + only.name };
  }
  return { ...current, children: current.children.map(settle).sort(byKindThenName) };
}

function byKindThenName(a: TreeNode, b: TreeNode): number {
  const folder = Number(isFolderish(b)) - Number(isFolderish(a));
  return folder !== 0 ? folder : compareNames(a.name, b.name);
}

export function countOf(node: TreeNode): number {
  if (node.file?.submodule) return Math.max(1, node.file.children?.length ?? 0);
  if (node.file) return 1;
  return node.children.reduce((sum, child) => sum + countOf(child), 0);
}

export const totalOf = (nodes: readonly TreeNode[]) => nodes.reduce((sum, node) => sum + countOf(node), 0);

// A node's key: its repository prefix, ":", its path, and "/" for a folder.
export const nodeKey = (prefix: string, node: TreeNode) => `${prefix}:${node.path}${node.file === null ? "/" : ""}`;

// Above this many changes every folder starts folded.
export const FOLD_ABOVE = 150;

const WORDS: Record<string, string> = { M: "changed", A: "added", D: "deleted", R: "renamed", C: "copied", T: "type changed", U: "conflict", "?": "new" };

// The letter shown for a path, and its word.
export function statusLetter(file: Pick<StatusFile, "staged" | "unstaged">): { letter: string; word: string } {
  const state = file.unstaged !== "." ? file.unstaged : file.staged;
  return { letter: state === "?" ? "A" : state, word: WORDS[state] ?? state };
}

export interface RuleLine {
  pattern: string;
  on: boolean;
  why: string;
}

// The rules offered when the author asks to ignore one path (a folder's path ends with "/").
export function suggestedRules(path: string): RuleLine[] {
  if (path.endsWith("/")) {
    const name = path.replace(/\/$/, "").split("/").pop()!;
    return [
      { pattern: "/" + path, on: true, why: "this folder" },
      { pattern: name + "/", on: false, why: "every folder named " + name },
    ];
  }
  const rules: RuleLine[] = [{ pattern: "/" + path, on: true, why: "this file" }];
  const name = path.split("/").pop()!;
  const dot = name.lastIndexOf(".");
  const extension = dot >= 0 ? name.slice(dot + 1) : "";
  if (/^[\w+-]+$/.test(extension)) rules.push({ pattern: "*." + extension, on: false, why: `every .${extension} file` });
  const slash = path.lastIndexOf("/");
  if (slash > 0) rules.push({ pattern: "/" + path.slice(0, slash) + "/", on: false, why: "its whole folder" });
  return rules;
}

// The note under an open submodule, and whether it warns.
export function submoduleNote(file: StatusFile): { text: string; warn: boolean } {
  const words = file.submodule ?? [];
  const relation = file.sync?.relation ?? null;
  const parts: string[] = [];
  if (relation === "diverged") parts.push("split from the recorded commit; bring it in step on the Git page");
  else if (relation === "behind" || relation === "missing") parts.push("behind the recorded commit; update it on the Git page");
  else if (words.includes("commit")) parts.push("new commits");
  const changed = file.children?.length ?? 0;
  if (changed > 0) parts.push(`${changed} changed file${changed === 1 ? "" : "s"}`);
  else if (words.includes("modified")) parts.push("changed files");
  if (words.includes("untracked") && changed === 0) parts.push("new files");
  return { text: parts.join(" · "), warn: relation !== null && relation !== "ahead" };
}
