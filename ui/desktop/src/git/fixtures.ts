// Records of the Git page for tests, with every key the program writes.

import type { StatusFileView, StatusView } from "./types";

export const statusFile = (path: string, more: Partial<StatusFileView> = {}): StatusFileView => ({
  path,
  origPath: null,
  staged: ".",
  unstaged: "M",
  submodule: null,
  children: [],
  branch: null,
  sync: null,
  untracking: false,
  additions: null,
  deletions: null,
  ...more,
});

export const statusView = (more: Partial<StatusView> = {}): StatusView => ({
  workspace: "/work/app",
  branch: "main",
  head: null,
  upstream: null,
  ahead: 0,
  behind: 0,
  files: [],
  branches: [],
  remote: null,
  fetchedMs: null,
  target: null,
  targetAhead: 0,
  targetBehind: 0,
  operation: null,
  operationInfo: null,
  conflicts: [],
  stashes: [],
  rewrittenHere: false,
  ...more,
});
