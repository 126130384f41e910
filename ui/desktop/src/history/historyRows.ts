// The History tab's pure pieces: the query a set of filters sends, merging a
// later page into the list, and the rows (month headings, commits, one row per
// stream) the list is drawn as.

export interface StreamRef {
  id: string;
  title: string;
}

export interface CommitView {
  sha: string;
  short: string;
  subject: string;
  author: string;
  timeMs: number;
  committedMs: number;
  streams: StreamRef[];
}

export interface StreamMatch {
  id: string;
  title: string;
  owner: string | null;
  landed: boolean;
  here: boolean;
  kind: string;
  snippet: string;
  atMs: number;
}

export interface HistoryPage {
  commits: CommitView[];
  next: number | null;
  read: number;
  streams: StreamMatch[];
  offline: boolean;
}

export interface HistoryFilters {
  rev: string;
  text: string;
  author: string;
  path: string;
  // A month field's value, "2026-05", or empty.
  before: string;
  onlyStreams: boolean;
  submodule: string;
}

export const FIRST_FILTERS: HistoryFilters = { rev: "HEAD", text: "", author: "", path: "", before: "", onlyStreams: false, submodule: "" };

export interface HistoryQuery {
  rev: string;
  text: string;
  author: string;
  path: string;
  beforeMs: number | null;
  onlyStreams: boolean;
  submodule: string;
}

// The start of the month after the chosen one, in local time, so that the whole chosen month is in.
export function beforeMsOf(month: string): number | null {
  const found = /^(\d{4})-(\d{2})$/.exec(month);
  if (!found) return null;
  return new Date(Number(found[1]), Number(found[2]), 1).getTime();
}

export function queryOf(filters: HistoryFilters): HistoryQuery {
  return {
    rev: filters.rev,
    text: filters.text.trim(),
    author: filters.author.trim(),
    path: filters.path.trim(),
    beforeMs: beforeMsOf(filters.before),
    onlyStreams: filters.onlyStreams,
    submodule: filters.submodule,
  };
}

export const isTyped = (query: HistoryQuery): boolean => query.text !== "" || query.author !== "" || query.path !== "";

export const isFiltered = (query: HistoryQuery): boolean => isTyped(query) || query.beforeMs !== null || query.onlyStreams;

// A later page adds only the commits not listed yet.
export function appendCommits(listed: readonly CommitView[], more: readonly CommitView[]): CommitView[] {
  const seen = new Set(listed.map((commit) => commit.sha));
  const added = more.filter((commit) => {
    if (seen.has(commit.sha)) return false;
    seen.add(commit.sha);
    return true;
  });
  return added.length === 0 ? [...listed] : [...listed, ...added];
}

export type HistoryRow =
  | { kind: "month"; label: string; key: string }
  | { kind: "commit"; commit: CommitView }
  | { kind: "group"; stream: StreamRef; commits: CommitView[] };

const shownMs = (commit: CommitView): number => commit.committedMs || commit.timeMs;

const monthLabel = (ms: number): string => new Date(ms).toLocaleDateString(undefined, { month: "long", year: "numeric" });

const monthKey = (ms: number): string => {
  const date = new Date(ms);
  return date.getFullYear() + "-" + date.getMonth();
};

const soleStream = (commit: CommitView): StreamRef | null => (commit.streams.length === 1 ? commit.streams[0] : null);

// With `grouped`, a run of two or more commits that each have the same one
// stream becomes one group row; a month heading goes before every row whose
// month differs from the row before.
export function historyRows(commits: readonly CommitView[], grouped: boolean): HistoryRow[] {
  const rows: HistoryRow[] = [];
  let month: string | null = null;
  const push = (row: Exclude<HistoryRow, { kind: "month" }>, first: CommitView) => {
    const key = monthKey(shownMs(first));
    if (key !== month) {
      month = key;
      rows.push({ kind: "month", label: monthLabel(shownMs(first)), key: key + ":" + first.sha });
    }
    rows.push(row);
  };
  for (let at = 0; at < commits.length; ) {
    const stream = grouped ? soleStream(commits[at]) : null;
    let end = at + 1;
    while (stream && end < commits.length && soleStream(commits[end])?.id === stream.id) end += 1;
    if (stream && end - at > 1) push({ kind: "group", stream, commits: commits.slice(at, end) }, commits[at]);
    else push({ kind: "commit", commit: commits[at] }, commits[at]);
    at = end;
  }
  return rows;
}

const DAY_MS = 24 * 60 * 60 * 1000;

export const shortDate = (ms: number): string => new Date(ms).toLocaleDateString(undefined, { dateStyle: "medium" });

// The date a commit row shows, and its title when it was committed here well after it was written.
export function commitDate(commit: CommitView): { text: string; title: string | undefined } {
  const committed = shownMs(commit);
  const late = commit.committedMs - commit.timeMs > DAY_MS;
  return { text: shortDate(committed), title: late ? "Written " + shortDate(commit.timeMs) + ", committed here later" : undefined };
}

// A group's dates, oldest to newest; one date when both fall on the same day.
export function groupDates(commits: readonly CommitView[]): string {
  const times = commits.map(shownMs);
  const oldest = shortDate(Math.min(...times));
  const newest = shortDate(Math.max(...times));
  return oldest === newest ? oldest : oldest + " – " + newest;
}

export function groupAuthors(commits: readonly CommitView[]): string {
  return [...new Set(commits.map((commit) => commit.author))].join(", ");
}

const WHERE: Record<string, string> = {
  prompt: "in a prompt",
  agent_message: "in the agent's answer",
  comment: "in a comment",
  chat: "in a note",
  title: "in the title",
};

// The line under a matching stream's title.
export function matchLine(match: StreamMatch): string {
  const parts: string[] = [];
  if (match.owner) parts.push("by " + match.owner);
  parts.push(match.landed ? "landed" : "not landed");
  parts.push((WHERE[match.kind] ?? "in the stream") + ", " + shortDate(match.atMs));
  if (!match.here) parts.push("on the team server");
  return parts.join(" · ");
}

export const errorText = (error: unknown): string =>
  (error instanceof Error ? error.message : String(error)).replace(/^Error: /, "");
