// The commit area's rules: the status flattened into entries, what can be
// committed and what is checked, the selection kept in step with the status,
// the rows of the list, the filter, the ignore rules for what is left, and the
// commit form's plan, hints and button.

import { plural } from "../stream/transcript/text";
import { buildTree, FOLD_ABOVE, type RuleLine, type TreeNode } from "./tree";
import type { BranchCommitsView, LastCommitView, StatusFileView, StatusView } from "./types";

export { FOLD_ABOVE };

// At most this many rows draw until the author asks for the rest.
export const ROW_CAP = 400;
// Above this many choices the list can be filtered.
export const FILTER_ABOVE = 12;

export interface Entry {
  key: string;
  // "" for the top level, else the key of the submodule the path lies in.
  repo: string;
  path: string;
  file: StatusFileView;
  depth: number;
}

const keyIn = (repo: string, path: string) => (repo ? repo + "/" + path : path);

export function entriesOf(files: readonly StatusFileView[]): Entry[] {
  const entries: Entry[] = [];
  const seen = new Set<string>();
  const walk = (list: readonly StatusFileView[], repo: string, depth: number) => {
    for (const file of list) {
      const key = keyIn(repo, file.path);
      if (seen.has(key)) continue;
      seen.add(key);
      entries.push({ key, repo, path: file.path, file, depth });
      if (file.submodule !== null && file.children.length > 0) walk(file.children, key, depth + 1);
    }
  };
  walk(files, "", 0);
  return entries;
}

export const isNewFolder = (file: StatusFileView) => file.unstaged === "?" && file.path.endsWith("/");
export const isNew = (file: StatusFileView) => file.unstaged === "?";
export const hasChildren = (entry: Entry) => entry.file.submodule !== null && entry.file.children.length > 0;
export const isLeaf = (entry: Entry) => !hasChildren(entry);
export const isStuck = (entry: Entry) => entry.depth === 0 && entry.file.sync !== null && entry.file.sync.relation !== "ahead";
// A repository key lies in the submodule of `key`, or is it.
export const under = (key: string, repo: string) => repo === key || repo.startsWith(key + "/");
// The entries inside a stuck submodule are not offered for commit.
export const insideStuck = (stuck: readonly Entry[], entry: Entry) => stuck.some((s) => under(s.key, entry.repo));

export interface Choice {
  key: string;
  repo: string;
  path: string;
  // The status entry it is, or, for a file of an unfolded new folder, that folder's entry.
  entry: Entry;
  // A file of an unfolded new folder.
  inFolder: boolean;
}

// What the author chose so far; everything not unchecked counts as checked.
export interface Selection {
  unchecked: ReadonlySet<string>;
  // The files of each unfolded new folder that were read, by the folder's key.
  folderFiles: ReadonlyMap<string, readonly string[]>;
  opened: ReadonlySet<string>;
}

export const emptySelection = (): Selection => ({ unchecked: new Set(), folderFiles: new Map(), opened: new Set() });

export interface Area {
  entries: Entry[];
  stuck: Entry[];
  leaves: Entry[];
  changes: Entry[];
  isChange(entry: Entry): boolean;
  choices: Choice[];
  // The choices each change stands for: itself, or an unfolded folder's files.
  choicesOf(entry: Entry): readonly Choice[];
  checked(key: string): boolean;
  checkedChoices: Choice[];
  // Per repository ("" for the top level), the paths of its checked choices.
  selections: Map<string, string[]>;
  chosen: string[];
  acrossRepos: boolean;
  // The keys of submodules with checked choices that are on no branch.
  detached: string[];
  picked: number;
  repoCount: number;
  lines: LineTotals | null;
}

export interface LineTotals {
  additions: number;
  deletions: number;
}

export function linesOf(entries: readonly Entry[]): LineTotals | null {
  let known = false;
  const sum = { additions: 0, deletions: 0 };
  for (const { file } of entries) {
    if (file.additions === null || file.deletions === null) continue;
    known = true;
    sum.additions += file.additions;
    sum.deletions += file.deletions;
  }
  return known ? sum : null;
}

function pushTo<K, V>(map: Map<K, V[]>, key: K, value: V) {
  const list = map.get(key);
  if (list) list.push(value);
  else map.set(key, [value]);
}

