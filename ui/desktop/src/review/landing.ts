// The landing plan as the program sends it, and the landing dialog's rules over
// it: which view it shows and the sentences that say how the stream lands.

import { clockTime } from "../stream/transcript/text";
import { countOf, type CheckView, type LandIntentView, type ReviewStatus } from "./status";

export interface SubmoduleLanding {
  path: string;
  commit: string;
  target: string;
  state: "fast_forward" | "rebase" | "landed" | string;
  commits: number;
  pushed: boolean;
}

export interface LandPlan {
  ready: boolean;
  blockers: string[];
  branch: string;
  target: string;
  remote: string;
  targetBranch: string;
  local: boolean;
  head: string;
  commits: number;
  behind: number;
  onBranch: boolean;
  dirty: boolean;
  submodules: SubmoduleLanding[];
  byAgent: boolean;
  skill: string | null;
  landing: CheckView | null;
  unreviewed: boolean;
}

export interface LandOutcome {
  landed: string;
  target: string;
  switched: boolean;
}

export type LandView = "landed" | "landed-before" | "waiting" | "not-ready" | "agent" | "rebase" | "fast-forward";

export const SET_UP_LANDING =
  "Set up how this project lands, following the quorvell-policy guide of the quorvell MCP server: ask how a reviewed change gets onto the target here (pull requests to open and their reviews, builds to pass, who merges), then write the landing skill and the [land] section of the policy.";

export { countOf };
export const shortId = (commit: string): string => commit.slice(0, 7);

export function targetOf(plan: LandPlan | null): string {
  return plan?.targetBranch || "the target";
}

export function needsRebase(plan: LandPlan): boolean {
  return plan.behind > 0 || plan.submodules.some((sub) => sub.state === "rebase");
}

// First match wins: what the dialog shows, or null while nothing is known yet.
export function viewOf(input: { outcome: LandOutcome | null; landed: boolean; intent: boolean; asked: boolean; plan: LandPlan | null }): LandView | null {
  const { outcome, landed, intent, asked, plan } = input;
  if (outcome) return "landed";
  if (landed) return "landed-before";
  if (intent || asked) return "waiting";
  if (!plan) return null;
  if (!plan.ready) return "not-ready";
  if (plan.byAgent) return "agent";
  return needsRebase(plan) ? "rebase" : "fast-forward";
}

// How the plan lands, in words.
export function landingPhrase(plan: LandPlan): string {
  if (plan.byAgent)
    return plan.skill
      ? `the stream's agent lands it through the ${plan.skill} skill`
      : "the stream's agent lands it by the landing instructions of the policy";
  const target = plan.local ? `your local ${plan.targetBranch}` : plan.targetBranch;
  const moves = (plan.commits === 1 ? "its commit goes" : `its ${plan.commits} commits go`) + ` onto ${target}`;
  return needsRebase(plan) ? `it is rebased onto ${plan.targetBranch} first, then ${moves}` : `${moves} as a fast-forward`;
}

// What the agent view says of the latest landing run, or null before one.
export function landingRunText(check: CheckView | null, target: string): { text: string; warn: boolean; waits: boolean } | null {
  if (!check) return null;
  const recheck = check.recheckMs !== null ? clockTime(check.recheckMs) : null;
  const summary = check.summary ?? "";
  switch (check.state) {
    case "running":
      return { text: "Its agent is on it.", warn: false, waits: false };
    case "pending":
      return check.needsAuthor
        ? { text: `${summary} It looks again as soon as you act${recheck ? `, or at ${recheck}` : ""}.`, warn: true, waits: true }
        : { text: `Under way: ${summary}${recheck ? ` It looks again at ${recheck}.` : ""}`, warn: false, waits: false };
    case "fail":
      return { text: `It could not land: ${summary}`, warn: true, waits: false };
    case "pass":
      return { text: `It reported landed; the stream shows it once ${target} has its commits.`, warn: false, waits: false };
    default:
      return null;
  }
}

export function startLandingLabel(check: CheckView | null): string {
  switch (check?.state) {
    case "pending":
      return "Under way…";
    case "fail":
      return "Try again";
    case "running":
      return "Landing…";
    default:
      return "Start landing";
  }
}

const dropRemote = (target: string): string => {
  const slash = target.indexOf("/");
  return slash < 0 ? target : target.slice(slash + 1);
};

// The waiting view's target and whether the wish goes through the queue.
export function waitingOf(intent: LandIntentView | null, plan: LandPlan | null, status: ReviewStatus | null): { target: string; queue: boolean } {
  const target = intent?.target || plan?.target || "the target";
  return { target: dropRemote(target), queue: intent ? intent.queue : (status?.usesQueue ?? false) };
}

// The plan's blockers that the stuck reason does not already say.
export function stillWaiting(plan: LandPlan | null, reason: string | null): string[] {
  return (plan?.blockers ?? []).filter((blocker) => !(reason ?? "").includes(blocker));
}

export function rebasePrompt(target: string): string {
  return `Rebase the branch onto ${target} and resolve the conflicts, keeping what both sides meant. Run the tests that cover the files you touch, then commit.`;
}

// What of the review status makes the plan worth reading again.
export function statusSignature(status: ReviewStatus | null): string {
  if (!status) return "";
  return JSON.stringify([
    status.head?.head ?? null,
    status.ready,
    status.gates.map((gate) => [gate.id, gate.state, gate.detail]),
    status.landing?.state ?? null,
    status.landIntent?.state ?? null,
    status.landIntent?.reason ?? null,
    status.queue?.state ?? null,
  ]);
}
