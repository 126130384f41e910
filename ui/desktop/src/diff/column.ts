// A long column of items in a scrolling box, of which only those near the view
// are drawn: the others stand in as two spacers, sized from each item's height
// as last measured, or as estimated until it has been drawn once.

import { createContext, startTransition, useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

// The box the viewer's cards scroll in, for columns nested inside a card.
export const ScrollingBox = createContext<RefObject<HTMLElement | null>>({ current: null });

// The items drawn, from `from` up to but not including `to`.
export interface Span {
  from: number;
  to: number;
}

// Where each item starts, and after the last one where the column ends.
export function offsetsOf(heights: readonly number[]): number[] {
  const offsets = [0];
  for (const height of heights) offsets.push(offsets[offsets.length - 1] + height);
  return offsets;
}

// The first item whose bottom lies below `at`.
export function itemAt(offsets: readonly number[], at: number): number {
  let low = 0;
  let high = offsets.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (offsets[middle + 1] <= at) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The items that reach into [top, bottom), at least one while there are any.
export function spanOf(offsets: readonly number[], top: number, bottom: number): Span {
  const count = offsets.length - 1;
  if (count <= 0) return { from: 0, to: 0 };
  const from = Math.min(itemAt(offsets, top), count - 1);
  let to = from + 1;
  while (to < count && offsets[to] < bottom) to++;
  return { from, to };
}

// What the column shows in order: items by index, and spacers by height for runs not drawn.
export type Piece = { index: number } | { spacer: number; at: number };

export function piecesOf(offsets: readonly number[], span: Span, keep: (index: number) => boolean): Piece[] {
  const pieces: Piece[] = [];
  const count = offsets.length - 1;
  let from = 0;
  for (let index = 0; index < count; index++) {
    if ((index < span.from || index >= span.to) && !keep(index)) continue;
    if (from < index) pieces.push({ spacer: offsets[index] - offsets[from], at: from });
    pieces.push({ index });
    from = index + 1;
  }
  if (from < count) pieces.push({ spacer: offsets[count] - offsets[from], at: from });
  return pieces;
}

export interface Column {
  // What to show, given the items that stay drawn wherever they are.
  pieces(keep: (index: number) => boolean): Piece[];
  // Set on each drawn item's box (a box that holds its margins), to measure it.
  measure(key: string): (element: HTMLElement | null) => void;
  // The item's top within the column, as far as it is known.
  offsetOf(key: string): number | null;
  // The item at a height within the column.
  indexAt(at: number): number;
  // Where the column starts within the scrolled content.
  columnTop(): number;
}

// `estimate` guesses an undrawn item's height; `marginPx` is how far beyond the view items are drawn.
// Without layout (no ResizeObserver, or a box of no height) everything is drawn.
export function useColumn(
  scroller: RefObject<HTMLElement | null>,
  column: RefObject<HTMLElement | null>,
  keys: readonly string[],
  estimate: (index: number) => number,
  marginPx: number,
): Column {
  const heights = useRef(new Map<string, number>());
  // Until the box is measured, the column's start is taken to be in view.
  const [view, setView] = useState<{ top: number; height: number } | null>(() => (typeof ResizeObserver === "undefined" ? null : { top: 0, height: 1000 }));
  const [, setMeasured] = useState(0);
  const heightsNow = keys.map((key, index) => heights.current.get(key) ?? estimate(index));
  const offsets = offsetsOf(heightsNow);
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;
  const indexOf = useRef(new Map<string, number>());
  indexOf.current = new Map(keys.map((key, index) => [key, index]));

  const columnTop = useCallback(() => {
    const box = scroller.current;
    const list = column.current;
    if (!box || !list) return 0;
    return list.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
  }, [scroller, column]);

  // The view in the column's own coordinates, kept only when the span it gives changes.
  const read = useCallback(() => {
    const box = scroller.current;
    if (!box || typeof ResizeObserver === "undefined" || box.clientHeight === 0) return setView(null);
    const top = box.scrollTop - columnTop();
    const next = { top: Math.floor(top / 200) * 200, height: Math.ceil(box.clientHeight / 200) * 200 };
    startTransition(() => setView((was) => (was && was.top === next.top && was.height === next.height ? was : next)));
  }, [scroller, columnTop]);

  // The scrolling box can be drawn anew (a panel tucked away and back), so each drawing checks it is the one listened to.
  const listened = useRef<{ box: HTMLElement; stop(): void } | null>(null);
  useEffect(() => {
    const box = scroller.current;
    if (listened.current?.box === box) return;
    listened.current?.stop();
    listened.current = null;
    if (!box) return;
    read();
    // Where the column lies is read once a frame, never while the scrolling is being handled.
    let frame = 0;
    const readSoon = () => {
      if (!frame) frame = requestAnimationFrame(() => ((frame = 0), read()));
    };
    box.addEventListener("scroll", readSoon, { passive: true });
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    watch?.observe(box);
    listened.current = {
      box,
      stop: () => {
        box.removeEventListener("scroll", readSoon);
        cancelAnimationFrame(frame);
        watch?.disconnect();
      },
    };
  });
  useEffect(
    () => () => {
      listened.current?.stop();
      listened.current = null;
    },
    [],
  );

  // One observer measures every drawn item; a change in an item wholly above the view
  // moves the scrolling by as much, so that what is read stays where it is.
  const slots = useRef(new Map<string, HTMLElement>());
  const observer = useRef<ResizeObserver | null>(null);
  const pending = useRef(false);
  if (!observer.current && typeof ResizeObserver !== "undefined")
    observer.current = new ResizeObserver((seen) => {
      const box = scroller.current;
      const viewTop = box?.getBoundingClientRect().top ?? 0;
      let shift = 0;
      for (const each of seen) {
        const element = each.target as HTMLElement;
        const key = element.dataset.slot;
        if (!key || !element.isConnected) continue;
        const height = element.offsetHeight;
        const index = indexOf.current.get(key);
        const was = heights.current.get(key) ?? (index === undefined ? height : offsetsRef.current[index + 1] - offsetsRef.current[index]);
        if (height === was) continue;
        heights.current.set(key, height);
        if (element.getBoundingClientRect().bottom <= viewTop) shift += height - was;
      }
      if (box && shift !== 0) box.scrollTop += shift;
      if (!pending.current) {
        pending.current = true;
        requestAnimationFrame(() => {
          pending.current = false;
          startTransition(() => setMeasured((n) => n + 1));
        });
      }
    });
  useEffect(() => {
    // A column drawn again in the same place (as development mode does) watches its items anew.
    for (const element of slots.current.values()) observer.current?.observe(element);
    return () => observer.current?.disconnect();
  }, []);

  const measurers = useRef(new Map<string, (element: HTMLElement | null) => void>());
  const measure = useCallback((key: string) => {
    let made = measurers.current.get(key);
    if (!made) {
      made = (element: HTMLElement | null) => {
        const was = slots.current.get(key);
        if (was && was !== element) observer.current?.unobserve(was);
        if (element) {
          slots.current.set(key, element);
          observer.current?.observe(element);
        } else {
          if (was) observer.current?.unobserve(was);
          slots.current.delete(key);
        }
      };
      measurers.current.set(key, made);
    }
    return made;
  }, []);

  // Keys that leave the column take their height with them.
  useLayoutEffect(() => {
    if (heights.current.size <= keys.length * 2) return;
    const live = new Set(keys);
    for (const key of heights.current.keys()) if (!live.has(key)) heights.current.delete(key);
  });

  const span = view ? spanOf(offsets, Math.max(0, view.top - marginPx), view.top + view.height + marginPx) : { from: 0, to: keys.length };
  return {
    pieces: (keep) => piecesOf(offsets, span, keep),
    measure,
    indexAt: (at) => itemAt(offsetsRef.current, at),
    offsetOf: (key) => {
      const index = indexOf.current.get(key);
      return index === undefined ? null : offsetsRef.current[index];
    },
    columnTop,
  };
}
