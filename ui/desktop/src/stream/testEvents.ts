// Small event fixtures for the stream page's tests.

import type { EventView } from "../model/types";
import { makeEvent } from "../testing/records";

export const event = makeEvent;

// `count` events in turns of `size`: turn_start, prompt, agent messages, turn_end.
export function streamOf(count: number, size = 7, prefix = "e"): EventView[] {
  return Array.from({ length: count }, (_, at) => {
    const turn = `t${Math.floor(at / size)}`;
    const place = at % size;
    const kind = place === 0 ? "turn_start" : place === 1 ? "prompt" : place === size - 1 ? "turn_end" : "agent_message";
    return event(`${prefix}${at}`, kind, turn, { seq: at, wallMs: 1000 + at, text: kind === "prompt" ? `ask ${turn}` : null });
  });
}