export function areaOf(files: readonly StatusFileView[], selection: Selection): Area {
  const entries = entriesOf(files);
  const stuck = entries.filter(isStuck);
  const leaves = entries.filter(isLeaf);
  const changes = leaves.filter((entry) => !stuck.includes(entry) && !insideStuck(stuck, entry));
  const choices: Choice[] = [];
  for (const entry of changes) {
    const read = isNewFolder(entry.file) && selection.opened.has(entry.key) ? selection.folderFiles.get(entry.key) : undefined;
    if (read === undefined) choices.push({ key: entry.key, repo: entry.repo, path: entry.path, entry, inFolder: false });
    else for (const path of read) choices.push({ key: keyIn(entry.repo, path), repo: entry.repo, path, entry, inFolder: true });
  }
  const changeSet = new Set(changes);
  const byEntry = new Map<Entry, Choice[]>();
  for (const choice of choices) pushTo(byEntry, choice.entry, choice);
  const checked = (key: string) => !selection.unchecked.has(key);
  const checkedChoices = choices.filter((choice) => checked(choice.key));
  const selections = new Map<string, string[]>();
  for (const choice of checkedChoices) pushTo(selections, choice.repo, choice.path);
  const byKey = new Map(entries.map((entry) => [entry.key, entry]));
  const subs = [...selections.keys()].filter((repo) => repo !== "");
  return {
    entries,
    stuck,
    leaves,
    changes,
    isChange: (entry) => changeSet.has(entry),
    choices,
    choicesOf: (entry) => byEntry.get(entry) ?? [],
    checked,
    checkedChoices,
    selections,
    chosen: selections.get("") ?? [],
    acrossRepos: subs.length > 0,
    detached: subs.filter((repo) => byKey.get(repo)?.file.branch === null),
    picked: checkedChoices.length,
    repoCount: new Set(changes.map((entry) => entry.repo)).size,
    lines: linesOf(changes),
  };
}

// Keeps the author's choices that still mean something after the status changed.
export function keepInStep(selection: Selection, entries: readonly Entry[]): Selection {
  const keys = new Set(entries.map((entry) => entry.key));
  const folders = entries.filter((entry) => isNewFolder(entry.file)).map((entry) => entry.key);
  const unchecked = new Set([...selection.unchecked].filter((key) => keys.has(key) || folders.some((folder) => key.startsWith(folder))));
  const opened = new Set([...selection.opened].filter((key) => keys.has(key)));
  return { unchecked, folderFiles: new Map(), opened };
}

export const keySet = (entries: readonly Entry[]) => entries.map((entry) => entry.key).join("\0");

// The files of an unfolded folder arrived; an unchecked folder leaves its files unchecked.
export function withFolderFiles(selection: Selection, folder: Entry, files: readonly string[]): Selection {
  const folderFiles = new Map(selection.folderFiles).set(folder.key, files);
  if (!selection.unchecked.has(folder.key)) return { ...selection, folderFiles };
  const unchecked = new Set(selection.unchecked);
  unchecked.delete(folder.key);
  for (const path of files) unchecked.add(keyIn(folder.repo, path));
  return { ...selection, folderFiles, unchecked };
}

export function setChecked(selection: Selection, keys: readonly string[], on: boolean): Selection {
  const unchecked = new Set(selection.unchecked);
  for (const key of keys) {
    if (on) unchecked.delete(key);
    else unchecked.add(key);
  }
  return { ...selection, unchecked };
}

export const checkAll = (selection: Selection): Selection => ({ ...selection, unchecked: new Set() });
export const checkNone = (selection: Selection, entries: readonly Entry[]): Selection => ({ ...selection, unchecked: new Set(entries.map((entry) => entry.key)) });

export function toggleOpened(selection: Selection, key: string): Selection {
  const opened = new Set(selection.opened);
  if (!opened.delete(key)) opened.add(key);
  return { ...selection, opened };
}

// The choice keys a row's check box stands for.
export function keysOfEntry(area: Area, entry: Entry): string[] {
  if (hasChildren(entry)) return [entry.key, ...area.choices.filter((choice) => under(entry.key, choice.repo)).map((choice) => choice.key)];
  return area.choicesOf(entry).map((choice) => choice.key);
}

export type CheckState = "all" | "some" | "none";
export function checkStateOf(area: Area, keys: readonly string[]): CheckState {
  const on = keys.filter((key) => area.checked(key)).length;
  return on === 0 ? "none" : on === keys.length ? "all" : "some";
}

