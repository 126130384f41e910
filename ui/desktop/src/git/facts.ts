// What the Git views read off a checkout's status, each fact defined once so
// that the card, the bar, the commit area and the log never disagree.

import { plural } from "../stream/transcript/text";
import type { StatusFileView, StatusView } from "./types";

// A count with its noun: the noun as is for 1, else its plural.
const PLURALS: Record<string, string> = { repository: "repositories", "submodule is": "submodules are", branch: "branches" };
export const count = (n: number, noun: string): string => plural(n, noun, PLURALS[noun]);

// The branch the work lands on, without its remote: "origin/main" gives "main".
export const targetNameOf = (target: string | null): string => (target === null ? "main" : target.slice(target.indexOf("/") + 1));
export const onTargetOf = (status: StatusView): boolean => status.branch !== null && status.branch === targetNameOf(status.target);
export const resolvingOf = (status: StatusView): boolean => status.operation !== null || status.conflicts.length > 0;

// A top-level submodule whose checkout is not where the branch records it; ahead of it is fine.
export const isOutOfStep = (file: StatusFileView): boolean => file.sync !== null && file.sync.relation !== "ahead";
export const outOfStep = (status: StatusView): StatusFileView[] => status.files.filter(isOutOfStep);

export interface StatusFacts {
  dirty: boolean;
  dirtyTracked: boolean;
  resolving: boolean;
  openConflicts: number;
  conflictCount: number;
  targetName: string;
  onTarget: boolean;
  behindTarget: boolean;
  pushable: boolean;
  upstreamSplit: boolean;
}

export function statusFacts(status: StatusView): StatusFacts {
  const open = status.conflicts.filter((c) => !c.resolved);
  const targetName = targetNameOf(status.target);
  const onTarget = onTargetOf(status);
  return {
    dirty: status.files.length > 0,
    dirtyTracked: status.files.some((f) => (f.unstaged !== "." && f.unstaged !== "?") || f.staged !== "."),
    resolving: resolvingOf(status),
    openConflicts: open.length,
    conflictCount: open.reduce((sum, c) => sum + Math.max(1, c.conflicts), 0),
    targetName,
    onTarget,
    behindTarget: !onTarget && status.target !== null && status.targetBehind > 0,
    pushable: status.remote !== null && !onTarget && (status.ahead > 0 || status.upstream === null),
    upstreamSplit: status.upstream !== null && status.ahead > 0 && status.behind > 0,
  };
}
