import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { keepIfEqual, KeyedThrottle, RequestOrder, UpdateBatcher, watchTyping } from "./pacing";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

// Lets settled promises run their handlers.
const settle = () => vi.advanceTimersByTimeAsync(0);

describe("KeyedThrottle", () => {
  it("runs at once, then at most once per gap per key", async () => {
    const runs: string[] = [];
    const throttle = new KeyedThrottle(1000, (key) => void runs.push(`${key}@${Date.now()}`));
    throttle.call("a");
    throttle.call("b");
    await settle();
    throttle.call("a");
    throttle.call("a");
    await vi.advanceTimersByTimeAsync(999);
    expect(runs).toEqual(["a@0", "b@0"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toEqual(["a@0", "b@0", "a@1000"]);
  });

  it("folds calls during a run into one more run after the gap", async () => {
    const finishes: (() => void)[] = [];
    const run = vi.fn(() => new Promise<void>((resolve) => finishes.push(resolve)));
    const throttle = new KeyedThrottle(1000, run);
    throttle.call("a");
    throttle.call("a");
    throttle.call("a");
    expect(run).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(300);
    finishes[0]();
    await vi.advanceTimersByTimeAsync(699);
    expect(run).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(2);
  });

  it("ignores a failing run and still runs later calls", async () => {
    const run = vi.fn().mockRejectedValueOnce(new Error("gone")).mockResolvedValue(undefined);
    const throttle = new KeyedThrottle(100, run);
    throttle.call("a");
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    throttle.call("a");
    expect(run).toHaveBeenCalledTimes(2);
  });

  it("forgets scheduled runs when stopped", async () => {
    const run = vi.fn();
    const throttle = new KeyedThrottle(100, run);
    throttle.call("a");
    await settle();
    throttle.call("a");
    throttle.stop();
    await vi.advanceTimersByTimeAsync(500);
    expect(run).toHaveBeenCalledTimes(1);
  });
});

describe("keepIfEqual", () => {
  const old = { a: [1, 2], b: "x" };
  it.each([
    ["the same object", old, true],
    ["an equal copy", { a: [1, 2], b: "x" }, true],
    ["a changed copy", { a: [1, 3], b: "x" }, false],
  ])("with %s keeps the old one: %s", (_, next, keepsOld) => {
    expect(keepIfEqual(old, next)).toBe(keepsOld ? old : next);
  });
});

describe("RequestOrder", () => {
  it("drops a late reply of an older request", () => {
    const order = new RequestOrder();
    const first = order.begin();
    const second = order.begin();
    let shown = "";
    if (order.fresh(second)) shown = "second";
    if (order.fresh(first)) shown = "first";
    expect(shown).toBe("second");
  });

  it("takes replies that come in order", () => {
    const order = new RequestOrder();
    const first = order.begin();
    const second = order.begin();
    expect([order.fresh(first), order.fresh(second)]).toEqual([true, true]);
  });
});

describe("UpdateBatcher", () => {
  function batcher() {
    const flushes: { at: number; count: number }[] = [];
    const b = new UpdateBatcher((updates) => {
      updates.forEach((u) => u());
      flushes.push({ at: Date.now(), count: updates.length });
    });
    return { b, flushes };
  }

  it("applies a burst together, and waits 250 ms after a flush", async () => {
    const { b, flushes } = batcher();
    b.batchUpdate(() => {});
    b.batchUpdate(() => {});
    await vi.advanceTimersByTimeAsync(0);
    b.batchUpdate(() => {});
    await vi.advanceTimersByTimeAsync(300);
    expect(flushes).toEqual([
      { at: 0, count: 2 },
      { at: 250, count: 1 },
    ]);
  });

  it("waits while the user types, but no longer than 1.5 s after the first update", async () => {
    const { b, flushes } = batcher();
    b.noteKey();
    b.batchUpdate(() => {});
    for (let t = 300; t <= 2100; t += 300) {
      await vi.advanceTimersByTimeAsync(300);
      b.noteKey();
    }
    expect(flushes).toEqual([{ at: 1500, count: 1 }]);
  });

  it("applies 400 ms after the last key once typing stops", async () => {
    const { b, flushes } = batcher();
    b.batchUpdate(() => {});
    b.noteKey();
    await vi.advanceTimersByTimeAsync(200);
    b.noteKey();
    await vi.advanceTimersByTimeAsync(1000);
    expect(flushes).toEqual([{ at: 600, count: 1 }]);
  });

  it("hears keys and input anywhere on the page", async () => {
    const { b, flushes } = batcher();
    const stop = watchTyping(b);
    b.batchUpdate(() => {});
    document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true }));
    await vi.advanceTimersByTimeAsync(399);
    expect(flushes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(flushes).toHaveLength(1);
    stop();
  });

  it("drops queued updates when stopped", async () => {
    const { b, flushes } = batcher();
    b.noteKey();
    b.batchUpdate(() => {});
    b.stop();
    await vi.advanceTimersByTimeAsync(2000);
    expect(flushes).toEqual([]);
  });
});
