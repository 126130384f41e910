// The records the program answers the Git page with, key for key as it writes
// them: every key is always present, an absent value is null, an empty list [].
// Counts are whole numbers, times are milliseconds since 1970.

import type { CommitView, StreamRef } from "../history/historyRows";

export type { CommitView, StreamRef };

// How a submodule's checked-out commit stands to the one its parent records.
export interface SubmoduleSyncView {
  relation: "missing" | "behind" | "ahead" | "diverged";
  recorded: string;
  checked: string;
}

// One changed file or submodule; an untracked folder shown whole ends with "/".
export interface StatusFileView {
  path: string;
  origPath: string | null;
  // One letter each; "." for none, "?" for an untracked entry.
  staged: string;
  unstaged: string;
  // Null for a plain file; else of "commit", "modified", "untracked", in this order.
  submodule: string[] | null;
  // A submodule's own changes, with paths relative to it.
  children: StatusFileView[];
  branch: string | null;
  sync: SubmoduleSyncView | null;
  untracking: boolean;
  // Null exactly together: no line counts against HEAD.
  additions: number | null;
  deletions: number | null;
}

// A local or remote branch of a checkout; a remote one is named with its remote, as "origin/main".
export interface BranchView {
  name: string;
  current: boolean;
  remote: boolean;
  upstream: string | null;
}

// Its URL comes without user information.
export interface RemoteView {
  name: string;
  url: string;
}

export interface StashView {
  id: string;
  branch: string | null;
  timeMs: number;
  message: string;
}

export interface ConflictView {
  path: string;
  // The two letters of the unmerged entry, as "UU", "AA", "DU".
  state: string;
  // Conflict blocks left in the work-tree file; 0 when it cannot be read.
  conflicts: number;
  resolved: boolean;
}

export interface CommitRef {
  sha: string;
  subject: string;
}

export type OperationKind = "merge" | "rebase" | "cherry-pick" | "revert";

export interface OperationView {
  kind: OperationKind;
  branch: string | null;
  other: string | null;
  commit: CommitRef | null;
  // n of m; both 0 when git keeps no count.
  step: number;
  steps: number;
  // In the order git will apply them.
  pending: CommitRef[];
  start: string | null;
}

export interface StatusView {
  workspace: string;
  branch: string | null;
  head: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  files: StatusFileView[];
  branches: BranchView[];
  remote: RemoteView | null;
  fetchedMs: number | null;
  target: string | null;
  targetAhead: number;
  targetBehind: number;
  operation: OperationKind | null;
  operationInfo: OperationView | null;
  conflicts: ConflictView[];
  // Newest first.
  stashes: StashView[];
  rewrittenHere: boolean;
}

export interface PickView {
  commit: CommitView;
  // Where copying it onto HEAD would conflict.
  conflicts: string[];
}

export interface BranchCommitsView {
  target: string | null;
  // At most 500, the newest ones, oldest first.
  commits: CommitView[];
  // The ids among them that the upstream holds.
  onRemote: string[];
}

export interface OtherBranchView {
  branch: string;
  // At most 100 of its commits that this branch lacks.
  commits: PickView[];
  more: boolean;
  mergeConflicts: string[];
}

export interface CommitFileView {
  path: string;
  // git's name-status letter, as "A", "M", "D", "R".
  op: string;
  additions: number;
  deletions: number;
}

export interface LastCommitView {
  sha: string;
  message: string;
  files: CommitFileView[];
  pushed: boolean;
}

export interface SubmoduleBranchView {
  path: string;
  branch: string | null;
  ahead: number;
  pushed: boolean;
}
