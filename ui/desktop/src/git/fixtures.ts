// Records of the Git page for tests, with every key the program writes.

import { vi } from "vitest";

import type { Backend } from "../model/app";
import type { GitActs } from "./acts";
import type { CommitView, OperationView, StatusFileView, StatusView } from "./types";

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

// A commit of the branch; its id is the given text padded to a full id.
export const commitOf = (sha: string, more: Partial<CommitView> = {}): CommitView => ({
  sha: sha.padEnd(40, "0"),
  short: sha.slice(0, 7),
  subject: "subject " + sha,
  author: "Ada",
  timeMs: 1_700_000_000_000,
  committedMs: 1_700_000_000_000,
  streams: [],
  ...more,
});

export const operationOf = (kind: OperationView["kind"], more: Partial<OperationView> = {}): OperationView => ({
  kind,
  branch: "topic",
  other: "origin/main",
  commit: null,
  step: 0,
  steps: 0,
  pending: [],
  start: null,
  ...more,
});

// A backend that serves only the given methods.
export const backendWith = (more: Partial<Backend> = {}): Backend => ({ kind: "desktop", subscribe: () => () => undefined, ...more }) as Backend;

// An action controller that can run everything, each action working.
export const allActs = (more: Partial<GitActs> = {}): GitActs => ({
  working: false,
  action: vi.fn(async () => true),
  change: vi.fn(async () => ({ head: "h", was: "w", keepsFiles: false, conflicts: [], restore: null, root: null })),
  rebase: vi.fn(async () => true),
  updateSubmodules: vi.fn(async () => true),
  commit: vi.fn(async () => true),
  commitRepos: vi.fn(async () => true),
  amend: vi.fn(async () => true),
  squash: vi.fn(async () => true),
  pushAll: vi.fn(async () => true),
  ...more,
});
