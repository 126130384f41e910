// The stream page's window over a stream's events, cut by the page's own rules
// and keyed as the demo keys an outline: 32-bit FNV-1a, 8 hexadecimal digits.

import type { EventView, PageQuery } from "../model/types";
import { cutPage } from "../stream/contentPure";
import { fnv1aHex } from "./hash";

export function outlineKey(outline: readonly EventView[]): string {
  let text = String(outline.length);
  for (const event of outline) {
    text += event.id + "|" + String(event.reverted ?? false) + "|" + String(event.withheld) + "|" + (event.turn ?? "");
    if (event.kind === "agent_request") text += JSON.stringify(event.data ?? null);
  }
  return fnv1aHex(text);
}

export const streamPage = (events: readonly EventView[], query: Partial<PageQuery> = {}) => cutPage(events, query, outlineKey);
