// Whether an element lies within a margin of the visible area, so that what is
// far away is not drawn. Without an observer everything counts as near.

import { startTransition, useEffect, useState, type RefObject } from "react";

export function useNear(ref: RefObject<Element | null>, marginPx: number): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    // Drawing what came near may take long, so it is drawn in slices the page can interrupt.
    const watch = new IntersectionObserver((seen) => startTransition(() => setNear(seen[seen.length - 1].isIntersecting)), {
      rootMargin: `${marginPx}px 0px`,
    });
    watch.observe(element);
    return () => watch.disconnect();
  }, [ref, marginPx]);
  return near;
}

// Heights last measured, per key, for the placeholders of what is not drawn.
export const measured = new Map<string, number>();

// Keeps the element's height under `key` while `active`. An observer reads it
// after layout, so drawing a block never forces the page's layout at once; an
// element taken out of the page keeps its last height.
export function useMeasured(ref: RefObject<HTMLElement | null>, key: string, active: boolean): void {
  useEffect(() => {
    const element = ref.current;
    if (!active || !element) return;
    if (typeof ResizeObserver === "undefined") {
      measured.set(key, element.offsetHeight);
      return;
    }
    const watch = new ResizeObserver(() => {
      const height = element.offsetHeight;
      if (element.isConnected && height > 0) measured.set(key, height);
    });
    watch.observe(element);
    return () => watch.disconnect();
  }, [ref, key, active]);
}
