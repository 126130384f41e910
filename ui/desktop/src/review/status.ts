// The review status as the program sends it, and the bar's rules over it: the
// badge, the pending gates, the viewer's actions and the checklist's texts.

import { clockTime } from "../stream/transcript/text";

export interface HeadView {
  branch: string;
  target: string;
  head: string;
  base: string;
  fingerprint: string;
  hasPolicy: boolean;
  personalPolicy: boolean;
  atMs: number;
}

export interface GateView {
  id: string;
  label: string;
  state: "pass" | "waiting" | "fail" | string;
  detail: string | null;
}

export interface ReviewView {
  by: string;
  verdict: string;
  current: boolean;
  onServer: boolean;
  note: string | null;
  head: string;
  atMs: number;
}

export interface CheckView {
  name: string;
  skill: string | null;
  run: string;
  required: boolean;
  fix: boolean;
  state: string;
  summary: string | null;
  url: string | null;
  atMs: number | null;
  recheckMs: number | null;
  turn: string | null;
  needsAuthor: boolean;
}

export interface QueueView {
  state: string;
  target: string;
  head: string;
  candidate: string | null;
  base: string | null;
  after: string | null;
  branch: string | null;
  atMs: number;
}

export interface LandIntentView {
  state: string;
  target: string;
  queue: boolean;
  switchAfter: boolean;
  reason: string | null;
  sinceMs: number;
  by: string;
  note: string | null;
}

export interface ReviewStatus {
  head: HeadView | null;
  author: string | null;
  policyError: string | null;
  approvalsNeeded: number;
  reviews: ReviewView[];
  unresolvedComments: number;
  checks: CheckView[];
  gates: GateView[];
  ready: boolean;
  inReview: boolean;
  usesQueue: boolean;
  queue: QueueView | null;
  leftQueue: string | null;
  landsByAgent: boolean;
  landSkill: string | null;
  landing: CheckView | null;
  resolution: CheckView | null;
  resolutionWaiting: string | null;
  landIntent: LandIntentView | null;
}

export interface QueueEntry {
  stream: string;
  title: string | null;
  ownerHandle: string | null;
  state: string;
  worker: string | null;
}

export type Tone = "ok" | "working" | "warn" | "danger" | "accent" | "";

export interface Badge {
  tone: Tone;
  text: string;
}

export const GATE_MARKS: Record<string, string> = { pass: "✓", waiting: "◷", fail: "✕" };

const ORDINALS = ["first", "second", "third", "fourth", "fifth"];

export function ordinal(position: number): string {
  return ORDINALS[position] ?? `number ${position + 1}`;
}

// "origin/main" shows as "main".
export function targetName(head: Pick<HeadView, "target"> | null): string {
  if (!head) return "main";
  const slash = head.target.indexOf("/");
  return slash < 0 ? head.target : head.target.slice(slash + 1);
}

export function pendingGates(gates: readonly GateView[]): GateView[] {
  return [...gates.filter((gate) => gate.state === "fail"), ...gates.filter((gate) => gate.state === "waiting")];
}

// The stream's 0-based place among the queue's entries, -1 when it is not there.
export function queuePosition(entries: readonly QueueEntry[] | null, stream: string): number {
  return entries ? entries.findIndex((entry) => entry.stream === stream) : -1;
}

export function badgeOf(status: ReviewStatus, position: number): Badge | null {
  const { queue, landIntent, landing } = status;
  if (queue) {
    const green = queue.state === "green";
    if (green) return { tone: "ok", text: position > 0 ? `green · ${ordinal(position)} in the queue` : "green · landing" };
    return { tone: "working", text: position >= 0 ? `${ordinal(position)} in the queue` : "in the queue" };
  }
  if (landIntent?.state === "stuck" || (landing?.state === "pending" && landing.needsAuthor))
    return { tone: "warn", text: "landing waits for you" };
  // A landing run that failed stays failed until it is tried again, however ready the gates are.
  if (landing?.state === "fail") return { tone: "warn", text: "could not land" };
  if (landIntent) return { tone: "working", text: landIntent.queue ? "queues when ready" : "lands when ready" };
  if (status.ready) return { tone: "ok", text: status.usesQueue ? "ready for the queue" : "ready to land" };
  if (status.leftQueue !== null) return { tone: "warn", text: "left the queue" };
  if (status.gates.some((gate) => gate.state === "fail")) return { tone: "danger", text: "blocked" };
  return null;
}

