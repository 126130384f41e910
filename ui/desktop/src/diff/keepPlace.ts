// The reader's place while unchanged lines are put into a patch: the line next
// to the opened gap stays where it stood on the screen, the page scrolling by as
// much as the rows pushed it, with room added below where it cannot scroll so far.

import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

import type { Gap, Parsed } from "./patch";

// What a scrolling box says of itself, in pixels.
export interface Scrolled {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

// The line that keeps its place, by its index among the parsed rows: the one
// after the gap while that one is in view, else the one before it.
export function keptRow(parsed: Parsed, gap: Gap, inView: (row: number) => boolean): number | null {
  const after = parsed.hunks[gap.beforeHunk]?.row ?? null;
  const before = (after ?? parsed.rows.length) - 1;
  if (after !== null && (before < 0 || inView(after))) return after;
  return before >= 0 ? before : null;
}

// The scroll that brings a line that stood `was` pixels below the box's top and
// now stands at `now` back to its place, and the room below that this needs on
// top of the `room` already added.
export function keptScroll(box: Scrolled, was: number, now: number, room: number): { scrollTop: number; room: number } {
  const want = Math.max(0, box.scrollTop + now - was);
  const farthest = box.scrollHeight - box.clientHeight;
  return { scrollTop: want, room: room + Math.max(0, want - farthest) };
}

// How much of the added room is still needed below the view: it goes as the
// reader scrolls back up, and never comes back when they scroll down.
export const roomLeft = (box: Scrolled, room: number): number =>
  Math.min(room, Math.max(0, Math.ceil(box.scrollTop + box.clientHeight - (box.scrollHeight - room))));

export interface KeptPlace {
  // The row kept drawn wherever the blocks of a long patch come and go.
  row: number | null;
  // The room added below the patch.
  room: number;
  // Called just before the gap's rows go in.
  hold(parsed: Parsed, gap: Gap): void;
  // The gaps closed: no room is needed any more.
  drop(): void;
}

// `scroller` is the box the page scrolls in; `patch` holds the rows, each marked with `data-row`.
export function useKeptPlace(scroller: RefObject<HTMLElement | null>, patch: RefObject<HTMLElement | null>): KeptPlace {
  const [row, setRow] = useState<number | null>(null);
  const [room, setRoom] = useState(0);
  const waiting = useRef<{ row: number; top: number } | null>(null);
  const roomNow = useRef(0);
  roomNow.current = room;
  const rowElement = (at: number) => patch.current?.querySelector<HTMLElement>(`[data-row="${at}"]`) ?? null;
  const topOf = (element: HTMLElement, box: HTMLElement) => element.getBoundingClientRect().top - box.getBoundingClientRect().top;

  const hold = (parsed: Parsed, gap: Gap) => {
    const box = scroller.current;
    if (!box) return;
    const view = box.getBoundingClientRect();
    const kept = keptRow(parsed, gap, (at) => {
      const top = rowElement(at)?.getBoundingClientRect().top;
      return top !== undefined && top >= view.top && top < view.bottom;
    });
    const element = kept === null ? null : rowElement(kept);
    if (kept === null || !element) return;
    waiting.current = { row: kept, top: topOf(element, box) };
    setRow(kept);
  };

  // Once the rows are in and laid out, before the page is painted.
  useLayoutEffect(() => {
    const held = waiting.current;
    const box = scroller.current;
    const element = held && rowElement(held.row);
    if (!held || !box || !element) return;
    waiting.current = null;
    const kept = keptScroll(box, held.top, topOf(element, box), roomNow.current);
    if (kept.room !== roomNow.current) {
      // The room goes in first, so that the box can scroll as far.
      roomNow.current = kept.room;
      const spare = patch.current?.querySelector<HTMLElement>(":scope > .patch-room");
      if (spare) spare.style.height = `${kept.room}px`;
      setRoom(kept.room);
    }
    box.scrollTop = kept.scrollTop;
  });

  // The room added shrinks as the reader scrolls back up.
  const needsRoom = room > 0;
  useEffect(() => {
    const box = scroller.current;
    if (!needsRoom || !box) return;
    const shrink = () => {
      const left = roomLeft(box, roomNow.current);
      if (left !== roomNow.current) setRoom(left);
    };
    box.addEventListener("scroll", shrink, { passive: true });
    return () => box.removeEventListener("scroll", shrink);
  }, [needsRoom, scroller]);

  return {
    row,
    room,
    hold,
    drop: () => {
      waiting.current = null;
      setRow(null);
      setRoom(0);
    },
  };
}
