// Structural equality of plain records, so a row rebuilt from a reload with the
// same content counts as the same row and its entry does not redraw.

const hasOwn = Object.prototype.hasOwnProperty;

export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let at = 0; at < a.length; at++) if (!sameValue(a[at], b[at])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  if (a instanceof Map || b instanceof Map) {
    if (!(a instanceof Map) || !(b instanceof Map) || a.size !== b.size) return false;
    for (const [key, value] of a) if (!b.has(key) || !sameValue(value, b.get(key))) return false;
    return true;
  }
  if (a instanceof Set || b instanceof Set) {
    if (!(a instanceof Set) || !(b instanceof Set) || a.size !== b.size) return false;
    for (const value of a) if (!b.has(value)) return false;
    return true;
  }
  // Counted rather than listed: a long page compares thousands of records, and
  // lists of their keys would be made only to be thrown away.
  let keys = 0;
  for (const key in a) {
    if (!hasOwn.call(a, key)) continue;
    if (!hasOwn.call(b, key) || !sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key])) return false;
    keys++;
  }
  for (const key in b) if (hasOwn.call(b, key)) keys--;
  return keys === 0;
}

// The next list with each element that equals the one of the same key in `kept`
// replaced by that one, so that what did not change stays the same object.
export function keepSame<T>(kept: ReadonlyMap<string, T>, next: readonly T[], keyOf: (value: T) => string): T[] {
  return next.map((value) => {
    const was = kept.get(keyOf(value));
    return was !== undefined && sameValue(was, value) ? was : value;
  });
}
