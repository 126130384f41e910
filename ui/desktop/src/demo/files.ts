// The demo's file store: starting texts, what the page saved over them, and the
// blobs of the diffs it was handed, each text known by its version.

import { CommandError } from "../backend/errors";
import type { DiffView, FileDiffView } from "../diff/types";
import { fnv1aHex } from "./hash";

export const NOT_IN_CHECKOUT = "this version of the file is not in this checkout";
export const FETCH_TO_SEE = NOT_IN_CHECKOUT + "; fetch to see it";
const BYTE_RUN = 32;
const LONGEST_RANGE = 1_048_576;
const CONTEXT = 3;

export const versionOf = (text: string): string => fnv1aHex(text) + "-" + text.length;

// One file of the sample working-tree diff, by its two sides (null: absent).
export interface SampleChange {
  path: string;
  old: string | null;
  new: string | null;
  submodule?: string | null;
  pointer?: boolean;
}

export interface Write {
  path: string;
  version: string;
  text?: string | null;
  remove?: boolean;
}

export interface DiskText {
  path: string;
  text: string;
  version: string;
}

const utf8 = new TextEncoder();

// Unified hunks of a line diff by longest common subsequence.
export function linePatch(path: string, before: string, after: string): { patch: string; additions: number; deletions: number } {
  const a = before === "" ? [] : before.replace(/\n$/, "").split("\n");
  const b = after === "" ? [] : after.replace(/\n$/, "").split("\n");
  const common: number[][] = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--) common[i][j] = a[i] === b[j] ? common[i + 1][j + 1] + 1 : Math.max(common[i + 1][j], common[i][j + 1]);
  const ops: { op: " " | "-" | "+"; text: string; oldAt: number; newAt: number }[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) ops.push({ op: " ", text: a[i++], oldAt: i, newAt: ++j });
    else if (j < b.length && (i === a.length || common[i][j + 1] >= common[i + 1][j])) ops.push({ op: "+", text: b[j++], oldAt: i, newAt: j });
    else ops.push({ op: "-", text: a[i++], oldAt: i, newAt: j });
  }
  const changed = ops.map((entry, at) => (entry.op === " " ? -1 : at)).filter((at) => at >= 0);
  let patch = "";
  let additions = 0;
  let deletions = 0;
  for (let k = 0; k < changed.length; ) {
    const from = Math.max(0, changed[k] - CONTEXT);
    let to = changed[k];
    while (k < changed.length && changed[k] - to <= 2 * CONTEXT) to = changed[k++];
    to = Math.min(ops.length - 1, to + CONTEXT);
    const lines = ops.slice(from, to + 1);
    const oldCount = lines.filter((line) => line.op !== "+").length;
    const newCount = lines.filter((line) => line.op !== "-").length;
    const oldStart = oldCount ? lines.find((line) => line.op !== "+")!.oldAt : lines[0].oldAt;
    const newStart = newCount ? lines.find((line) => line.op !== "-")!.newAt : lines[0].newAt;
    patch += `@@ -${oldStart},${oldCount} +${newStart},${newCount} @@\n`;
    for (const line of lines) {
      patch += line.op + line.text + "\n";
      if (line.op === "+") additions++;
      if (line.op === "-") deletions++;
    }
  }
  return { patch: patch === "" ? "" : `diff --git a/${path} b/${path}\n` + patch, additions, deletions };
}

export class DemoFiles {
  private readonly blobs = new Map<string, string>();
  private readonly starting = new Map<string, string>();
  private readonly saved = new Map<string, string>();
  private readonly removed = new Set<string>();

  constructor(
    texts: Readonly<Record<string, string>>,
    private readonly sample: readonly SampleChange[] = [],
  ) {
    for (const [path, text] of Object.entries(texts)) this.starting.set(path, text);
  }

  private current(path: string): string | null {
    if (this.removed.has(path)) return null;
    return this.saved.get(path) ?? this.starting.get(path) ?? null;
  }

  diskFile(path: string): DiskText {
    const text = this.current(path);
    if (text === null) throw new Error(path + ": no such file");
    return { path, text, version: versionOf(text) };
  }

  // All or nothing: one stale version and no file is written.
  saveEdits(writes: readonly Write[]): DiskText[] {
    for (const write of writes) {
      if (write.version !== versionOf(this.current(write.path) ?? "")) throw new CommandError(write.path + " changed on disk since it was opened", "changed_on_disk");
    }
    return writes.map((write) => {
      if (write.remove) {
        this.saved.delete(write.path);
        this.removed.add(write.path);
        return { path: write.path, text: "", version: "" };
      }
      const text = write.text ?? "";
      this.removed.delete(write.path);
      this.saved.set(write.path, text);
      return { path: write.path, text, version: versionOf(text) };
    });
  }

