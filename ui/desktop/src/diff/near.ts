// Whether an element lies within a margin of the visible area, so that what is
// far away is not drawn. Without an observer everything counts as near.

import { useEffect, useState, type RefObject } from "react";

export function useNear(ref: RefObject<Element | null>, marginPx: number): boolean {
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    const watch = new IntersectionObserver((seen) => setNear(seen[seen.length - 1].isIntersecting), { rootMargin: `${marginPx}px 0px` });
    watch.observe(element);
    return () => watch.disconnect();
  }, [ref, marginPx]);
  return near;
}

// Heights last measured, per key, for the placeholders of what is not drawn.
export const measured = new Map<string, number>();