export interface Pill {
  text: string;
  title: string | null;
}

// A blocker's first sentence, which the bar has room for.
export const firstSentence = (text: string): string => {
  const end = text.indexOf(". ");
  return end < 0 ? text : text.slice(0, end + 1);
};

// The gates that do not pass, then what else the landing plan says holds it back.
export function pillsOf(status: ReviewStatus, badge: Badge | null, blockers: readonly string[] = []): Pill[] {
  const pills = [
    ...pendingGates(status.gates).map((gate) => ({ text: `${GATE_MARKS[gate.state] ?? ""} ${gate.label}`, title: gate.detail })),
    ...blockers.map((blocker) => ({ text: `${GATE_MARKS.fail} ${firstSentence(blocker)}`, title: blocker })),
  ];
  if (pills.length === 0) return badge ? [] : [{ text: "all gates pass", title: null }];
  return pills;
}

// The bar's own view of the status: where it reads the landing plan, ready only
// once the plan is, and the plan's blockers (or why it could not be read) beside the gates.
export function withPlan(status: ReviewStatus, read: { plan: { ready: boolean; blockers: string[] } | null; failed: string | null } | null): { status: ReviewStatus; blockers: string[] } {
  if (!read) return { status, blockers: [] };
  const ready = read.plan?.ready === true;
  const blockers = read.failed !== null ? [read.failed] : read.plan && !ready ? read.plan.blockers : [];
  return { status: ready ? status : { ...status, ready: false }, blockers };
}

export interface Viewer {
  me: string;
  own: boolean;
  // The page can record verdicts.
  canReview: boolean;
}

export function mineOf(status: ReviewStatus, me: string): ReviewView | null {
  return status.reviews.find((review) => review.by === me) ?? null;
}

export function isReviewer(status: ReviewStatus, viewer: Viewer): boolean {
  return !viewer.own && status.author !== viewer.me && status.head !== null && viewer.canReview;
}

// What someone other than the author sees on the right of the summary line.
export interface OthersLine {
  changedSince: boolean;
  readyTag: string | null;
  approved: string | null; // the tag shown beside "Withdraw"
  verdictButtons: boolean;
}

export function othersLine(status: ReviewStatus, viewer: Viewer): OthersLine {
  const reviewer = isReviewer(status, viewer);
  const mine = mineOf(status, viewer.me);
  const approves = reviewer && mine !== null && mine.current && mine.verdict === "approve";
  const readyTag =
    status.ready && status.author && !status.queue && !status.landIntent
      ? `ready · ${status.author} ${status.usesQueue ? "queues" : "lands"} it`
      : null;
  return {
    changedSince: reviewer && mine !== null && !mine.current,
    readyTag,
    approved: approves ? (mine!.onServer ? "you approved" : "approved, syncing…") : null,
    verdictButtons: reviewer && !approves,
  };
}

export function approveTitle(busy: boolean): string {
  return busy ? "The agent is still working on it" : "Approve the change as the branch has it now";
}

export function landIntentLine(status: ReviewStatus, own: boolean): { text: string; tone: Tone } | null {
  const intent = status.landIntent;
  if (!intent || status.queue) return null;
  if (intent.state === "stuck") return { text: `${own ? "Waits for you" : `Waits for ${intent.by}`}: ${intent.reason ?? ""}`, tone: "warn" };
  if (own) return intent.note ? { text: intent.note, tone: "" } : null;
  return { text: `${intent.by}'s app ${intent.queue ? "queues" : "lands"} it once ready.`, tone: "" };
}

export const POLICY_FILE = ".quorvell/policy.toml";

export function policySource(head: HeadView, own: boolean, author: string | null): string {
  if (head.personalPolicy) return own ? " · your own policy" : ` · ${author ?? "the author"}'s own policy, not in the repository`;
  return head.hasPolicy ? ` · policy from ${POLICY_FILE} on ${head.target}` : ` · default policy: no ${POLICY_FILE} on ${head.target}`;
}

export const countOf = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;