  private keep(side: "old" | "new", path: string, text: string | null): string | null {
    if (text === null) return null;
    const key = side + ":" + path + ":" + versionOf(text);
    this.blobs.set(key, text);
    return key;
  }

  private fileDiff(change: SampleChange, after: string | null, uncommitted: boolean): FileDiffView | null {
    const op = change.old === null ? "added" : after === null ? "deleted" : "modified";
    if (change.old === null && after === null) return null;
    if (op === "deleted" && change.old === this.saved.get(change.path)) return null;
    const made = change.pointer
      ? { patch: `diff --git a/${change.path} b/${change.path}\n@@ -1 +1 @@\n-Subproject commit ${change.old}\n+Subproject commit ${after}\n`, additions: 1, deletions: 1 }
      : linePatch(change.path, change.old ?? "", after ?? "");
    if (op === "modified" && made.patch === "") return null;
    return {
      path: change.path,
      oldPath: null,
      op,
      source: null,
      binary: false,
      patch: made.patch,
      additions: made.additions,
      deletions: made.deletions,
      truncated: false,
      patchLines: made.patch.split("\n").length - 1,
      submodule: change.submodule ?? null,
      uncommitted,
      pointer: change.pointer ?? false,
      newBlob: change.pointer ? null : this.keep("new", change.path, after),
      oldBlob: change.pointer ? null : this.keep("old", change.path, change.old),
    };
  }

  // The sample diff with the page's saves laid over it.
  workspaceDiff(): DiffView {
    const files: FileDiffView[] = [];
    const inDiff = new Set(this.sample.map((change) => change.path));
    for (const change of this.sample) {
      const after = this.saved.has(change.path) || this.removed.has(change.path) ? this.current(change.path) : change.new;
      const file = this.fileDiff(change, after, false);
      if (file) files.push(file);
    }
    for (const [path, text] of this.saved) {
      const start = this.starting.get(path);
      if (inDiff.has(path) || start === undefined || start === text) continue;
      const file = this.fileDiff({ path, old: start, new: text }, text, true);
      if (file) files.push(file);
    }
    return { from: "HEAD", to: "worktree", files, note: null, submodules: [] };
  }

  private blob(key: string, missing: string): string {
    const text = this.blobs.get(key);
    if (text === undefined) throw new Error(missing);
    return text;
  }

  fileText(blob: string): string {
    return this.blob(blob, FETCH_TO_SEE);
  }

  fileBytes(blob: string, offset: number, length: number): { size: number; bytes: Uint8Array } {
    const bytes = utf8.encode(this.blob(blob, FETCH_TO_SEE));
    return { size: bytes.length, bytes: bytes.slice(offset, offset + length) };
  }

  fileChange(old: string, next: string, from: number): [number, number] | null {
    return changedRange(utf8.encode(this.blob(old, NOT_IN_CHECKOUT)), utf8.encode(this.blob(next, NOT_IN_CHECKOUT)), from);
  }

  usesOutside(name: string, except: readonly string[]): { path: string; uses: number }[] {
    const word = new RegExp("(?<![A-Za-z0-9_])" + name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "(?![A-Za-z0-9_])");
    const paths = new Set([...this.starting.keys(), ...this.saved.keys()]);
    const found: { path: string; uses: number }[] = [];
    for (const path of paths) {
      const text = this.current(path);
      if (text === null || except.includes(path)) continue;
      const uses = text.split("\n").filter((line) => word.test(line)).length;
      if (uses > 0) found.push({ path, uses });
    }
    return found.sort((a, b) => b.uses - a.uses || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  }
}

// The next range of bytes that differ at or after `from`.
export function changedRange(old: Uint8Array, next: Uint8Array, from: number): [number, number] | null {
  const shorter = Math.min(old.length, next.length);
  const longer = Math.max(old.length, next.length);
  if (from >= longer) return null;
  let start = from;
  while (start < shorter && old[start] === next[start]) start++;
  if (start >= shorter) return old.length === next.length ? null : [Math.max(from, shorter), longer];
  let equal = 0;
  for (let at = start; at < shorter; at++) {
    if (at - start >= LONGEST_RANGE) return [start, start + LONGEST_RANGE];
    if (old[at] === next[at]) {
      if (++equal === BYTE_RUN) return [start, at - BYTE_RUN + 1];
    } else equal = 0;
  }
  if (shorter - start >= LONGEST_RANGE) return [start, start + LONGEST_RANGE];
  return old.length === next.length ? [start, shorter - equal] : [start, longer];
}
