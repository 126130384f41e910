// Brings a given event or turn of the open stream into view. The transcript may
// not have drawn it yet (its part of the stream may still be loading), so the
// search goes on for a while before it gives up.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import type { Reveal, RevealTarget } from "../model/app";

export const LOOK_EVERY_MS = 100;
export const LOOKS = 40;
export const FLASH_MS = 1600;

export function findTarget(root: ParentNode, event: string | null, turn: string | null): Element | null {
  if (event !== null) {
    for (const element of root.querySelectorAll("[data-events]")) {
      if ((element.getAttribute("data-events") ?? "").split(" ").includes(event)) return element;
    }
  }
  if (turn !== null) {
    for (const element of root.querySelectorAll("[data-turn]")) {
      if (element.getAttribute("data-turn") === turn) return element;
    }
  }
  return null;
}

export function useReveal(): Reveal {
  const [reveal, setReveal] = useState<RevealTarget | null>(null);
  const frame = useRef<number | undefined>(undefined);
  const look = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const stopLooking = useCallback(() => {
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    clearTimeout(look.current);
    frame.current = undefined;
    look.current = undefined;
  }, []);

  useEffect(() => stopLooking, [stopLooking]);

  const bringUp = useCallback(
    (event: string | null, turn: string | null) => {
      stopLooking();
      setReveal({ event, turn, at: Date.now() });
      let left = LOOKS;
      const attempt = () => {
        frame.current = undefined;
        look.current = undefined;
        const found = findTarget(document, event, turn);
        if (found) {
          found.scrollIntoView?.({ block: "center" });
          found.classList.add("flash");
          // The highlight goes on its own, even when another reveal has started meanwhile.
          setTimeout(() => found.classList.remove("flash"), FLASH_MS);
          return;
        }
        if (left-- > 0) look.current = setTimeout(attempt, LOOK_EVERY_MS);
      };
      frame.current = requestAnimationFrame(attempt);
    },
    [stopLooking],
  );

  return useMemo(() => ({ reveal, bringUp }), [reveal, bringUp]);
}