// The rows of the list.
export type Row =
  | { kind: "folder"; key: string; repo: string; name: string; path: string; level: number; open: boolean; choices: Choice[]; leaves: Entry[] }
  | { kind: "entry"; key: string; entry: Entry; name: string; level: number }
  | { kind: "folder-file"; key: string; choice: Choice; name: string; level: number }
  | { kind: "folder-note"; key: string; folder: Entry; level: number };

export interface RowsInput {
  area: Area;
  // Folders whose fold state the author flipped, by row key.
  flipped: ReadonlySet<string>;
  // Unfolded new folders, and those among them whose files are still being read.
  opened: ReadonlySet<string>;
  reading: ReadonlySet<string>;
}

export function rowsOf({ area, flipped, opened, reading }: RowsInput): Row[] {
  const startsFolded = area.leaves.length > FOLD_ABOVE;
  const byRepo = new Map<string, Entry[]>();
  for (const entry of area.entries) pushTo(byRepo, entry.repo, entry);
  const entryOf = new Map(area.entries.map((entry) => [entry.file, entry]));
  const rows: Row[] = [];

  const leavesIn = (repo: string): Entry[] => (byRepo.get(repo) ?? []).flatMap((entry) => (hasChildren(entry) ? leavesIn(entry.key) : [entry]));
  const leavesUnder = (node: TreeNode): Entry[] => {
    if (node.file === null) return node.children.flatMap(leavesUnder);
    const entry = entryOf.get(node.file)!;
    return hasChildren(entry) ? leavesIn(entry.key) : [entry];
  };
  const tree = (repo: string) => buildTree((byRepo.get(repo) ?? []).map((entry) => entry.file), { keepUntracking: true });

  const walk = (nodes: TreeNode[], repo: string, level: number) => {
    for (const node of nodes) {
      if (node.file === null) {
        const key = `folder\0${repo}\0${node.path}`;
        const open = startsFolded === flipped.has(key);
        const leaves = leavesUnder(node);
        const choices = leaves.flatMap((leaf) => area.choicesOf(leaf));
        rows.push({ kind: "folder", key, repo, name: node.name, path: node.path, level, open, choices, leaves });
        if (open) walk(node.children, repo, level + 1);
        continue;
      }
      const entry = entryOf.get(node.file)!;
      rows.push({ kind: "entry", key: "entry\0" + entry.key, entry, name: node.name, level });
      if (isNewFolder(entry.file) && opened.has(entry.key)) {
        const files = area.choicesOf(entry).filter((choice) => choice.inFolder);
        if (files.length === 0 || reading.has(entry.key)) rows.push({ kind: "folder-note", key: "note\0" + entry.key, folder: entry, level: level + 1 });
        for (const choice of files) rows.push({ kind: "folder-file", key: "file\0" + choice.key, choice, name: choice.path.slice(entry.path.length), level: level + 1 });
      }
      if (hasChildren(entry)) walk(tree(entry.key), entry.key, level + 1);
    }
  };
  walk(tree(""), "", 0);
  return rows;
}

export function capped<T>(rows: readonly T[], all: boolean): { shown: readonly T[]; hidden: number } {
  if (all || rows.length <= ROW_CAP) return { shown: rows, hidden: 0 };
  return { shown: rows.slice(0, ROW_CAP), hidden: rows.length - ROW_CAP };
}

export const showRestText = (hidden: number) => `Show the rest (${plural(hidden, "row")})`;

export function filtered(choices: readonly Choice[], text: string): Choice[] {
  const words = text.toLowerCase().split(/\s+/).filter(Boolean);
  return choices.filter((choice) => {
    const key = choice.key.toLowerCase();
    return words.every((word) => key.includes(word));
  });
}

// The row's tag for a submodule: "submodule · on main", or a warning without a branch.
export function submoduleTag(file: StatusFileView): { text: string; warn: boolean } {
  return file.branch === null ? { text: "submodule · no branch", warn: true } : { text: "submodule · on " + file.branch, warn: false };
}

