// The file list as one flat run of rows (step heads, group heads, folders and
// files), so that a long list, however nested, draws only the rows near its view.

import { filesUnder, foldersOf, type Entry, type FolderNode, type Part } from "./entries";

export type ListRow =
  | { kind: "quiet"; key: string; parts: Part[] }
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
}

// Steps without file changes side by side are one quiet row.
function railOf(parts: readonly Part[]): (Part | { quiet: Part[] })[] {
  const items: (Part | { quiet: Part[] })[] = [];
  for (const part of parts) {
    const step = part.step!;
    const quiet = !step.undone && step.kind !== "edit" && step.diff.files.length === 0;
    const last = items[items.length - 1];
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
  if (shape.steps) {
    for (const item of railOf(parts)) {
      if ("quiet" in item) {
        rows.push({ kind: "quiet", key: "quiet " + item.quiet[0].key, parts: item.quiet });
        continue;
      }
      rows.push({ kind: "step", key: "step " + item.key, part: item, viewed: item.entries.filter(shape.isViewed).length });
      flat(filesOf(item));
    }
    return rows;
  }
  for (const part of parts) {
    if (parts.length > 1) rows.push({ kind: "group", key: "group " + part.key, part });
    if (shape.inFolders) folderRows(foldersOf(filesOf(part)), 0, part.key, shape, rows);
    else flat(filesOf(part));
  }
  return rows;
}
