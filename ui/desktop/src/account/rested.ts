// When a finder asks: at once for empty words, else once the words rest for a moment.

export const SEARCH_WAIT_MS = 200;

// Runs `ask` now or after the wait; the returned cleanup drops a wait not yet over, for a later change to replace it.
export function askWhenRested(words: string, ask: () => void): (() => void) | undefined {
  if (words.trim() === "") {
    ask();
    return undefined;
  }
  const timer = setTimeout(ask, SEARCH_WAIT_MS);
  return () => clearTimeout(timer);
}
