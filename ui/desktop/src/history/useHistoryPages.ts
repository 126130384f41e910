// The History tab's pages: the first page read again whenever the query or the
// checkout's HEAD changes (a little later while words are being typed), older
// pages appended on request, and only the newest read's answer used.

import { useCallback, useEffect, useRef, useState } from "react";

import { appendCommits, errorText, type CommitView, type HistoryPage, type HistoryQuery, type StreamMatch } from "./historyRows";

export const TYPING_WAIT_MS = 300;

export type ReadPage = (query: HistoryQuery & { cursor: number }) => Promise<HistoryPage>;

export interface HistoryPages {
  // null until the first page answers.
  commits: CommitView[] | null;
  streams: StreamMatch[];
  allStreams: boolean;
  setAllStreams(all: boolean): void;
  next: number | null;
  read: number;
  offline: boolean;
  error: string | null;
  loading: boolean;
  loadOlder(): void;
}

interface Pages {
  commits: CommitView[] | null;
  streams: StreamMatch[];
  allStreams: boolean;
  next: number | null;
  read: number;
  offline: boolean;
  error: string | null;
  loading: boolean;
}

const NO_PAGES: Pages = { commits: null, streams: [], allStreams: false, next: null, read: 0, offline: false, error: null, loading: false };

const typedPart = (query: HistoryQuery) => JSON.stringify([query.text, query.author, query.path]);

// `at` marks where the checkout is: a change reads the first page again.
export function useHistoryPages(readPage: ReadPage, query: HistoryQuery, at: string | null): HistoryPages {
  const [pages, setPages] = useState<Pages>(NO_PAGES);
  const newest = useRef(0);
  const asked = useRef<HistoryQuery | null>(null);
  const reader = useRef(readPage);
  reader.current = readPage;
  const key = JSON.stringify(query);

  const readAt = useCallback(async (shown: HistoryQuery, cursor: number) => {
    const number = ++newest.current;
    setPages((old) => ({ ...old, loading: true }));
    try {
      const page = await reader.current({ ...shown, cursor });
      if (number !== newest.current) return;
      setPages((old) =>
        cursor === 0
          ? { commits: page.commits, streams: page.streams, allStreams: false, next: page.next, read: page.read, offline: page.offline, error: null, loading: false }
          : { ...old, commits: appendCommits(old.commits ?? [], page.commits), next: page.next, read: old.read + page.read, offline: page.offline, error: null, loading: false },
      );
    } catch (error) {
      if (number !== newest.current) return;
      setPages((old) => ({ ...old, error: errorText(error), loading: false }));
    }
  }, []);

  useEffect(() => {
    const shown = JSON.parse(key) as HistoryQuery;
    const before = asked.current;
    asked.current = shown;
    // An answer to the query before this one is of no use any more.
    newest.current += 1;
    const typing = before !== null && typedPart(before) !== typedPart(shown);
    if (!typing) {
      void readAt(shown, 0);
      return;
    }
    const wait = setTimeout(() => void readAt(shown, 0), TYPING_WAIT_MS);
    return () => clearTimeout(wait);
  }, [key, at, readAt]);

  const { next, loading } = pages;
  const loadOlder = useCallback(() => {
    if (next === null || loading || asked.current === null) return;
    void readAt(asked.current, next);
  }, [next, loading, readAt]);

  const setAllStreams = useCallback((all: boolean) => setPages((old) => ({ ...old, allStreams: all })), []);

  return { ...pages, setAllStreams, loadOlder };
}
