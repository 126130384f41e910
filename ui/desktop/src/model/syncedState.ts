// State whose newest value callbacks can read at once, before React has drawn
// it: actions that run one after another (refresh, then select) need it.

import { useCallback, useRef, useState } from "react";

export type SetSynced<T> = (next: T | ((old: T) => T)) => void;

export function useSyncedState<T>(initial: T | (() => T)): [T, SetSynced<T>, { readonly current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useCallback<SetSynced<T>>((next) => {
    const value = typeof next === "function" ? (next as (old: T) => T)(ref.current) : next;
    if (Object.is(value, ref.current)) return;
    ref.current = value;
    setValue(value);
  }, []);
  return [value, set, ref];
}

// The value of the last render, for handlers that outlive it.
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
