// Helpers that pace background refreshes so bursts of events and late replies
// never make the page redraw more than it must, or while the user types.

import { startTransition } from "react";

type Timer = ReturnType<typeof setTimeout>;

interface KeyState {
  lastStart?: number;
  inFlight: boolean;
  again: boolean;
  timer?: Timer;
}

// Runs `run(key)` at most once per `gap` ms per key; calls that land while a run
// is in flight fold into one more run after it. Failures are dropped: the next
// event refreshes again.
export class KeyedThrottle<K = string> {
  private keys = new Map<K, KeyState>();

  constructor(
    private readonly gap: number,
    private readonly run: (key: K) => unknown,
  ) {}

  call(key: K): void {
    let state = this.keys.get(key);
    if (!state) this.keys.set(key, (state = { inFlight: false, again: false }));
    if (state.inFlight) {
      state.again = true;
      return;
    }
    if (state.timer !== undefined) return;
    const wait = state.lastStart === undefined ? 0 : state.lastStart + this.gap - Date.now();
    if (wait <= 0) {
      this.start(key, state);
      return;
    }
    const scheduled = state;
    scheduled.timer = setTimeout(() => {
      scheduled.timer = undefined;
      this.start(key, scheduled);
    }, wait);
  }

  stop(): void {
    for (const state of this.keys.values()) clearTimeout(state.timer);
    this.keys.clear();
  }

  private start(key: K, state: KeyState): void {
    state.lastStart = Date.now();
    state.inFlight = true;
    let result: unknown;
    try {
      result = this.run(key);
    } catch {
      result = undefined;
    }
    Promise.resolve(result)
      .catch(() => undefined)
      .then(() => {
        state.inFlight = false;
        // A stopped throttle has forgotten the key; its late settle starts nothing.
        if (this.keys.get(key) !== state || !state.again) return;
        state.again = false;
        this.call(key);
      });
  }
}

// Keeps the old value when a refresh brought nothing new, so views keep their objects.
export function keepIfEqual<T>(old: T, next: T): T {
  if (Object.is(old, next)) return old;
  try {
    return JSON.stringify(old) === JSON.stringify(next) ? old : next;
  } catch {
    return next;
  }
}

// Numbers requests so that a late reply of an older one never replaces a newer one.
export class RequestOrder {
  private issued = 0;
  private taken = 0;

  begin(): number {
    return ++this.issued;
  }

  fresh(n: number): boolean {
    if (n < this.taken) return false;
    this.taken = n;
    return true;
  }
}

export const FLUSH_GAP_MS = 250;
export const TYPING_QUIET_MS = 400;
export const LONGEST_WAIT_MS = 1500;

export type Update = () => void;

// Applies background updates together as one low-priority update, never sooner than
// 250 ms after the last flush and, while the user types, 400 ms after the last key,
// but no later than 1.5 s after the first queued update.
export class UpdateBatcher {
  private queue: Update[] = [];
  private firstQueuedAt = 0;
  private lastFlush = -Infinity;
  private lastKey = -Infinity;
  private timer?: Timer;

  constructor(private readonly apply: (updates: Update[]) => void = applyLowPriority) {}

  batchUpdate = (update: Update): void => {
    if (this.queue.length === 0) this.firstQueuedAt = Date.now();
    this.queue.push(update);
    this.schedule();
  };

  noteKey = (): void => {
    this.lastKey = Date.now();
    if (this.queue.length > 0) this.schedule();
  };

  flush(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.queue.length === 0) return;
    const updates = this.queue;
    this.queue = [];
    this.lastFlush = Date.now();
    this.apply(updates);
  }

  stop(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.queue = [];
  }

  private schedule(): void {
    const due = Math.min(Math.max(this.lastFlush + FLUSH_GAP_MS, this.lastKey + TYPING_QUIET_MS), this.firstQueuedAt + LONGEST_WAIT_MS);
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), Math.max(0, due - Date.now()));
  }
}

function applyLowPriority(updates: Update[]): void {
  startTransition(() => updates.forEach((update) => update()));
}

// Tells the batcher about every key press and field input anywhere on the page.
export function watchTyping(batcher: UpdateBatcher, target: EventTarget = document): () => void {
  const note = () => batcher.noteKey();
  target.addEventListener("keydown", note, true);
  target.addEventListener("input", note, true);
  return () => {
    target.removeEventListener("keydown", note, true);
    target.removeEventListener("input", note, true);
  };
}
