// The file list as one flat run of rows (step heads, group heads, folders and
// files), so that a long list, however nested, draws only the rows near its view.

import type { DetourGroup } from "../stream/turns";
import { filesUnder, foldersOf, type Entry, type FolderNode, type Part } from "./entries";

export type ListRow =
  | { kind: "quiet"; key: string; parts: Part[] }
  | { kind: "detour"; key: string; detour: DetourGroup; turns: number; open: boolean }
  | { kind: "step"; key: string; part: Part; viewed: number }
  | { kind: "group"; key: string; part: Part }
  | { kind: "folder"; key: string; name: string; level: number; viewed: number; files: number; open: boolean }
  | { kind: "file"; key: string; entry: Entry; level: number; bare: boolean };

export interface ListShape {
  // The listed entries, as the filter leaves them.
  listed: readonly Entry[];
  steps: boolean;
  inFolders: boolean;
  folded: ReadonlySet<string>;
  isViewed(entry: Entry): boolean;
  // The stream's folded detours, and those opened to read their steps.
  detours?: readonly DetourGroup[];
  openDetours?: ReadonlySet<string>;
}

type RailItem = Part | { quiet: Part[] } | { detour: DetourGroup; parts: Part[] };

// Steps without file changes side by side are one quiet row; the turns of a folded detour are one row.
function railOf(parts: readonly Part[], detours: readonly DetourGroup[]): RailItem[] {
  const items: RailItem[] = [];
  for (const part of parts) {
    const step = part.step!;
    const last = items[items.length - 1];
    const detour = step.kind === "turn" && step.turn !== null ? detours.find((one) => !one.check && one.turns.includes(step.turn!)) : undefined;
    if (detour) {
      if (last && "detour" in last && last.detour === detour) last.parts.push(part);
      else items.push({ detour, parts: [part] });
      continue;
    }
    const quiet = !step.undone && step.kind !== "edit" && step.diff.files.length === 0;
    if (quiet && last && "quiet" in last) last.quiet.push(part);
    else items.push(quiet ? { quiet: [part] } : part);
  }
  return items;
}

function folderRows(node: FolderNode, level: number, prefix: string, shape: ListShape, rows: ListRow[]) {
  for (const folder of node.folders) {
    const key = prefix + "\0" + folder.path;
    const under = filesUnder(folder).filter((entry) => !entry.file.pointer);
    const open = !shape.folded.has(key);
    rows.push({ kind: "folder", key: "folder " + key, name: folder.name, level, viewed: under.filter(shape.isViewed).length, files: under.length, open });
    if (open) folderRows(folder, level + 1, prefix, shape, rows);
  }
  for (const entry of node.entries) rows.push({ kind: "file", key: entry.key, entry, level, bare: true });
}

export function listRowsOf(parts: readonly Part[], shape: ListShape): ListRow[] {
  const rows: ListRow[] = [];
  const filesOf = (part: Part) => shape.listed.filter((entry) => entry.part === part.key);
  const flat = (entries: readonly Entry[]) => entries.forEach((entry) => rows.push({ kind: "file", key: entry.key, entry, level: 0, bare: false }));
  const stepRows = (items: readonly RailItem[]) => {
    for (const item of items) {
      if ("quiet" in item) {
        rows.push({ kind: "quiet", key: "quiet " + item.quiet[0].key, parts: item.quiet });
        continue;
      }
      if ("detour" in item) {
        const open = !!shape.openDetours?.has(item.detour.id);
        rows.push({ kind: "detour", key: "detour " + item.detour.id + " " + item.parts[0].key, detour: item.detour, turns: item.parts.length, open });
        if (open) stepRows(railOf(item.parts, []));
        continue;
      }
      rows.push({ kind: "step", key: "step " + item.key, part: item, viewed: item.entries.filter(shape.isViewed).length });
      flat(filesOf(item));
    }
  };
  if (shape.steps) {
    stepRows(railOf(parts, shape.detours ?? []));
    return rows;
  }
  for (const part of parts) {
    if (parts.length > 1) rows.push({ kind: "group", key: "group " + part.key, part });
    if (shape.inFolders) folderRows(foldersOf(filesOf(part)), 0, part.key, shape, rows);
    else flat(filesOf(part));
  }
  return rows;
}
