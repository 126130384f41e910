// The history search and the team streams browser over sample data, as team
// and guide mode answer them.

import type { CommitView } from "../history/historyRows";

export type SampleCommit = CommitView;

export interface SearchableStream {
  id: string;
  title: string;
  owner: string;
  landed: boolean;
  review: string | null;
  // What the query words may match besides the title and owner: a prompt, a comment or an agent message.
  text: string;
  kind: "prompt" | "comment" | "agent_message";
  atMs: number;
  // The stream as the team server lists it.
  row: object;
}

export interface HistoryAsk {
  text?: string;
  author?: string;
  beforeMs?: number | null;
  onlyStreams?: boolean;
  cursor?: number;
  limit?: number;
}

// Lower-case words of letters and digits.
export const queryWords = (text: string): string[] => text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
const holdsAll = (text: string, words: readonly string[]) => {
  const lower = text.toLowerCase();
  return words.every((word) => lower.includes(word));
};

const match = (stream: SearchableStream, here: boolean) => ({
  id: stream.id,
  title: stream.title,
  owner: stream.owner,
  landed: stream.landed,
  here,
  kind: stream.kind,
  snippet: stream.text,
  atMs: stream.atMs,
});

// The commits from `ask.cursor` on whose subject, hash and author hold every
// query word, or that belong to a stream `streamMatches`; narrowed by author,
// time and streams, a page of `ask.limit` at the most.
export function commitsPage(commits: readonly SampleCommit[], ask: HistoryAsk, streamMatches: (id: string) => boolean) {
  const words = queryWords(ask.text ?? "");
  const author = (ask.author ?? "").toLowerCase();
  const cursor = ask.cursor ?? 0;
  const limit = ask.limit ?? 100;
  const picked: SampleCommit[] = [];
  let at = cursor;
  for (; at < commits.length && picked.length < limit; at++) {
    const commit = commits[at];
    const byText = holdsAll([commit.subject, commit.sha, commit.author].join(" "), words) || commit.streams.some((stream) => streamMatches(stream.id));
    if (!byText) continue;
    if (author && !commit.author.toLowerCase().includes(author)) continue;
    if (ask.beforeMs != null && commit.timeMs >= ask.beforeMs) continue;
    if (ask.onlyStreams && commit.streams.length === 0) continue;
    picked.push(commit);
  }
  return { commits: picked, next: at < commits.length ? at : null, read: at - cursor };
}

export function historyPage(commits: readonly SampleCommit[], streams: readonly SearchableStream[], ask: HistoryAsk) {
  const words = queryWords(ask.text ?? "");
  const found = new Set(streams.filter((stream) => words.length > 0 && holdsAll([stream.title, stream.text].join(" "), words)).map((stream) => stream.id));
  const page = commitsPage(commits, ask, (id) => found.has(id));
  return {
    ...page,
    commits: page.commits.map((commit) => structuredClone(commit)),
    streams: (ask.cursor ?? 0) === 0 ? streams.filter((stream) => found.has(stream.id)).map((stream) => match(stream, true)) : [],
    offline: false,
  };
}

// The shared streams of a section ("landed", "review" or the rest) whose title
// and owner hold every query word; those that match only through their sample
// text are listed again in `found`.
export function browse(streams: readonly SearchableStream[], query: string, section: string) {
  const words = queryWords(query);
  const inSection = streams.filter((stream) => (section === "landed" ? stream.landed : section === "review" ? !stream.landed && stream.review !== null : !stream.landed && stream.review === null));
  const byName = inSection.filter((stream) => holdsAll(stream.title + " " + stream.owner, words));
  const byText = inSection.filter((stream) => !byName.includes(stream) && words.length > 0 && holdsAll(stream.text, words));
  const listed = [...byName, ...byText];
  return {
    streams: listed.map((stream) => structuredClone(stream.row)),
    total: listed.length,
    more: false,
    found: byText.map((stream) => ({ stream: stream.id, kind: stream.kind, snippet: stream.text })),
  };
}