// For the author of a stream that waits for approvals: which policy asks for them
// and by which key, and how to land without a teammate. `local` is whether the
// target is in the checkout itself, null when not known: on a remote target a
// policy that asks for no approvals also needs a [land] section, since nothing
// else then says the stream may land.
export function landAloneAdvice(status: ReviewStatus, local: boolean | null): string | null {
  const head = status.head;
  const approvals = status.gates.find((gate) => gate.id === "approvals");
  if (!head || status.policyError !== null || status.usesQueue || status.landsByAgent || status.approvalsNeeded === 0 || !approvals || approvals.state === "pass")
    return null;
  const asked = countOf(status.approvalsNeeded, "approval");
  const source = head.personalPolicy
    ? `Your own policy.toml on this computer asks for ${asked} (approvals under [review]).`
    : head.hasPolicy
      ? `${POLICY_FILE} on ${head.target} asks for ${asked} (approvals under [review]).`
      : `${head.target} has no ${POLICY_FILE}, so the default policy asks for 1 approval (approvals under [review], 1 unless the file sets it).`;
  const where = head.personalPolicy
    ? "set approvals = 0 under [review] in your own policy.toml"
    : head.hasPolicy
      ? `set approvals = 0 under [review] in ${POLICY_FILE} on ${head.target}`
      : `commit a ${POLICY_FILE} with approvals = 0 under [review] to ${head.target}`;
  const land = "a [land] section naming the skill or instructions the stream's agent lands it by";
  const tail =
    local === true
      ? "."
      : local === false
        ? `, with ${land}: on a remote target nothing else says it may land.`
        : `; on a target of a remote, also add ${land}.`;
  return `${source} Your own approval does not count: ask a teammate to review it, or, to land alone, ${where}${tail}`;
}

export function headLine(head: HeadView, own: boolean, author: string | null): string {
  return `Reviewing ${head.branch} at ${head.head.slice(0, 10)} → ${head.target}${policySource(head, own, author)}`;
}

export function conflictsOf(status: ReviewStatus, target: string): { heading: string; text: string; tone: Tone } | null {
  const run = status.resolution;
  const waiting = status.resolutionWaiting;
  if (waiting === null && (run === null || (run.state === "pass" && status.ready))) return null;
  const heading = run?.state === "pass" ? `Rebased onto ${target}` : `Conflicts with ${target}`;
  if (waiting !== null) return { heading, text: waiting, tone: "" };
  const summary = run!.summary ?? "";
  if (run!.state === "running") return { heading, text: "Its agent is rebasing the branch and resolving them.", tone: "" };
  if (run!.state === "fail") return { heading, text: `They need you: ${summary}`, tone: "warn" };
  return {
    heading,
    text: `Its agent resolved the conflicts: ${summary} Approvals are asked for again, and a stream that left the queue goes back in.`,
    tone: "",
  };
}

export function landingOf(status: ReviewStatus): { heading: string; text: string; tone: Tone } | null {
  const run = status.landing;
  if (!status.landsByAgent || !run) return null;
  const heading = "Landing" + (status.landSkill ? ` by ${status.landSkill}` : "");
  const summary = run.summary ?? "";
  const recheck = run.recheckMs !== null ? clockTime(run.recheckMs) : null;
  switch (run.state) {
    case "running":
      return { heading, text: "The agent is landing it.", tone: "" };
    case "pending":
      return run.needsAuthor
        ? { heading, text: `It waits for you: ${summary} The agent looks again as soon as you act${recheck ? `, or at ${recheck}` : ""}.`, tone: "warn" }
        : { heading, text: `Under way: ${summary}${recheck ? ` The agent looks again at ${recheck}.` : ""}`, tone: "" };
    case "fail":
      return { heading, text: `It could not land: ${summary}`, tone: "warn" };
    default:
      return { heading, text: `Reported landed: ${summary}`, tone: "" };
  }
}

const RUNS_WHEN: Record<string, string> = {
  review: "on every new head",
  approved: "once approved",
  manual: "when run by hand",
  queue: "on its queue candidate",
};

export function checkRuns(check: CheckView): string {
  return `runs ${RUNS_WHEN[check.run] ?? check.run}${check.fix ? ", may push fixes" : ""}${check.required ? "" : ", optional"}`;
}

const CHECK_BADGES: Record<string, Badge> = {
  pass: { text: "passed", tone: "ok" },
  fail: { text: "failed", tone: "danger" },
  pending: { text: "build running", tone: "warn" },
  running: { text: "agent on it", tone: "working" },
  not_run: { text: "not run", tone: "" },
};