export function stuckTag(file: StatusFileView): { text: string; title: string; button: string } | null {
  const relation = file.sync?.relation;
  const back = "This branch records a newer commit for it than is checked out. Committing it would go back to the old one.";
  if (relation === "diverged")
    return { text: "split from the recorded commit", title: "Its commits are on another line than the commit this branch records. Rebase it, then commit.", button: "Rebase onto it" };
  if (relation === "missing") return { text: "recorded commit not fetched", title: back, button: "Update" };
  if (relation === "behind") return { text: "behind the recorded commit", title: back, button: "Update" };
  return null;
}

// A renamed file's name: the old name, " → " and the new one, without the folder when both share it.
export function renamedName(file: StatusFileView, name: string): string {
  if (!file.origPath) return name;
  const folder = (path: string) => path.slice(0, path.lastIndexOf("/") + 1);
  const old = folder(file.origPath) === folder(file.path) ? file.origPath.slice(folder(file.path).length) : file.origPath;
  return old + " → " + name;
}

// The ignore rules suggested for the new paths left unchecked, per repository.
export function leftRules(left: readonly string[], staying: readonly string[]): RuleLine[] {
  const rules: RuleLine[] = [];
  const folders = left.filter((path) => path.endsWith("/"));
  for (const folder of folders) rules.push({ pattern: "/" + folder, on: true, why: "a new folder you left" });
  const files = left.filter((path) => !path.endsWith("/"));
  const suggested = [...folders];
  const inSuggested = (path: string) => suggested.some((folder) => path.startsWith(folder));
  const parents = new Set<string>();
  for (const file of files) {
    const parts = file.split("/");
    for (let at = 1; at < parts.length; at++) parents.add(parts.slice(0, at).join("/") + "/");
  }
  const byLength = [...parents].sort((a, b) => a.length - b.length || (a < b ? -1 : 1));
  for (const folder of byLength) {
    if (inSuggested(folder)) continue;
    const inside = files.filter((file) => file.startsWith(folder)).length;
    if (inside > 1 && !staying.some((path) => path.startsWith(folder))) {
      suggested.push(folder);
      rules.push({ pattern: "/" + folder, on: true, why: "a folder whose new files you all left" });
    }
  }
  let rest = files.filter((file) => !inSuggested(file));
  const extensionOf = (path: string) => {
    const name = path.slice(path.lastIndexOf("/") + 1);
    const dot = name.lastIndexOf(".");
    const extension = dot >= 0 ? name.slice(dot + 1) : "";
    return /^[\w+-]+$/.test(extension) ? extension : null;
  };
  const counts = new Map<string, number>();
  for (const file of rest) {
    const extension = extensionOf(file);
    if (extension !== null) counts.set(extension, (counts.get(extension) ?? 0) + 1);
  }
  for (const [extension, count] of counts) {
    if (count < 2 || staying.some((path) => extensionOf(path) === extension)) continue;
    rules.push({ pattern: "*." + extension, on: true, why: `every .${extension} file, wherever it is` });
    rest = rest.filter((file) => extensionOf(file) !== extension);
  }
  for (const file of rest) rules.push({ pattern: "/" + file, on: true, why: "this file" });
  return rules;
}

export interface LeftGroup {
  repo: string;
  left: string[];
  rules: RuleLine[];
}

// The new paths the author leaves out, grouped by repository, with their rules.
export function leftGroups(area: Area): LeftGroup[] {
  const groups: LeftGroup[] = [];
  for (const repo of new Set(area.changes.map((entry) => entry.repo))) {
    const left = area.choices.filter((choice) => choice.repo === repo && isNew(choice.entry.file) && !area.checked(choice.key)).map((choice) => choice.path);
    if (left.length === 0) continue;
    const staying = [
      ...area.checkedChoices.filter((choice) => choice.repo === repo).map((choice) => choice.path),
      ...area.changes.filter((entry) => entry.repo === repo && !isNew(entry.file)).map((entry) => entry.path),
    ];
    groups.push({ repo, left, rules: leftRules(left, staying) });
  }
  return groups;
}

export function leftLinkText(groups: readonly LeftGroup[]): string | null {
  const left = groups.flatMap((group) => group.left);
  if (left.length === 0) return null;
  return left.some((path) => path.endsWith("/")) ? "Ignore what you leave…" : `Ignore the ${plural(left.length, "file")} you leave…`;
}

// The commit form.

export const short7 = (sha: string) => sha.slice(0, 7);
export const firstLine = (message: string) => message.split("\n")[0];

