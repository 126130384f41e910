// The changes view's rules: which scopes a stream offers, the titles, the
// cache of recent contents and when a fresh copy equals a cached one.

import type { DiffView, StepView } from "../diff/types";
import { clockTime } from "../stream/transcript/text";

export type ScopeId = "branch" | "turns" | "commits" | "open" | "since-review" | "stream";

export const SCOPE_LABELS: Record<ScopeId, string> = {
  branch: "What lands",
  turns: "By turn",
  commits: "By commit",
  open: "Not committed yet",
  "since-review": "Since your review",
  stream: "Changes so far",
};

export type Loaded = DiffView | StepView[];

// What the view shows.
export interface ChangesTarget {
  title: string;
  context: string | null;
  stream: string | null;
  scope: ScopeId | null;
  turn: string | null;
  worktree: boolean;
  focus: string | null;
  diff: DiffView | null;
  steps: StepView[] | null;
  error: string | null;
  refreshing: boolean;
}

export interface ReviewHead {
  head?: string;
  base?: string;
  branch?: string | null;
  target?: string | null;
}

export interface ReviewFacts {
  head?: ReviewHead | null;
  author?: string | null;
  reviews?: { by: string; verdict?: string; current?: boolean }[];
}

export interface ScopeFacts {
  review: ReviewFacts | null;
  own: boolean;
  me: string;
  // The stream is checked out in the open checkout, and the count of its changed files.
  checkedOut: boolean;
  changedFiles: number;
  finishedTurn: boolean;
  hasSteps: boolean;
  hasCommits: boolean;
}

export function scopesOf(facts: ScopeFacts): ScopeId[] {
  const head = !!facts.review?.head;
  // The stream's own changes always lead: uncommitted work is offered beside them, never instead.
  const scopes: ScopeId[] = [head ? "branch" : "stream"];
  if (facts.hasSteps && facts.finishedTurn) scopes.push("turns");
  if (facts.hasCommits && head) scopes.push("commits");
  if (facts.own && facts.checkedOut && facts.changedFiles > 0) scopes.push("open");
  const author = facts.review?.author ?? null;
  const reviewedBefore = (facts.review?.reviews ?? []).some((review) => review.by === facts.me && review.current === false);
  if (head && !facts.own && author !== facts.me && reviewedBefore) scopes.push("since-review");
  return scopes;
}

// "feature → main": the branch and its target without the remote's name.
export function branchContext(head: ReviewHead | null | undefined): string | null {
  if (!head?.branch) return null;
  const target = head.target ? head.target.slice(head.target.indexOf("/") + 1) : null;
  return target ? `${head.branch} → ${target}` : head.branch;
}

export function cacheKey(target: Pick<ChangesTarget, "stream" | "scope" | "turn">, workspace: string | null): string {
  if (target.scope === "open" || target.stream === null) return "open:" + (workspace ?? "");
  if (target.turn !== null && target.scope === null) return `${target.stream}:turn:${target.turn}`;
  return `${target.stream}:${target.scope ?? "stream"}`;
}

export const CACHE_SIZE = 4;

// The last loaded contents by key, the most recently stored last.
export class ContentCache {
  private entries = new Map<string, Loaded>();

  get(key: string): Loaded | undefined {
    return this.entries.get(key);
  }
  put(key: string, loaded: Loaded): void {
    this.entries.delete(key);
    this.entries.set(key, loaded);
    while (this.entries.size > CACHE_SIZE) this.entries.delete(this.entries.keys().next().value!);
  }
  forget(test: (key: string) => boolean): void {
    for (const key of [...this.entries.keys()]) if (test(key)) this.entries.delete(key);
  }
  keys(): string[] {
    return [...this.entries.keys()];
  }
}

// A diff of uncommitted work has a fresh snapshot as its end every time, so that end is left out.
const comparable = (loaded: Loaded): string => {
  if (Array.isArray(loaded) || loaded.files.length === 0 || !loaded.files.every((file) => file.uncommitted)) return JSON.stringify(loaded);
  return JSON.stringify({ ...loaded, to: "" });
};

export const sameContent = (a: Loaded, b: Loaded): boolean => comparable(a) === comparable(b);

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// The hour and minute today; with the day and month within the year; else with the year too.
export function shortTime(ms: number, now: number = Date.now()): string {
  const at = new Date(ms);
  const today = new Date(now);
  if (at.toDateString() === today.toDateString()) return clockTime(ms);
  const day = `${at.getDate()} ${MONTHS[at.getMonth()]}`;
  return at.getFullYear() === today.getFullYear() ? `${day}, ${clockTime(ms)}` : `${day} ${at.getFullYear()}, ${clockTime(ms)}`;
}
