import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { emptyCode, module, view } from "./fixtures";
import { ArchitectureLoads } from "./loads";
import type { ReadProgress, View } from "./types";
import { useArchitecture } from "./useArchitecture";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

const progress: ReadProgress = { step: "build files", end: "after", done: 3, total: 9, overall: 0.25, place: "crates/core" };

describe("the architecture readings", () => {
  it("reads each target once, keeps the view and the code, and gives a failure's text", async () => {
    const loads = new ArchitectureLoads();
    const read = vi.fn(async () => view([module("cargo:core")]));
    const code = vi.fn(async () => emptyCode());
    loads.start("a", { view: read, code });
    loads.start("a", { view: read, code });
    await vi.waitFor(() => expect(loads.reading("a")?.state).toBe("ready"));
    expect(read).toHaveBeenCalledTimes(1);
    expect(loads.reading("a")).toEqual({ state: "ready", view: view([module("cargo:core")]), code: emptyCode() });

    const failing = vi.fn(() => Promise.reject("the branch has no commits of its own yet"));
    loads.start("b", { view: failing });
    await vi.waitFor(() => expect(loads.reading("b")).toEqual({ state: "failed", error: "the branch has no commits of its own yet" }));
    // A view that asks again reads again.
    loads.start("b", { view: read });
    await vi.waitFor(() => expect(loads.reading("b")?.state).toBe("ready"));
    expect(failing).toHaveBeenCalledTimes(1);
    // The code is a part the view does without.
    loads.start("c", { view: read, code: () => Promise.reject(new Error("no code")) });
    await vi.waitFor(() => expect(loads.reading("c")).toMatchObject({ state: "ready", code: null }));
  });

  it("polls the progress only while a reading runs, and stops when it ends", async () => {
    vi.useFakeTimers();
    const loads = new ArchitectureLoads(6, 100);
    const asked = vi.fn(async () => progress);
    const first = deferred<View>();
    const second = deferred<View>();
    loads.start("a", { view: () => first.promise, progress: asked });
    loads.start("b", { view: () => second.promise, progress: asked });
    await vi.advanceTimersByTimeAsync(350);
    expect(asked.mock.calls.length).toBeGreaterThanOrEqual(3);
    expect(loads.progress).toEqual(progress);

    first.resolve(view([]));
    await vi.advanceTimersByTimeAsync(250);
    // One reading still runs.
    const whileOne = asked.mock.calls.length;
    expect(whileOne).toBeGreaterThan(3);
    second.resolve(view([]));
    await vi.advanceTimersByTimeAsync(100);
    const ended = asked.mock.calls.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(asked.mock.calls.length).toBe(ended);
    expect(loads.progress).toBeNull();
    expect(loads.busy).toBe(false);
  });

  it("never asks for progress when the readings end before the first poll", async () => {
    vi.useFakeTimers();
    const loads = new ArchitectureLoads(6, 100);
    const asked = vi.fn(async () => progress);
    loads.start("a", { view: async () => view([]), progress: asked });
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked).not.toHaveBeenCalled();
  });

  it("gives a view only its own target's reading, so a late answer for the one before is never drawn", async () => {
    const loads = new ArchitectureLoads();
    const older = deferred<View>();
    const newer = deferred<View>();
    const views: Record<string, () => Promise<View>> = { old: () => older.promise, new: () => newer.promise };
    const { result, rerender } = renderHook(({ key }) => useArchitecture(key, { view: views[key] }, true, loads), { initialProps: { key: "old" } });
    expect(result.current.reading).toEqual({ state: "loading" });
    rerender({ key: "new" });
    await act(async () => older.resolve(view([module("cargo:old")])));
    expect(result.current.reading).toEqual({ state: "loading" });
    await act(async () => newer.resolve(view([module("cargo:new")])));
    expect(result.current.reading).toMatchObject({ state: "ready", view: { modules: [{ id: "cargo:new" }] } });
  });

  it("starts a reading only when asked to", async () => {
    const loads = new ArchitectureLoads();
    const read = vi.fn(async () => view([]));
    const { rerender } = renderHook(({ started }) => useArchitecture("a", { view: read }, started, loads), { initialProps: { started: false } });
    expect(read).not.toHaveBeenCalled();
    rerender({ started: true });
    expect(read).toHaveBeenCalledTimes(1);
  });

  it("keeps a few finished readings and never drops a running one", async () => {
    const loads = new ArchitectureLoads(2);
    const running = deferred<View>();
    loads.start("running", { view: () => running.promise });
    for (const key of ["a", "b", "c"]) loads.start(key, { view: async () => view([]) });
    await vi.waitFor(() => expect(loads.reading("c")?.state).toBe("ready"));
    expect(loads.reading("running")).toEqual({ state: "loading" });
    expect(loads.reading("a")).toBeUndefined();
  });
});
