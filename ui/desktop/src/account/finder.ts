// Finding people on the team server a page at a time: asked at once for empty
// words, else once the words rest for a moment; a later change replaces the wait.

import { useCallback, useEffect, useRef } from "react";

import { errorText } from "../model/frame";
import { askWhenRested } from "./rested";

export const PAGE = 50;

// Returns the asking, to ask again after a change the words and `deps` do not show.
export function useFinder<T>(words: string, deps: readonly unknown[], ask: () => Promise<T>, take: (answer: T) => void, fail: (error: string) => void) {
  const latest = useRef({ ask, take, fail });
  latest.current = { ask, take, fail };
  const asked = useRef(0);
  const again = useCallback(() => {
    const n = ++asked.current;
    latest.current.ask().then(
      (answer) => n === asked.current && latest.current.take(answer),
      (failure) => n === asked.current && latest.current.fail(errorText(failure)),
    );
  }, []);
  useEffect(() => askWhenRested(words, again), [words, again, ...deps]);
  return again;
}