// The last commit can be changed only while HEAD is the newest of the branch's own commits.
export function canChangeLast(status: StatusView, commits: BranchCommitsView | null, last: LastCommitView | null): boolean {
  const newest = commits?.commits.at(-1);
  return !!newest && !!last && status.head !== null && newest.sha === status.head && last.sha === status.head;
}

export interface AmendPlan {
  message: string | null;
  add: string[];
  takeOut: string[];
}

export function amendPlan(last: LastCommitView, chosen: readonly string[], takeOut: ReadonlySet<string>, message: string): { plan: AmendPlan; parts: string[]; left: number } {
  const trimmed = message.trim();
  const plan: AmendPlan = {
    add: [...chosen],
    takeOut: last.files.map((file) => file.path).filter((path) => takeOut.has(path)),
    message: trimmed !== "" && trimmed !== last.message.trim() ? trimmed : null,
  };
  const inCommit = new Set(last.files.map((file) => file.path));
  const left = last.files.filter((file) => !takeOut.has(file.path)).length + plan.add.filter((path) => !inCommit.has(path)).length;
  const parts: string[] = [];
  if (plan.add.length > 0) parts.push("add " + plural(plan.add.length, "file"));
  if (plan.takeOut.length > 0) parts.push("take out " + plural(plan.takeOut.length, "file"));
  if (plan.message !== null) parts.push("new message");
  return { plan, parts, left };
}

export const targetNameOf = (target: string | null) => (target === null ? "main" : target.includes("/") ? target.slice(target.indexOf("/") + 1) : target);
export const onTargetOf = (status: StatusView) => status.branch !== null && status.branch === targetNameOf(status.target);

export interface FormFacts {
  status: StatusView;
  area: Area;
  mode: "new" | "amend";
  message: string;
  subBranch: string;
  last: LastCommitView | null;
  takeOut: ReadonlySet<string>;
}

export interface FormView {
  hint: { text: string; warn: boolean } | null;
  button: string;
  enabled: boolean;
  parts: string[];
  plan: AmendPlan | null;
}

export function formOf({ status, area, mode, message, subBranch, last, takeOut }: FormFacts): FormView {
  const dirty = status.files.length > 0;
  if (mode === "amend" && last) {
    const { plan, parts, left } = amendPlan(last, area.chosen, takeOut, message);
    let hint: string | null = null;
    if (parts.length === 0) hint = dirty ? "Check changes, take a file out, or edit the message." : "Take a file out, or edit the message.";
    else if (left === 0) hint = "A commit needs at least one change.";
    return {
      hint: hint === null ? null : { text: hint, warn: false },
      button: "Change " + short7(last.sha) + (parts.length > 0 ? ": " + parts.join(", ") : ""),
      enabled: parts.length > 0 && left > 0,
      parts,
      plan,
    };
  }
  let hint: FormView["hint"] = null;
  if (area.picked === 0) hint = { text: "No file is checked.", warn: false };
  else if (onTargetOf(status)) hint = { text: `Straight to ${targetNameOf(status.target)}, without a review.`, warn: true };
  let button: string;
  if (area.acrossRepos) button = "Commit in " + plural(area.selections.size, "repository", "repositories");
  else if (area.picked === area.choices.length) button = "Commit " + plural(area.picked, "file");
  else button = `Commit ${area.chosen.length} of ${area.choices.length} files`;
  const branchFor = subBranch.trim() || status.branch;
  const enabled = message.trim() !== "" && area.picked > 0 && (area.detached.length === 0 || !!branchFor);
  return { hint, button, enabled, parts: [], plan: null };
}

// The paths a commit at the top level sends: always the ones listed, so that a
// file that came after the last status read is never committed unseen.
export function commitPaths(area: Area): string[] {
  return area.chosen;
}

const WORDS: Record<string, string> = { M: "changed", A: "new", "?": "new", D: "deleted", R: "renamed", C: "copied", T: "type changed", U: "conflict" };

// The letter shown for a path ("?" as "A") and the word it is titled with.
export function letterOf(file: Pick<StatusFileView, "staged" | "unstaged">): { letter: string; word: string } {
  const state = file.unstaged !== "." ? file.unstaged : file.staged;
  return { letter: state === "?" ? "A" : state, word: WORDS[state] ?? state };
}

export const wordOf = (letter: string) => WORDS[letter] ?? letter;
