// The frame every transcript row is drawn in: time, rail, body with its kind label.

import type { ReactNode } from "react";

import { clockTime } from "./text";

export type Mark = "ring" | "quiet" | "live" | "filled" | "fail" | "buoy";

export interface EntryProps {
  label?: string;
  mark?: Mark;
  className?: string;
  turn?: string | null;
  events?: readonly string[];
  at?: number | null;
  children?: ReactNode;
}

export function Entry({ label, mark = "ring", className, turn, events, at, children }: EntryProps) {
  return (
    <li
      className={`entry mark-${mark}${className ? " " + className : ""}`}
      data-turn={turn || undefined}
      data-events={events && events.length > 0 ? events.join(" ") : undefined}
    >
      <time className="entry-time" dateTime={at != null ? new Date(at).toISOString() : undefined}>
        {at != null ? clockTime(at) : ""}
      </time>
      <span className="rail" />
      <div className="entry-body">
        {label && <span className="kind">{label}</span>}
        {children}
      </div>
    </li>
  );
}
