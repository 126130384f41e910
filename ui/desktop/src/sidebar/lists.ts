// What the sidebar shows, derived from the model on every render: its lists,
// the project groups, the wait lines and lamps of the rows, and short texts.

import { readStored, writeStored } from "../model/prefs";
import type { ActivityView, PermissionRequest, ProjectView, RemoteStream, StreamSummary, SyncStatus, WaitView } from "../model/types";

export type SectionId = "streams" | "review" | "shared" | "landed";
export const SECTION_IDS: readonly SectionId[] = ["streams", "review", "shared", "landed"];

export interface StreamGroup {
  key: string;
  name: string;
  streams: StreamSummary[];
}

export interface SidebarLists {
  yours: StreamSummary[];
  groups: StreamGroup[];
  toReview: StreamSummary[];
  invites: RemoteStream[];
  following: StreamSummary[];
  shared: RemoteStream[];
  landed: StreamSummary[];
  landedThere: RemoteStream[];
}

// ---- counts and times ----

export const countOf = (n: number, singular: string, plural: string): string => `${n} ${n === 1 ? singular : plural}`;

const two = (n: number) => String(n).padStart(2, "0");

export function clockTime(ms: number): string {
  const at = new Date(ms);
  return `${two(at.getHours())}:${two(at.getMinutes())}`;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function dayAndTime(ms: number): string {
  const at = new Date(ms);
  return `${at.getDate()} ${MONTHS[at.getMonth()]} ${at.getFullYear()}, ${clockTime(ms)}`;
}

// "…/" and the last two segments of a longer path.
export function shortPath(path: string): string {
  const segments = path.split(/[/\\]/).filter(Boolean);
  return segments.length > 2 ? "…/" + segments.slice(-2).join("/") : path;
}

// ---- lists ----

export const underReview = (review: string | null | undefined): boolean => review === "needs_you" || review === "changes_requested";

function newestFirst(a: StreamSummary, b: StreamSummary): number {
  const byCreated = (b.createdMs ?? 0) - (a.createdMs ?? 0);
  if (byCreated !== 0) return byCreated;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export function isOwn(stream: StreamSummary, remoteById: ReadonlyMap<string, RemoteStream>, accountId: string | null): boolean {
  return stream.own || (accountId !== null && remoteById.get(stream.id)?.owner === accountId);
}

export function sidebarLists(
  streams: readonly StreamSummary[],
  remote: readonly RemoteStream[],
  projects: readonly ProjectView[],
  accountId: string | null,
): SidebarLists {
  const remoteById = new Map(remote.map((r) => [r.id, r]));
  const local = [...streams].sort(newestFirst);
  const mine = (s: StreamSummary) => isOwn(s, remoteById, accountId);
  const others = local.filter((s) => !mine(s) && !s.landed && !s.earlier);
  const localIds = new Set(local.map((s) => s.id));
  const away = remote.filter((r) => !localIds.has(r.id) && r.owner !== accountId);
  const yours = local.filter((s) => mine(s) && !s.landed && !s.hidden && !s.earlier);
  return {
    yours,
    groups: groupByProject(yours, projects),
    toReview: others.filter((s) => underReview(s.review)),
    invites: away.filter((r) => !r.landed && underReview(r.review)),
    following: others.filter((s) => !s.hidden && !underReview(s.review)),
    shared: away.filter((r) => !r.landed && !r.hidden && !underReview(r.review)),
    landed: local.filter((s) => s.landed && !s.hidden && !s.earlier),
    landedThere: away.filter((r) => r.landed && !r.hidden),
  };
}

const byName = new Intl.Collator(undefined, { sensitivity: "base" });

export const NOT_OPENED_HERE = "";
export const NO_PROJECT = "none";

export function groupKeyOf(stream: Pick<StreamSummary, "project">, projects: readonly ProjectView[]): string {
  if (stream.project === null || stream.project === undefined) return NO_PROJECT;
  return projects.some((p) => p.id === stream.project) ? stream.project : NOT_OPENED_HERE;
}

export function groupByProject(streams: readonly StreamSummary[], projects: readonly ProjectView[]): StreamGroup[] {
  const sorted = [...projects].sort((a, b) => byName.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const groups: StreamGroup[] = sorted.map((p) => ({ key: p.id, name: p.name, streams: [] }));
  const elsewhere: StreamGroup = { key: NOT_OPENED_HERE, name: "Not opened here", streams: [] };
  const none: StreamGroup = { key: NO_PROJECT, name: "No project yet", streams: [] };
  const byKey = new Map(groups.map((g) => [g.key, g]));
  for (const stream of streams) {
    const key = groupKeyOf(stream, projects);
    (key === NO_PROJECT ? none : key === NOT_OPENED_HERE ? elsewhere : byKey.get(key)!).streams.push(stream);
  }
  return [...groups, elsewhere, none].filter((g) => g.streams.length > 0);
}

// The section, and for own streams the group, that holds a stream.
export function placeOf(id: string, lists: SidebarLists, projects: readonly ProjectView[]): { section: SectionId; group: string | null } | null {
  const has = (list: readonly { id: string }[]) => list.some((s) => s.id === id);
  const own = lists.yours.find((s) => s.id === id);
  if (own) return { section: "streams", group: groupKeyOf(own, projects) };
  if (has(lists.toReview) || has(lists.invites)) return { section: "review", group: null };
  if (has(lists.following) || has(lists.shared)) return { section: "shared", group: null };
  if (has(lists.landed) || has(lists.landedThere)) return { section: "landed", group: null };
  return null;
}

// Project tags help only once the lists span more than one project (no project counts as one).
export function projectTagsShown(streams: readonly { project: string | null }[], remote: readonly { project: string | null }[]): boolean {
  return new Set([...streams, ...remote].map((s) => s.project ?? null)).size > 1;
}

// ---- tags ----

export interface Tag {
  text: string;
  title?: string;
}

export const reviewTag = (review: string | null): string => (review === "changes_requested" ? "you asked for changes" : "needs your review");

export function sharedTag(stream: Pick<RemoteStream, "review" | "visibility">): string {
  if (stream.review === "approved") return "you approved";
  return stream.visibility === "team" ? "open to the team" : "shared";
}

export function followingTag(stream: StreamSummary, remoteById: ReadonlyMap<string, RemoteStream>): string {
  if (stream.review === "approved") return "you approved";
  return "by " + (remoteById.get(stream.id)?.ownerHandle || "a teammate");
}

export function ownTags(
  stream: StreamSummary,
  context: { checkedOut: string | null; remoteById: ReadonlyMap<string, RemoteStream>; streams: readonly StreamSummary[] },
): Tag[] {
  const tags: Tag[] = [];
  if (context.checkedOut === stream.id) tags.push({ text: "checked out" });
  const reviewers = context.remoteById.get(stream.id)?.members?.length ?? 0;
  if (reviewers > 0) tags.push({ text: countOf(reviewers, "reviewer", "reviewers") });
  if (stream.branchGone) tags.push({ text: "branch deleted" });
  if (stream.steps.length > 1) {
    const titles = stream.steps.map((id) => context.streams.find((s) => s.id === id)?.title || "Untitled");
    tags.push({ text: `${stream.steps.length} steps`, title: "Steps of this branch: " + titles.join(" › ") });
  }
  if (stream.landWhenReady && !stream.landed) tags.push({ text: "lands when ready", title: "It lands by itself once nothing is missing" });
  return tags;
}

// ---- waits ----

const DETAIL_MAX = 80;

export function cutDetail(detail: string): string {
  return detail.length > DETAIL_MAX ? detail.slice(0, DETAIL_MAX).trimEnd() + "…" : detail;
}

export function waitLine(wait: Pick<WaitView, "kind" | "count" | "detail">): string {
  const questions = () => countOf(wait.count, "question", "questions");
  switch (wait.kind) {
    case "permission":
      return wait.detail ? "Waits for your permission: " + cutDetail(wait.detail) : "Waits for your permission";
    case "plan":
      return "Waits for your choice on the plan";
    case "landing":
      return wait.detail ? "Waits for you: landing — " + cutDetail(wait.detail) : "Waits for you: landing";
    case "questions":
      return "Waits for your answers: " + questions();
    case "reply":
      return "Waits for your reply: " + questions() + " in the agent's final answer";
    case "feedback":
      return "Waits for you: " + countOf(wait.count, "teammate's feedback", "teammates' feedback") + " to send on or decline";
    case "review":
      return "Waits for your review";
    default:
      return "Waits for you";
  }
}

export function waitLines(stream: Pick<StreamSummary, "id" | "waits">, requests: readonly PermissionRequest[]): string[] {
  const asked = requests
    .filter((r) => r.stream === stream.id)
    .map((r) => waitLine(r.plan ? { kind: "plan", count: 1, detail: null } : { kind: "permission", count: 1, detail: r.title || null }));
  return [...asked, ...(stream.waits ?? []).map(waitLine)];
}

// A folded group's mark: a head line, then one line per waiting stream.
export function groupWaitLines(streams: readonly StreamSummary[], requests: readonly PermissionRequest[]): string[] {
  const waiting = streams.map((s) => [s, waitLines(s, requests)] as const).filter(([, lines]) => lines.length > 0);
  if (waiting.length === 0) return [];
  const head = waiting.length === 1 ? "A stream here waits for you" : `${waiting.length} streams here wait for you`;
  return [head, ...waiting.map(([s, lines]) => (s.title || "Untitled stream") + ": " + lines.join("; "))];
}

// ---- the activity lamp ----

export interface Lamp {
  className: string;
  label: string;
}

export interface LampFacts {
  activity: Record<string, ActivityView>;
  busy: Record<string, boolean>;
  seen: Record<string, number>;
  seenSince: number;
  selected: string | null;
}

const agentsRunning = (view: ActivityView) => (view.agents ?? []).some((a) => (a as { state?: unknown } | null)?.state === "running");

export function carriesOnText(view: ActivityView): string {
  if (view.state === "armed") {
    const at = typeof view.wakeMs === "number" ? " at " + clockTime(view.wakeMs) : "";
    return ("Carries on by itself" + at + ". " + (view.detail ?? "")).trimEnd();
  }
  if (agentsRunning(view)) return view.detail ? "Works on in the background: " + view.detail + "." : "Works on in the background.";
  return "Carries on by itself when " + (view.detail || "a command") + " finishes.";
}

export function lampOf(stream: Pick<StreamSummary, "id" | "lastPeerMs" | "lastResultMs">, facts: LampFacts): Lamp | null {
  const view = facts.activity[stream.id];
  if (view?.state === "tool") return { className: "spinner dot-spin", label: "The agent is running " + (view.detail || "a tool") };
  if (facts.busy[stream.id] || view?.state === "working") return { className: "dot working", label: "The agent is working" };
  if (view?.state === "background" || view?.state === "armed") return { className: "dot armed", label: carriesOnText(view) };
  if (stream.id === facts.selected) return null;
  const seenAt = facts.seen[stream.id] ?? facts.seenSince;
  if ((stream.lastPeerMs ?? -Infinity) > seenAt) return { className: "dot peer", label: "New from the team since you last looked" };
  if ((stream.lastResultMs ?? -Infinity) > seenAt) return { className: "dot fresh", label: "Finished; the result is new since you last looked" };
  return null;
}

export function anyAgentWorks(streams: readonly StreamSummary[], facts: Pick<LampFacts, "activity" | "busy">): boolean {
  return streams.some((s) => facts.busy[s.id] || (facts.activity[s.id] && facts.activity[s.id].state !== "idle"));
}

// ---- the status footer and theme ----

export function statusText(handle: string | null, sync: SyncStatus): string {
  if (handle === null) return "Sign in to the team";
  if (sync.state === "online") return handle + " · online";
  if (sync.state === "signedOut") return handle + " · sign in again";
  return handle + " · offline";
}

export function statusTitle(sync: SyncStatus, kind: string): string {
  const server = sync.server ?? "";
  switch (sync.state) {
    case "local":
      return `Nothing leaves this machine (backend: ${kind}). Click to connect a team server.`;
    case "online":
      return `Syncing ${sync.streams ?? 0} streams with ${server}`;
    case "signedOut":
      return `${server} signed this computer out (${sync.error ?? ""}); click to sign in again`;
    default:
      return `Cannot reach ${server}: ${sync.error ?? ""}`;
  }
}

const THEMES: Record<string, { next: string; icon: string; label: string }> = {
  system: { next: "light", icon: "◐", label: "Theme: as the system (click for light)" },
  light: { next: "dark", icon: "☀", label: "Theme: light (click for dark)" },
  dark: { next: "system", icon: "☾", label: "Theme: dark (click to follow the system)" },
};

// Any other stored theme name cycles as "system" does.
export const themeStep = (theme: string) => THEMES[theme] ?? THEMES.system;

// ---- folding ----

export function readFoldedSections(): Set<SectionId> {
  try {
    const stored = JSON.parse(readStored("sidebar-folded") ?? "null") as unknown;
    if (Array.isArray(stored)) return new Set(SECTION_IDS.filter((id) => stored.includes(id)));
  } catch {
    // An unreadable value folds as a fresh start does.
  }
  return new Set<SectionId>(["landed"]);
}

export function readFoldedGroups(): Set<string> {
  try {
    const stored = JSON.parse(readStored("sidebar-folded-projects") ?? "null") as unknown;
    if (Array.isArray(stored)) return new Set(stored.filter((key): key is string => typeof key === "string"));
  } catch {
    // None folded.
  }
  return new Set();
}

export const storeFoldedSections = (folded: ReadonlySet<SectionId>) => writeStored("sidebar-folded", JSON.stringify([...folded]));
export const storeFoldedGroups = (folded: ReadonlySet<string>) => writeStored("sidebar-folded-projects", JSON.stringify([...folded]));