export function checkBadge(check: CheckView): Badge {
  if (check.state === "waiting") return { text: check.run === "queue" ? "once queued" : "after approval", tone: "" };
  return CHECK_BADGES[check.state] ?? { text: check.state, tone: "" };
}

// The check's run button, or null where it has none.
export function runButton(check: CheckView, own: boolean, candidate: boolean): string | null {
  if (!own || check.state === "running" || (check.run === "queue" && !candidate)) return null;
  return check.state === "not_run" || check.state === "waiting" ? "Run now" : "Run again";
}

export const verdictText = (review: ReviewView) => (review.verdict === "approve" ? "approved" : "requested changes");

// A stream without a head, policy, review or check.
export const NO_STATUS: ReviewStatus = {
  head: null,
  author: null,
  policyError: null,
  approvalsNeeded: 0,
  reviews: [],
  unresolvedComments: 0,
  checks: [],
  gates: [],
  ready: false,
  inReview: false,
  usesQueue: false,
  queue: null,
  leftQueue: null,
  landsByAgent: false,
  landSkill: null,
  landing: null,
  resolution: null,
  resolutionWaiting: null,
  landIntent: null,
};

// A status is only taken when it has the keys the bar reads.
export function asStatus(value: unknown): ReviewStatus | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Partial<ReviewStatus>;
  if (!Array.isArray(record.gates) || !Array.isArray(record.reviews) || !Array.isArray(record.checks)) return null;
  return { ...NO_STATUS, ...(record as ReviewStatus) };
}

export function queueEntries(value: unknown): QueueEntry[] | null {
  if (Array.isArray(value)) return value as QueueEntry[];
  const entries = (value as { entries?: unknown } | null)?.entries;
  return Array.isArray(entries) ? (entries as QueueEntry[]) : null;
}

// The author's land control, where the policy lands directly: its label, whether it is the primary action, and its title.
export function landButton(status: ReviewStatus, blockers: readonly string[] = []): { label: string; primary: boolean; title: string } | null {
  if (status.usesQueue || !status.head) return null;
  const target = targetName(status.head);
  const waiting = [...pendingGates(status.gates).map((gate) => gate.label), ...blockers.map(firstSentence)].join(", ");
  if (status.landIntent) return { label: `Land on ${target}…`, primary: false, title: "It lands by itself once ready; see what it waits for" };
  if (status.ready) return { label: `Land on ${target}`, primary: true, title: `Put the branch on ${target}` };
  return { label: `Land on ${target}…`, primary: false, title: waiting ? `Waiting for: ${waiting}` : "Looking at the target…" };
}

export function stopWaitingTitle(intent: LandIntentView): string {
  return intent.queue ? "It no longer joins the queue by itself" : "It no longer lands by itself";
}

// What the page can do about the queue: join it now, have the stream join once ready.
export interface QueueMeans {
  signedIn: boolean;
  enqueue: boolean;
  whenReady: boolean;
}

export type QueueAction = "enqueue" | "whenReady" | "open";

// The author's queue control where the policy lands through the queue and the stream
// is neither queued nor waiting to be, or null where the page has none to offer.
export function queueButton(
  status: ReviewStatus,
  means: QueueMeans,
): { label: string; primary: boolean; title: string; action: QueueAction } | null {
  if (!status.usesQueue || !status.head || status.queue || status.landIntent) return null;
  const target = targetName(status.head);
  const signedOut = "Sign in to the team server first: the queue lives there";
  if (status.ready) {
    if (!means.enqueue) return null;
    const title = means.signedIn ? `Queue it to land on ${target}: this app builds and lands it` : signedOut;
    return { label: `Add to queue for ${target}`, primary: true, title, action: "enqueue" };
  }
  const waiting = pendingGates(status.gates).map((gate) => gate.label).join(", ");
  const title = means.signedIn ? `It joins the queue by itself once nothing is missing. Waiting for: ${waiting}` : signedOut;
  if (means.whenReady) return { label: "Queue when ready", primary: false, title, action: "whenReady" };
  // Without land when ready the checklist shows what the queue still waits for.
  return means.enqueue ? { label: "Add to queue…", primary: false, title, action: "open" } : null;
}
