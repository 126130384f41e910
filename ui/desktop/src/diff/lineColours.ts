// Lines already coloured, kept by the file's fingerprint and the range of rows,
// so that a block scrolled back into view or drawn again is not highlighted anew.

import { fingerprint } from "./patch";
import type { FileDiffView } from "./types";

// Fingerprints are read on every drawing, so each is kept per file object until its patch grows.
const marksMade = new WeakMap<FileDiffView, { fileKey: string; length: number; mark: string }>();
export function markOfFile(fileKey: string, file: FileDiffView): string {
  const kept = marksMade.get(file);
  if (kept && kept.fileKey === fileKey && kept.length === file.patch.length) return kept.mark;
  const mark = fingerprint(fileKey, file.patch);
  marksMade.set(file, { fileKey, length: file.patch.length, mark });
  return mark;
}

// About the lines of a long file, a few times over; their HTML is a few hundred bytes each.
export const HELD_LINES = 60_000;

interface Range {
  texts: readonly string[];
  html: string[];
}

// The least recently used ranges go first once more than `limit` lines are held.
export class ColouredLines {
  private readonly ranges = new Map<string, Range>();
  private held = 0;

  constructor(private readonly limit = HELD_LINES) {}

  get lines(): number {
    return this.held;
  }

  // The HTML of each text, coloured only where the range under `key` did not hold that same text.
  colour(key: string, texts: readonly string[], colour: (text: string) => string): string[] {
    const kept = this.ranges.get(key);
    if (kept) {
      this.ranges.delete(key);
      this.held -= kept.html.length;
    }
    // A range whose rows moved (a gap opened above it) keeps what still matches line by line.
    const html = texts.map((text, at) => (kept && kept.texts[at] === text ? kept.html[at] : colour(text)));
    this.ranges.set(key, { texts, html });
    this.held += html.length;
    for (const [oldest, range] of this.ranges) {
      if (this.held <= this.limit || oldest === key) break;
      this.ranges.delete(oldest);
      this.held -= range.html.length;
    }
    return html;
  }
}

// One for the page: the viewer is opened and closed over the same files many times.
export const colouredLines = new ColouredLines();
