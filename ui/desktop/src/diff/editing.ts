// Editing the checkout's files from the diff viewer: the edit target, unsaved
// drafts kept in local storage, and which text an editor starts from.

import { errorKind } from "../backend/errors";
import type { Backend } from "../model/app";
import { readStored, writeStored } from "../model/prefs";
import type { Location } from "./loaders";

export const AGENT_WORKING = "The agent is working in this checkout: you can save once its turn ends.";

export interface DiskFile {
  path: string;
  text: string;
  version: string;
}

export interface FileWrite {
  path: string;
  // The version read before; empty for a file that must not exist yet.
  version: string;
  text: string;
  remove?: boolean;
}

export interface EditTarget {
  draftKey: string;
  // Why writing is not possible now, or null.
  blocked: string | null;
  diskFile(path: string): Promise<DiskFile>;
  oldText(submodule: string | null, blob: string): Promise<string>;
  save(writes: FileWrite[]): Promise<{ path: string; version: string }[]>;
}

export function editTargetOf(backend: Backend, location: Location | null, draftKey: string | null, blocked: string | null): EditTarget | null {
  const { diskFile, saveEdits, fileText } = backend;
  if (!location || !draftKey || !diskFile || !saveEdits || !fileText) return null;
  return {
    draftKey,
    blocked,
    diskFile: (path) => diskFile(location, path) as Promise<DiskFile>,
    oldText: (submodule, blob) => fileText(location, submodule, blob) as Promise<string>,
    save: (writes) => saveEdits(location, writes) as Promise<{ path: string; version: string }[]>,
  };
}

export interface Draft {
  version: string;
  text: string;
}

const draftKeyOf = (draftKey: string, path: string) => `edit-draft:${draftKey}:${path}`;

export function readDraft(draftKey: string, path: string): Draft | null {
  try {
    const draft = JSON.parse(readStored(draftKeyOf(draftKey, path)) ?? "null") as Draft | null;
    return draft && typeof draft.version === "string" && typeof draft.text === "string" ? draft : null;
  } catch {
    return null;
  }
}

// null removes the draft.
export const storeDraft = (draftKey: string, path: string, draft: Draft | null) =>
  writeStored(draftKeyOf(draftKey, path), draft === null ? null : JSON.stringify(draft));

// The text an editor opens with: a draft made from this very disk version that
// differs from it, else the disk text; a draft that does not fit is dropped.
export function startingText(disk: DiskFile, draft: Draft | null): { text: string; restored: boolean; dropDraft: boolean } {
  if (draft && draft.version === disk.version && draft.text !== disk.text) return { text: draft.text, restored: true, dropDraft: false };
  return { text: disk.text, restored: false, dropDraft: draft !== null };
}

export const changedOnDisk = (error: unknown) => errorKind(error) === "changed_on_disk";

// What the panel needs of an open editor before it lets the author leave.
export interface EditorHandle {
  path: string;
  dirty(): boolean;
  // Resolves to whether it was saved.
  save(): Promise<boolean>;
  discard(): void;
  focus(): void;
}

export type RegisterEditor = (key: string, handle: EditorHandle | null) => void;
