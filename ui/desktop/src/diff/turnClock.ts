// The time a turn or hand edit is named by in the diff: the hour and minute,
// and the seconds too where another turn or edit of the stream began in the
// same minute, so that two of them never read the same.

import { createContext } from "react";

import type { EventView } from "../model/types";
import { clockTime } from "../stream/transcript/text";

// Whether a time shares its minute with another turn's or edit's.
export type Crowded = (ms: number) => boolean;

export const NOT_CROWDED: Crowded = () => false;

const minuteOf = (ms: number) => Math.floor(ms / 60_000);
const secondOf = (ms: number) => Math.floor(ms / 1000);

export function crowdedMinutes(times: Iterable<number>): Crowded {
  const seconds = new Map<number, Set<number>>();
  for (const ms of times) {
    const minute = minuteOf(ms);
    const known = seconds.get(minute);
    if (known) known.add(secondOf(ms));
    else seconds.set(minute, new Set([secondOf(ms)]));
  }
  return (ms) => {
    const known = seconds.get(minuteOf(ms));
    return !!known && (known.size > 1 || !known.has(secondOf(ms)));
  };
}

// When each turn of the events began, and each edit made by hand between turns.
export function makerTimes(events: readonly EventView[]): number[] {
  return events.filter((event) => event.kind === "turn_start" || (event.kind === "file_change" && event.turn == null)).map((event) => event.wallMs);
}

export function turnTime(ms: number, crowded: Crowded = NOT_CROWDED, base: (ms: number) => string = clockTime): string {
  return base(ms) + (crowded(ms) ? ":" + String(new Date(ms).getSeconds()).padStart(2, "0") : "");
}

// The stream's crowded minutes, for every card and label of the diff shown.
export const TurnClock = createContext<Crowded>(NOT_CROWDED);
