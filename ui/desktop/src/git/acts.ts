// What the commit area and the branch log ask of the Git tab's action
// controller, and which of their controls the program can carry out.

import type { Backend } from "../backend/desktop";
import type { AmendPlan } from "./commitArea";

// One change of `git_change`, tagged by its kind.
export type GitChange =
  | { kind: "revert" | "drop" | "fold"; commit: string }
  | { kind: "cherry-pick"; commits: string[] }
  | { kind: "merge"; branch: string }
  | { kind: "rebase"; onto: string }
  | { kind: "reword"; commit: string; message: string }
  | { kind: "copy-to-branch"; commit: string; branch: string; from: string | null }
  | { kind: "discard"; root: string; paths: string[] }
  | { kind: "stash"; paths: string[] | null }
  | { kind: "unstash"; id: string; keep: boolean }
  | { kind: "drop-stash"; id: string }
  | { kind: "take-side"; path: string; mine: boolean }
  | { kind: "skip" }
  | { kind: "finish-conflicts" };

// What `git_change` answers.
export interface GitDone {
  head: string | null;
  was: string | null;
  keepsFiles: boolean;
  conflicts: string[];
  restore: string | null;
  root: string | null;
  made?: string | null;
}

export type NoticeText = string | ((done: GitDone) => string);

export interface RepoPaths {
  submodule: string;
  paths: string[];
}

export type GitActionName = "fetch" | "pull" | "pull-rebase" | "push" | "force-push" | "switch" | "create" | "continue" | "abort" | "delete-branch";

// The action controller as these views use it. Each method is present only
// when the program serves its command; each reports its failure itself (error
// bar and output), reads the status again and sets the undo notice from `what`.
export interface GitActs {
  working: boolean;
  action?(name: GitActionName, branch?: string | null, from?: string | null, undoText?: string): Promise<boolean>;
  // Resolves to the answer, or null when it failed. A notice that names what
  // the change made is written from its answer.
  change?(change: GitChange, what: NoticeText): Promise<GitDone | null>;
  rebase?(): Promise<boolean>;
  updateSubmodules?(paths: string[]): Promise<boolean>;
  commit?(message: string, paths: string[] | null, files: number): Promise<boolean>;
  commitRepos?(message: string, branch: string | null, selections: RepoPaths[]): Promise<boolean>;
  amend?(plan: AmendPlan, what: string): Promise<boolean>;
  // `commits`: how many of the branch's own commits go into the one.
  squash?(target: string, message: string, commits: number): Promise<boolean>;
  pushAll?(): Promise<boolean>;
}

// Which controls are offered: an action only when the controller can run it,
// a read only when the program serves it.
export function offersOf(backend: Backend, acts: GitActs | null) {
  return {
    change: !!acts?.change,
    commit: !!acts?.commit,
    commitRepos: !!acts?.commitRepos,
    amend: !!acts?.amend,
    update: !!acts?.updateSubmodules,
    action: !!acts?.action,
    rebase: !!acts?.rebase,
    squash: !!acts?.squash,
    pushAll: !!acts?.pushAll,
    otherBranch: !!acts?.change && !!backend.gitOtherBranch,
    commitView: !!backend.gitCommitView,
    newFiles: !!backend.newFiles,
    ignore: !!backend.addIgnores,
  };
}

export type Offers = ReturnType<typeof offersOf>;
