// Commits for the History tab's tests.

import type { CommitView, HistoryPage } from "./historyRows";

export const mayMs = (day: number): number => new Date(2026, 4, day, 12).getTime();

export function commit(sha: string, fields: Partial<CommitView> = {}): CommitView {
  const at = mayMs(20);
  return { sha, short: sha.slice(0, 7), subject: "Commit " + sha, author: "Ada", timeMs: at, committedMs: at, streams: [], ...fields };
}

export const page = (fields: Partial<HistoryPage> = {}): HistoryPage => ({ commits: [], next: null, read: 0, streams: [], offline: false, ...fields });
