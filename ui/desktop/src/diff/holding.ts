// What keeps a file card drawn wherever it is scrolled: a comment or a reply
// being written, a line being asked about. What is typed there lives in the
// card, and would go with it.

import { createContext, useCallback, useContext, useEffect, useState } from "react";

// Given by a card to what is inside it: `true` while something holds it, `false` once that lets go.
export const CardHold = createContext<((on: boolean) => void) | null>(null);

// Holds the card around it while drawn.
export function useHoldsCard(): void {
  const hold = useContext(CardHold);
  useEffect(() => {
    if (!hold) return;
    hold(true);
    return () => hold(false);
  }, [hold]);
}

// A card's own count of what holds it, and the function it gives to that.
export function useCardHolds(): [boolean, (on: boolean) => void] {
  const [holds, setHolds] = useState(0);
  const hold = useCallback((on: boolean) => setHolds((n) => n + (on ? 1 : -1)), []);
  return [holds > 0, hold];
}

// The cards held, by key, for the column that would leave them out when far away.
export function useHeldCards(): { held: ReadonlySet<string>; report(key: string, on: boolean): void } {
  const [held, setHeld] = useState<ReadonlySet<string>>(new Set());
  const report = useCallback(
    (key: string, on: boolean) =>
      setHeld((was) => {
        if (was.has(key) === on) return was;
        const now = new Set(was);
        if (on) now.add(key);
        else now.delete(key);
        return now;
      }),
    [],
  );
  return { held, report };
}
