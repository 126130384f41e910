// What the find bar seeks in the changes: the typed text is sought at once for
// small changes, else after a pause; the hits are counted per file.

import { useEffect, useMemo, useState } from "react";

import type { Entry } from "../entries";
import { countHits, FIND_PAUSE_MS, findPattern, QUICK_FIND_LIMIT } from "../find";
import { parseOf } from "../PatchBody";

export interface Find {
  typed: string;
  // What is sought: the typed text once it rested.
  sought: string;
  wholeWord: boolean;
  // Only the lines around what is found are shown.
  narrow: boolean;
  // The hit marked current, -1 before the first move.
  hit: number;
  pattern: RegExp | null;
  // The hits by file key, while something is sought.
  hits: ReadonlyMap<string, number> | null;
  setTyped(text: string): void;
  setSought(text: string): void;
  setWholeWord(on: boolean): void;
  setNarrow(on: boolean): void;
  setHit(hit: number): void;
}

export function useFind(entries: readonly Entry[]): Find {
  const [typed, setTyped] = useState("");
  const [sought, setSought] = useState("");
  const [wholeWord, setWholeWord] = useState(false);
  const [narrow, setNarrow] = useState(true);
  const [hit, setHit] = useState(-1);
  const patchChars = useMemo(() => entries.reduce((sum, entry) => sum + entry.file.patch.length, 0), [entries]);
  useEffect(() => {
    if (typed === "" || patchChars <= QUICK_FIND_LIMIT) {
      setSought(typed);
      return;
    }
    const timer = setTimeout(() => setSought(typed), FIND_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [typed, patchChars]);
  const pattern = useMemo(() => findPattern(sought, wholeWord), [sought, wholeWord]);
  const hits = useMemo(() => (pattern ? new Map(entries.map((entry) => [entry.key, countHits(parseOf(entry.file).rows, pattern)])) : null), [entries, pattern]);
  return { typed, sought, wholeWord, narrow, hit, pattern, hits, setTyped, setSought, setWholeWord, setNarrow, setHit };
}
