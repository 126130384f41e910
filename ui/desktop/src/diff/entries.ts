// The viewer's content cut into parts and file entries, and the pure rules over
// them: filtering, moving between files, which cards start open, the counts.

import { plural } from "../stream/transcript/text";
import type { DiffView, FileDiffView, FileFate, StepView, SubmoduleDiffView } from "./types";

export const TOP_PART = "\0repo ";
export const partOfSubmodule = (path: string) => "\0repo " + path;
export const partOfStep = (key: string) => "\0step " + key;

export interface Part {
  key: string;
  submodule: SubmoduleDiffView | null;
  step: StepView | null;
  // The pointer entry of a submodule, which serves its heading.
  pointer: FileDiffView | null;
  entries: Entry[];
}

export interface Entry {
  key: string;
  // The file's own key, without the step: what its viewed fingerprint is made from.
  fileKey: string;
  file: FileDiffView;
  part: string;
  fate: FileFate | null;
  step: StepView | null;
}

export const fileKeyOf = (file: FileDiffView) => file.path + (file.uncommitted ? "\0open" : "");

function diffParts(diff: DiffView, step: StepView | null): Part[] {
  const listed = new Set(diff.submodules.map((sub) => sub.path));
  const make = (key: string, submodule: SubmoduleDiffView | null): Part => ({ key, submodule, step, pointer: null, entries: [] });
  const top = make(step ? partOfStep(step.key) : TOP_PART, null);
  const subs = new Map(diff.submodules.map((sub) => [sub.path, make(partOfSubmodule(sub.path), sub)]));
  for (const file of diff.files) {
    if (file.pointer && listed.has(file.path)) {
      subs.get(file.path)!.pointer = file;
      continue;
    }
    const part = step ? top : file.submodule !== null ? (subs.get(file.submodule) ?? top) : top;
    const fileKey = fileKeyOf(file);
    const fate = step ? (step.fates.find((f) => f.path === file.path) ?? null) : null;
    part.entries.push({ key: step ? step.key + "\u0001" + fileKey : fileKey, fileKey, file, part: part.key, fate, step });
  }
  return step ? [top] : [top, ...subs.values()];
}

export function partsOf(content: DiffView | StepView[]): Part[] {
  if (!Array.isArray(content)) return diffParts(content, null);
  return content.flatMap((step) => (step.undone ? [{ key: partOfStep(step.key), submodule: null, step, pointer: null, entries: [] }] : diffParts(step.diff, step)));
}

export const entriesOf = (parts: readonly Part[]): Entry[] => parts.flatMap((part) => part.entries);

export interface Filter {
  text: string;
  kinds: ReadonlySet<string>;
  withComments: boolean;
  // Paths that have comments.
  commented: ReadonlySet<string>;
  // Per entry key, the find hits, while "Only matching" narrows the list.
  hits: ReadonlyMap<string, number> | null;
}

export function filterEntries(entries: readonly Entry[], filter: Filter): Entry[] {
  const text = filter.text.trim().toLowerCase();
  return entries.filter(({ key, file }) => {
    if (text && !`${file.oldPath ?? ""} ${file.path}`.toLowerCase().includes(text)) return false;
    if (filter.kinds.size > 0 && !filter.kinds.has(file.op[0])) return false;
    if (filter.withComments && !filter.commented.has(file.path)) return false;
    return !filter.hits || (filter.hits.get(key) ?? 0) > 0;
  });
}

// The next (1) or previous (-1) entry from `current`, stopping at the ends.
export function stepEntry(entries: readonly Entry[], current: string | null, step: 1 | -1): Entry | null {
  const at = entries.findIndex((entry) => entry.key === current);
  if (at < 0) return entries[step === 1 ? 0 : entries.length - 1] ?? null;
  return entries[at + step] ?? null;
}

// The next entry after `current` that is not viewed, going round; pointer entries are skipped.
export function nextUnviewed(entries: readonly Entry[], current: string | null, viewed: (entry: Entry) => boolean): Entry | null {
  const at = entries.findIndex((entry) => entry.key === current);
  for (let offset = 1; offset <= entries.length; offset++) {
    const entry = entries[(Math.max(at, -1) + offset + entries.length) % entries.length];
    if (!entry.file.pointer && !viewed(entry) && entry.key !== current) return entry;
  }
  return null;
}

