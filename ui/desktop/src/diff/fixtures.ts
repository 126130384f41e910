// Small diff records for the viewer's tests.

import type { PlanEntryData } from "../model/app";
import { madeRecord, type Edit, type MadeBy } from "./origins";
import type { DiffView, FileDiffView, StepView, SubmoduleDiffView } from "./types";

export const fileDiff = (path: string, more: Partial<FileDiffView> = {}): FileDiffView => ({
  path,
  oldPath: null,
  op: "M",
  source: "agent",
  binary: false,
  patch: `@@ -1 +1 @@\n-old ${path}\n+new ${path}\n`,
  additions: 1,
  deletions: 1,
  truncated: false,
  patchLines: 3,
  submodule: null,
  uncommitted: false,
  pointer: false,
  newBlob: "b".repeat(40),
  oldBlob: "a".repeat(40),
  ...more,
});

export const submoduleDiff = (path: string, more: Partial<SubmoduleDiffView> = {}): SubmoduleDiffView => ({
  path,
  branch: "main",
  from: "1".repeat(40),
  to: "2".repeat(40),
  commits: [],
  unrecorded: false,
  uncommitted: 0,
  note: null,
  ...more,
});

export const diffView = (files: FileDiffView[], submodules: SubmoduleDiffView[] = []): DiffView => ({
  from: "f".repeat(40),
  to: "e".repeat(40),
  files,
  note: null,
  submodules,
});

export const step = (key: string, files: FileDiffView[], more: Partial<StepView> = {}): StepView => ({
  key,
  kind: "turn",
  turn: key,
  event: null,
  atMs: 0,
  by: "ana",
  prompt: "Do it",
  undone: false,
  diff: diffView(files),
  fates: [],
  ...more,
});

export const editOf = (more: Partial<Edit> = {}): Edit => ({ call: "k1", title: "Edit", command: null, newText: "", oldText: "", said: null, saidFresh: false, thought: null, ...more });

// Ana's turn t2 at 2 s, made through one edit unless told otherwise.
export const madeBy = (more: Partial<MadeBy> = {}): MadeBy => madeRecord({ turn: "t2", event: "f1", atMs: 2000, by: "ana", source: "agent", edits: [editOf()], ...more });

// An answer of the earlier step "Plan gauges".
export const planEntry = (text: string, more: Partial<PlanEntryData> = {}): PlanEntryData => ({
  stream: "s1",
  title: "Plan gauges",
  own: false,
  event: "e1",
  turn: "t1",
  kind: "answer",
  atMs: 1000,
  text,
  ...more,
});
