// The architecture readings of the window: one per target, by its key, shared by
// the diff viewer and the checkout's page so that a reading started ahead (when
// the author points at the tab) is there when the view opens. While one of them
// runs, the reading's progress is polled; when none runs, nothing is asked.

import { errorText } from "../model/frame";
import type { ArchitectureLoaders, CodeView, ReadProgress, View } from "./types";

export type Reading =
  | { state: "loading" }
  | { state: "ready"; view: View; code: CodeView | null }
  | { state: "failed"; error: string };

export class ArchitectureLoads {
  private readings = new Map<string, Reading>();
  private running = 0;
  private listeners = new Set<() => void>();
  private polling = false;
  private progressOf: (() => Promise<ReadProgress | null>) | null = null;
  // Bumped on every change, so that a view can tell it must draw again.
  version = 0;
  progress: ReadProgress | null = null;

  constructor(
    private readonly keep = 6,
    private readonly pollMs = 300,
  ) {}

  reading(key: string): Reading | undefined {
    return this.readings.get(key);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Starts reading the target unless it is read or being read already; a
  // reading that failed is tried again, as what failed may have been passing.
  start(key: string, loaders: ArchitectureLoaders): void {
    const known = this.readings.get(key);
    if (known && known.state !== "failed") return;
    this.set(key, { state: "loading" });
    this.running += 1;
    if (loaders.progress) this.progressOf = loaders.progress;
    this.poll();
    const code = loaders.code ? loaders.code().catch(() => null) : Promise.resolve(null);
    Promise.all([loaders.view(), code])
      .then(
        ([view, read]) => ({ state: "ready", view, code: read }) as Reading,
        (error: unknown) => ({ state: "failed", error: errorText(error) }) as Reading,
      )
      .then((done) => {
        this.running -= 1;
        if (this.running === 0) {
          this.progress = null;
          // The next reading polls through its own loaders.
          this.progressOf = null;
        }
        // A reading forgotten meanwhile (another target took its place) is dropped.
        if (this.readings.get(key)?.state === "loading") this.set(key, done);
        else this.changed();
      });
  }

  // Drops what was read of a target, so that the next start reads it afresh.
  forget(key: string): void {
    if (this.readings.delete(key)) this.changed();
  }

  get busy(): boolean {
    return this.running > 0;
  }

  private set(key: string, reading: Reading) {
    this.readings.delete(key);
    this.readings.set(key, reading);
    // The oldest finished readings go first; a running one stays until it ends.
    for (const [old, kept] of this.readings) {
      if (this.readings.size <= this.keep) break;
      if (old !== key && kept.state !== "loading") this.readings.delete(old);
    }
    this.changed();
  }

  private changed() {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  // Looks at: the progress of a reading, only while one runs; with none
  // running no timer is left and nothing is asked.
  private poll() {
    if (this.polling || !this.progressOf) return;
    this.polling = true;
    const tick = async () => {
      if (this.running > 0 && this.progressOf) {
        try {
          const progress = await this.progressOf();
          if (this.running > 0) {
            this.progress = progress;
            this.changed();
          }
        } catch {
          // The progress line is a courtesy; the reading itself reports its failure.
        }
      }
      if (this.running > 0) setTimeout(() => void tick(), this.pollMs);
      else {
        this.polling = false;
        if (this.progress !== null) {
          this.progress = null;
          this.changed();
        }
      }
    };
    setTimeout(() => void tick(), this.pollMs);
  }
}

// The window's one set of readings.
export const architectureLoads = new ArchitectureLoads();
