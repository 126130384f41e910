// Review statuses for the bar's tests, with the parts a test cares about laid over.

import type { LandPlan } from "./landing";
import { NO_STATUS, type CheckView, type GateView, type LandIntentView, type ReviewStatus, type ReviewView } from "./status";

export const gate = (id: string, state: GateView["state"], label = id, detail: string | null = null): GateView => ({ id, label, state, detail });

export const review = (fields: Partial<ReviewView> = {}): ReviewView => ({
  by: "bo",
  verdict: "approve",
  current: true,
  onServer: true,
  note: null,
  head: "c0ffee1234567890",
  atMs: 0,
  ...fields,
});

export const check = (fields: Partial<CheckView> = {}): CheckView => ({
  name: "tests",
  skill: "run-tests",
  run: "review",
  required: true,
  fix: false,
  state: "not_run",
  summary: null,
  url: null,
  atMs: null,
  recheckMs: null,
  turn: null,
  needsAuthor: false,
  ...fields,
});

export function makeStatus(fields: Partial<ReviewStatus> = {}): ReviewStatus {
  return {
    ...NO_STATUS,
    head: {
      branch: "fix-parser",
      target: "origin/main",
      head: "c0ffee1234567890abcdef",
      base: "b45e",
      fingerprint: "f1",
      hasPolicy: true,
      personalPolicy: false,
      atMs: 0,
    },
    author: "ada",
    approvalsNeeded: 1,
    gates: [gate("approvals", "waiting", "1 approval")],
    inReview: true,
    ...fields,
  };
}

export const queued = (state: string, candidate: string | null = null) => ({
  state,
  target: "origin/main",
  head: "c0ffee",
  candidate,
  base: null,
  after: null,
  branch: null,
  atMs: 0,
});

export function makePlan(fields: Partial<LandPlan> = {}): LandPlan {
  return {
    ready: true,
    blockers: [],
    branch: "notes",
    target: "main",
    remote: "",
    targetBranch: "main",
    local: true,
    head: "9f8e7d6c5b4a39281706f5e4d3c2b1a098765432",
    commits: 2,
    behind: 0,
    onBranch: true,
    dirty: false,
    submodules: [],
    byAgent: false,
    skill: null,
    landing: null,
    unreviewed: false,
    ...fields,
  };
}

export const intent = (fields: Partial<LandIntentView> = {}): LandIntentView => ({
  state: "on",
  target: "origin/main",
  queue: false,
  switchAfter: false,
  reason: null,
  sinceMs: 0,
  by: "ada",
  note: null,
  ...fields,
});
