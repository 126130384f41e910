// Putting back what a change did, in the checkout: a line or a hunk found
// where it stands now, or the whole file, each with the writes that undo it.

import type { DiskFile, FileWrite } from "./editing";
import { linesOf, type Parsed, type PatchRow } from "./patch";
import type { FileDiffView } from "./types";

const textOf = (row: PatchRow) => row.text.slice(1);
// "\ No newline at end of file" is no line of the file.
const isLine = (row: PatchRow) => row.kind !== "hunk" && !(row.kind === "ctx" && row.old === null && row.new === null);

function joinLike(lines: string[], like: string): string {
  return lines.length === 0 ? "" : lines.join("\n") + (like === "" || like.endsWith("\n") ? "\n" : "");
}

function standsAt(lines: readonly string[], block: readonly string[], at: number): boolean {
  if (at < 0 || at + block.length > lines.length) return false;
  return block.every((line, offset) => lines[at + offset] === line);
}

// The rows of hunk `hunk` with its new start.
export function hunkRows(parsed: Parsed, hunk: number): { rows: PatchRow[]; newStart: number } {
  const from = parsed.hunks[hunk].row + 1;
  const to = hunk + 1 < parsed.hunks.length ? parsed.hunks[hunk + 1].row : parsed.rows.length;
  return { rows: parsed.rows.slice(from, to).filter(isLine), newStart: parsed.hunks[hunk].newStart };
}

// The disk text with the picked rows of a hunk put back (an added row taken out,
// a removed row brought back); null when the hunk's lines stand nowhere.
export function putBackRows(disk: string, rows: readonly PatchRow[], newStart: number, picked: (row: PatchRow) => boolean): string | null {
  const lines = linesOf(disk);
  const block = rows.filter((row) => row.kind !== "del").map(textOf);
  const expected = block.length === 0 ? newStart : newStart - 1;
  let at = standsAt(lines, block, expected) ? expected : -1;
  if (at < 0 && block.length > 0) {
    let best = Infinity;
    for (let start = 0; start + block.length <= lines.length; start++) {
      if (standsAt(lines, block, start) && Math.abs(start - expected) < best) {
        best = Math.abs(start - expected);
        at = start;
      }
    }
  }
  if (at < 0 || (block.length === 0 && expected > lines.length)) return null;
  const kept = rows.filter((row) => (row.kind === "ctx" ? true : row.kind === "add" ? !picked(row) : picked(row))).map(textOf);
  return joinLike([...lines.slice(0, at), ...kept, ...lines.slice(at + block.length)], disk);
}

// Which hunk holds a row; the header's own hunk for a header.
export function hunkOf(parsed: Parsed, row: PatchRow): number {
  const index = parsed.rows.indexOf(row);
  let hunk = -1;
  parsed.hunks.forEach((h, at) => {
    if (h.row <= index) hunk = at;
  });
  return hunk;
}

export interface FilePutBack {
  question: string;
  confirm: string;
  writes: FileWrite[];
  // The writes that undo it, from the versions the writes left.
  undo(written: { path: string; version: string }[]): FileWrite[];
  what: string;
}

const nameOf = (path: string) => path.split("/").pop() ?? path;
const versionOf = (written: { path: string; version: string }[], path: string) => written.find((w) => w.path === path)?.version ?? "";

export function filePutBack(file: FileDiffView, disk: DiskFile | null, older: string | null): FilePutBack | null {
  const name = nameOf(file.path);
  const lines = file.additions + file.deletions;
  const revert = `Put the whole file back as it was before this change? Its ${lines} changed line${lines === 1 ? "" : "s"} go back in your checkout.`;
  if (file.op === "D") {
    if (older === null) return null;
    return {
      question: "Bring this file back in your checkout, as it was before this change?",
      confirm: "Bring it back",
      writes: [{ path: file.path, version: "", text: older }],
      undo: (written) => [{ path: file.path, version: versionOf(written, file.path), text: "", remove: true }],
      what: `Brought ${name} back`,
    };
  }
  if (!disk) return null;
  if (file.op === "A") {
    return {
      question: "Delete this file from your checkout? It is new in this change.",
      confirm: "Delete the file",
      writes: [{ path: file.path, version: disk.version, text: "", remove: true }],
      undo: () => [{ path: file.path, version: "", text: disk.text }],
      what: `Deleted ${name}, which was new`,
    };
  }
  if (older === null) return null;
  if (file.op === "R" && file.oldPath) {
    const oldPath = file.oldPath;
    return {
      question: revert,
      confirm: "Revert the file",
      writes: [
        { path: file.path, version: disk.version, text: "", remove: true },
        { path: oldPath, version: "", text: older },
      ],
      undo: (written) => [
        { path: oldPath, version: versionOf(written, oldPath), text: "", remove: true },
        { path: file.path, version: "", text: disk.text },
      ],
      what: `Put ${name} back as ${oldPath}`,
    };
  }
  return {
    question: revert,
    confirm: "Revert the file",
    writes: [{ path: file.path, version: disk.version, text: older }],
    undo: (written) => [{ path: file.path, version: versionOf(written, file.path), text: disk.text }],
    what: `Put ${name} back as it was`,
  };
}

export const cannotPutBack = (path: string) =>
  `${nameOf(path)} reads differently in your checkout now, so these lines cannot be put back from here. Use Edit on the file instead.`;
