// The branch log's rules: the commits newest first with what the remote has,
// where the upstream marker goes, the markers' texts, the squash draft, the
// set-aside entries, and the conflicts view's names and tags.

import { plural } from "../stream/transcript/text";
import { short7 } from "./commitArea";
import { onTargetOf } from "./facts";
import type { BranchCommitsView, CommitView, ConflictView, StashView, StatusView } from "./types";

// Hours and minutes for today, else the day and the short month.
export function timeText(ms: number, now: Date = new Date()): string {
  const when = new Date(ms);
  if (when.toDateString() === now.toDateString()) return when.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  return when.toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

export const fullTime = (ms: number) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

export interface LogCommit {
  commit: CommitView;
  onRemote: boolean;
}

export interface Log {
  // Newest first.
  commits: LogCommit[];
  // The upstream marker goes before the commit at this place; at the end when none is on the remote.
  upstreamAt: number;
}

// Whether the remote has a commit is told only with a remote and off the target; otherwise all count as there.
export function logOf(status: StatusView, view: BranchCommitsView | null): Log {
  const decides = status.remote !== null && !onTargetOf(status);
  const there = new Set(view?.onRemote ?? []);
  const commits = [...(view?.commits ?? [])].reverse().map((commit) => ({ commit, onRemote: !decides || there.has(commit.sha) }));
  const first = commits.findIndex((row) => row.onRemote);
  return { commits, upstreamAt: first < 0 ? commits.length : first };
}

export const showsUpstream = (status: StatusView) => status.remote !== null && status.branch !== null && !onTargetOf(status);

export function upstreamText(status: StatusView, unpushed: readonly string[]): { name: string; text: string; warn: boolean } {
  const { ahead, behind } = status;
  let text: string;
  if (status.upstream === null) text = "not pushed yet";
  else if (ahead === 0 && behind === 0) text = "up to date";
  else text = [ahead > 0 && `${ahead} to push`, behind > 0 && `${behind} to pull`].filter(Boolean).join(", ");
  if (unpushed.length > 0) text += " · " + unpushed.join(", ") + " not pushed";
  return { name: status.upstream ?? status.remote?.name ?? "", text, warn: ahead > 0 && behind > 0 };
}

export function targetText(status: StatusView, unpushed: readonly string[]): { text: string; warn: boolean } {
  if (onTargetOf(status)) return { text: upstreamText(status, unpushed).text, warn: false };
  return { text: status.targetBehind > 0 ? plural(status.targetBehind, "new commit") : "up to date", warn: status.targetBehind > 0 };
}

// The squash form's message: the oldest subject, then one line per commit, oldest first.
export function squashDraft(oldestFirst: readonly CommitView[]): string {
  const head = oldestFirst[0]?.subject ?? "Squashed work";
  return head + "\n\n" + oldestFirst.map((commit) => "- " + commit.subject).join("\n") + "\n";
}

// What a set-aside entry says after "Set aside"; the program's own stashes name their branch.
export function stashText(stash: StashView): string {
  if (!stash.message.startsWith("Quorvell:")) return stash.message;
  return stash.branch ? "on " + stash.branch : "";
}

// The name of the other side of a conflict: the operation's other branch or commit, without its remote.
export function otherSide(status: StatusView): string {
  const other = status.operationInfo?.other ?? null;
  if (other !== null) {
    const remote = status.branches.some((branch) => branch.remote && branch.name === other);
    return remote ? other.slice(other.indexOf("/") + 1) : other;
  }
  return status.operation !== null ? "theirs" : "set-aside";
}

// The conflict's tag; git's sides are reversed during a rebase.
export function conflictTag(conflict: ConflictView, status: StatusView): string {
  if (conflict.resolved) return "✓ resolved";
  const [first, second] = conflict.state;
  const [here, there] = status.operation === "rebase" ? [second, first] : [first, second];
  if (here === "D" && there === "D") return "deleted on both sides";
  if (here === "D") return "deleted here";
  if (there === "D") return "deleted in " + otherSide(status);
  if (conflict.conflicts === 0) return "choose a side";
  return plural(conflict.conflicts, "conflict");
}

// The heading of the "now" entry of the conflicts view.
export function nowHeading(status: StatusView): string {
  const info = status.operationInfo;
  if (info?.commit) return short7(info.commit.sha) + " " + info.commit.subject;
  if (status.operation === "merge") return "Merging " + (info?.other ?? "another branch");
  if (status.operation !== null) return "The " + status.operation;
  return "Changes brought back";
}

// Changed tracked files that are not in conflict.
export function othersWithoutConflicts(status: StatusView): number {
  const conflicted = new Set(status.conflicts.map((conflict) => conflict.path));
  return status.files.filter((file) => !conflicted.has(file.path) && file.unstaged !== "?").length;
}
