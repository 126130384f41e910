// The files marked viewed, kept in local storage per stream or checkout.

import { readStored, writeStored } from "../model/prefs";
import { keepNewest } from "./entries";

const keyOf = (viewedKey: string) => "diff-viewed:" + viewedKey;

export function readViewed(viewedKey: string): string[] {
  try {
    const list = JSON.parse(readStored(keyOf(viewedKey)) ?? "[]") as unknown;
    return Array.isArray(list) ? list.filter((mark): mark is string => typeof mark === "string") : [];
  } catch {
    return [];
  }
}

// The marks in the order they were made; only the newest are kept, and none removes the key.
export function storeViewed(viewedKey: string, marks: readonly string[]): string[] {
  const kept = keepNewest(marks);
  writeStored(keyOf(viewedKey), kept.length === 0 ? null : JSON.stringify(kept));
  return kept;
}
