// Cards are drawn again only when what they show changed. Their callbacks are
// handed over as stand-ins that always call the latest version, so a card that
// was not drawn again never acts on an older state of the viewer.

import { isValidElement, useCallback, useRef } from "react";

type Fn = (...args: never[]) => unknown;

export function useStandIns(): <F extends Fn>(key: string, fn: F | undefined | null) => F | undefined {
  const latest = useRef(new Map<string, Fn>());
  const standIns = useRef(new Map<string, Fn>());
  return useCallback(<F extends Fn>(key: string, fn: F | undefined | null): F | undefined => {
    if (!fn) return undefined;
    latest.current.set(key, fn);
    let standIn = standIns.current.get(key);
    if (!standIn) {
      standIn = ((...args: never[]) => latest.current.get(key)!(...args)) as Fn;
      standIns.current.set(key, standIn);
    }
    return standIn as F;
  }, []);
}

const shallowSame = (a: Record<string, unknown>, b: Record<string, unknown>): boolean => {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
};

// Props equal one level down: plain records and elements by their members.
export function sameProps<P extends object>(before: P, after: P): boolean {
  const a = before as Record<string, unknown>;
  const b = after as Record<string, unknown>;
  return shallowSameDeep(a, b);
}

function shallowSameDeep(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => {
    const x = a[key];
    const y = b[key];
    if (Object.is(x, y)) return true;
    if (isValidElement(x) && isValidElement(y)) return x.type === y.type && x.key === y.key && shallowSame(x.props as Record<string, unknown>, y.props as Record<string, unknown>);
    if (isRecord(x) && isRecord(y)) return shallowSame(x, y);
    return false;
  });
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && Object.getPrototypeOf(value) === Object.prototype;
