// The diff records the program sends, as the viewer reads them.

export interface FileDiffView {
  path: string;
  oldPath: string | null;
  op: string;
  source: string | null;
  binary: boolean;
  patch: string;
  additions: number;
  deletions: number;
  truncated: boolean;
  patchLines: number;
  submodule: string | null;
  uncommitted: boolean;
  pointer: boolean;
  newBlob: string | null;
  oldBlob: string | null;
}

export interface SubmoduleDiffView {
  path: string;
  branch: string | null;
  from: string | null;
  to: string | null;
  commits: string[];
  unrecorded: boolean;
  uncommitted: number;
  note: string | null;
}

export interface DiffView {
  from: string;
  to: string;
  files: FileDiffView[];
  note: string | null;
  submodules: SubmoduleDiffView[];
}

export interface FileFate {
  path: string;
  state: "lands" | "later" | "elsewhere";
  later: string | null;
}

export interface StepView {
  key: string;
  kind: "turn" | "edit" | "commit";
  turn: string | null;
  event: string | null;
  atMs: number;
  by: string;
  prompt: string | null;
  undone: boolean;
  diff: DiffView;
  fates: FileFate[];
}
