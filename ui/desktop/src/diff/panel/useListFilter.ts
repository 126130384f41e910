// Which files the panel lists and shows: the list's filter by path, kind and
// comments, the find's narrowing, and the files, steps and repositories picked
// in the list. Also which detours of the step rail are open.

import { useState } from "react";

import { filterEntries, type Entry } from "../entries";
import type { Find } from "./useFind";

export interface ListFilter {
  text: string;
  setText(text: string): void;
  // The kinds of change listed, by letter; none listed means all.
  kinds: ReadonlySet<string>;
  toggleKind(letter: string): void;
  withComments: boolean;
  toggleWithComments(): void;
  openDetours: ReadonlySet<string>;
  toggleDetour(id: string): void;
  // Files, steps and repositories picked in the list, by key.
  picks: ReadonlySet<string>;
  setPicks(picks: ReadonlySet<string>): void;
  // Picks only this, or with `more` adds or drops it.
  pick(key: string, more: boolean): void;
  // The entries the filter and the find leave.
  listed: Entry[];
  // The listed ones, narrowed to what is picked.
  shown: Entry[];
}

// `commented` holds the files with comments.
export function useListFilter(entries: readonly Entry[], commented: Set<string>, find: Find): ListFilter {
  const [filterText, setFilterText] = useState("");
  const [kinds, setKinds] = useState<ReadonlySet<string>>(new Set());
  const [withComments, setWithComments] = useState(false);
  const [openDetours, setOpenDetours] = useState<ReadonlySet<string>>(new Set());
  const [picks, setPicks] = useState<ReadonlySet<string>>(new Set());
  const { pattern, hits } = find;
  const listed = filterEntries(entries, { text: filterText, kinds, withComments: withComments && commented.size > 0, commented, hits: pattern && find.narrow ? hits : null });
  const shown = picks.size === 0 ? listed : listed.filter((entry) => picks.has(entry.key) || picks.has(entry.part));
  return {
    text: filterText,
    setText: setFilterText,
    kinds,
    toggleKind: (letter) => setKinds((was) => (was.has(letter) ? new Set([...was].filter((k) => k !== letter)) : new Set([...was, letter]))),
    withComments,
    toggleWithComments: () => setWithComments((was) => !was),
    openDetours,
    toggleDetour: (id) => setOpenDetours((was) => (was.has(id) ? new Set([...was].filter((one) => one !== id)) : new Set([...was, id]))),
    picks,
    setPicks,
    pick: (key, more) =>
      setPicks((was) => {
        if (more) {
          const next = new Set(was);
          if (next.has(key)) next.delete(key);
          else next.add(key);
          return next;
        }
        return was.size === 1 && was.has(key) ? new Set() : new Set([key]);
      }),
    listed,
    shown,
  };
}