// Whether a card starts open: not viewed, and with comments or the focus (without one, among the first 20).
export function startsOpen(input: { viewed: boolean; comments: boolean; focus: string | null; path: string; index: number }): boolean {
  if (input.viewed) return false;
  if (input.comments) return true;
  return input.focus !== null ? input.focus === input.path : input.index < 20;
}

// The added share of a file's lines, in fifths; null when it changed no line.
export function addedFifths(file: Pick<FileDiffView, "additions" | "deletions">): number | null {
  const all = file.additions + file.deletions;
  return all === 0 ? null : Math.round((file.additions / all) * 5);
}

// The spread in the heading: "{n} files", " in {n} repositories" with submodules.
export function spreadOf(parts: readonly Part[], steps: readonly StepView[] | null): string {
  if (steps) {
    const counted = steps.filter((step) => !step.undone);
    const noun = counted.some((step) => step.kind === "commit") ? "commit" : "turn";
    const changes = counted.reduce((sum, step) => sum + step.diff.files.filter((f) => !f.pointer).length, 0);
    return `${plural(counted.length, noun)} · ${plural(changes, "file change")}`;
  }
  const files = entriesOf(parts).filter((entry) => !entry.file.pointer).length;
  if (parts.length === 1) return plural(files, "file");
  const repositories = parts.filter((part) => part.entries.length > 0).length;
  return `${plural(files, "file")} in ${plural(repositories, "repository", "repositories")}`;
}

// The added and removed lines over the files, pointer entries not counted.
export function linesOf(entries: readonly Entry[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const { file } of entries) {
    if (file.pointer) continue;
    added += file.additions;
    removed += file.deletions;
  }
  return { added, removed };
}

// The stored viewed marks keep only the newest.
export const VIEWED_KEPT = 3000;
export const keepNewest = (marks: readonly string[]): string[] => marks.slice(Math.max(0, marks.length - VIEWED_KEPT));

export const CHANGE_KINDS: readonly [string, string][] = [
  ["A", "Added"],
  ["M", "Changed"],
  ["D", "Deleted"],
  ["R", "Renamed"],
];

export const CHANGE_TITLES: Record<string, string> = { A: "added", D: "deleted", M: "modified", R: "renamed", T: "type changed" };

// The panel is at least 860 pixels wide and at most the window; the list at least 200, leaving 645 for the patches.
export const clampPanel = (width: number, windowWidth: number) => Math.max(Math.min(860, windowWidth), Math.min(width, windowWidth));
export const clampList = (width: number, panelWidth: number) => Math.max(200, Math.min(width, panelWidth - 645));

export interface FolderNode {
  name: string;
  // The folder's path, the key its fold is kept under.
  path: string;
  folders: FolderNode[];
  entries: Entry[];
}

// The files of a group as folders; a folder that holds only one folder is joined with it.
export function foldersOf(entries: readonly Entry[]): FolderNode {
  const root: FolderNode = { name: "", path: "", folders: [], entries: [] };
  for (const entry of entries) {
    const segments = entry.file.path.split("/").slice(0, -1);
    let node = root;
    segments.forEach((segment, at) => {
      let next = node.folders.find((folder) => folder.name === segment);
      if (!next) {
        next = { name: segment, path: segments.slice(0, at + 1).join("/"), folders: [], entries: [] };
        node.folders.push(next);
      }
      node = next;
    });
    node.entries.push(entry);
  }
  const join = (node: FolderNode): FolderNode => {
    let current = node;
    while (current.entries.length === 0 && current.folders.length === 1 && current !== root) {
      const only = current.folders[0];
      current = { ...only, name: current.name + "/" + only.name };
    }
    return { ...current, folders: current.folders.map(join) };
  };
  return join(root);
}

export const filesUnder = (node: FolderNode): Entry[] => [...node.entries, ...node.folders.flatMap(filesUnder)];
