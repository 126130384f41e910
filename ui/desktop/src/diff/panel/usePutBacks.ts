// Putting lines, hunks and whole files back as they were, in the checkout: what
// was put back can be undone, the latest first, until the bar is dismissed.

import { useState } from "react";

import type { EditTarget, FileWrite } from "../editing";
import type { Entry } from "../entries";
import type { FilePutBackAction } from "../FileCard";
import { errorText } from "../loaders";
import type { Parsed, PatchRow } from "../patch";
import { parseOf, type RowPutBack } from "../PatchBody";
import { cannotPutBack, filePutBack, hunkOf, hunkRows, putBackRows, type FilePutBack } from "../putBack";

export interface PutBacks {
  // What was put back, oldest first, each with the writes that undo it.
  done: readonly { what: string; undo: FileWrite[] }[];
  // Why the last one could not be done or undone.
  note: string | null;
  undo(): Promise<void>;
  dismiss(): void;
  // What a card offers, or null where its file cannot be put back.
  rowPutBackOf(entry: Entry): RowPutBack | null;
  filePutBackOf(entry: Entry): FilePutBackAction | null;
}

// `editing` holds the cards open in an editor, which put nothing back; `onSaved` takes the paths written.
export function usePutBacks(edit: EditTarget | null, editing: ReadonlySet<string>, onSaved: (paths: string[]) => void): PutBacks {
  const [putBacks, setPutBacks] = useState<{ what: string; undo: FileWrite[] }[]>([]);
  const [putBackNote, setPutBackNote] = useState<string | null>(null);
  const write = async (target: EditTarget, plan: Pick<FilePutBack, "writes" | "undo" | "what">) => {
    if (target.blocked) return setPutBackNote(target.blocked);
    try {
      const written = await target.save(plan.writes);
      setPutBackNote(null);
      setPutBacks((was) => [...was, { what: plan.what, undo: plan.undo(written) }]);
      onSaved(written.map((w) => w.path));
    } catch (error) {
      setPutBackNote("Could not put it back: " + errorText(error));
    }
  };
  const undoPutBack = async () => {
    const last = putBacks[putBacks.length - 1];
    if (!last || !edit) return;
    if (edit.blocked) return setPutBackNote(edit.blocked);
    try {
      const written = await edit.save(last.undo);
      setPutBacks((was) => was.slice(0, -1));
      onSaved(written.map((w) => w.path));
    } catch (error) {
      setPutBackNote("Could not undo that: " + errorText(error));
    }
  };
  const putBackLines = async (entry: Entry, parsed: Parsed, hunk: number, picked: (row: PatchRow) => boolean, what: string) => {
    if (!edit) return;
    if (edit.blocked) return setPutBackNote(edit.blocked);
    const path = entry.file.path;
    try {
      const disk = await edit.diskFile(path);
      const { rows, newStart } = hunkRows(parsed, hunk);
      const text = putBackRows(disk.text, rows, newStart, picked);
      if (text === null) return setPutBackNote(cannotPutBack(path));
      await write(edit, {
        writes: [{ path, version: disk.version, text }],
        undo: (written) => [{ path, version: written.find((w) => w.path === path)?.version ?? "", text: disk.text }],
        what,
      });
    } catch (error) {
      setPutBackNote("Could not put it back: " + errorText(error));
    }
  };
  const rowPutBackOf = (entry: Entry): RowPutBack | null => {
    const { file } = entry;
    if (!edit || file.op === "D" || file.binary || file.pointer || editing.has(entry.key)) return null;
    const name = file.path.split("/").pop();
    return {
      row: (row, parsed) =>
        void putBackLines(entry, parsed, hunkOf(parsed, row), (r) => r === row, row.kind === "add" ? `Took line ${row.new} out of ${name}` : `Put line ${row.old} back in ${name}`),
      hunk:
        file.op === "M" && parseOf(file).hunks.length > 1
          ? (header, parsed) => {
              const hunk = hunkOf(parsed, header);
              const first = hunkRows(parsed, hunk).rows.find((row) => row.kind !== "ctx");
              void putBackLines(entry, parsed, hunk, () => true, `Put the hunk at line ${first?.new ?? first?.old ?? parsed.hunks[hunk].newStart} of ${name} back`);
            }
          : null,
    };
  };
  const filePutBackOf = (entry: Entry): FilePutBackAction | null => {
    const { file } = entry;
    if (!edit || file.binary || file.pointer || editing.has(entry.key)) return null;
    if (file.op === "D" && !file.oldBlob) return null;
    if (file.op !== "A" && file.op !== "D" && !file.oldBlob) return null;
    return {
      label: file.op === "D" ? "Restore file…" : file.op === "A" ? "Delete file…" : "Revert file…",
      plan: async () => {
        const [disk, older] = await Promise.all([
          file.op === "D" ? null : edit.diskFile(file.path),
          file.oldBlob && file.op !== "A" ? edit.oldText(file.submodule, file.oldBlob) : null,
        ]);
        return filePutBack(file, disk, older);
      },
      apply: (plan) => void write(edit, plan),
    };
  };

  return {
    done: putBacks,
    note: putBackNote,
    undo: undoPutBack,
    dismiss: () => {
      if (putBackNote) setPutBackNote(null);
      else setPutBacks([]);
    },
    rowPutBackOf,
    filePutBackOf,
  };
}
