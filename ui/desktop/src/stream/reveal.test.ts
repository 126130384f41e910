import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { findTarget, useReveal } from "./reveal";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(5000);
  document.body.innerHTML = "";
});
afterEach(() => vi.useRealTimers());

function entry(attributes: Record<string, string>): HTMLElement {
  const element = document.createElement("div");
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  element.scrollIntoView = vi.fn();
  document.body.append(element);
  return element;
}

describe("findTarget", () => {
  it.each([
    ["one of an entry's events", "e2", null, "events"],
    ["a turn when the event is not drawn", "e9", "t1", "turn"],
    ["nothing", "e9", "t9", null],
  ])("finds %s", (_, event, turn, found) => {
    entry({ "data-events": "e1 e2 e3", id: "events" });
    entry({ "data-turn": "t1", id: "turn" });
    expect(findTarget(document, event, turn)?.id ?? null).toBe(found);
  });

  it("does not take a part of an id for the id", () => {
    entry({ "data-events": "e10 e11" });
    expect(findTarget(document, "e1", null)).toBeNull();
  });
});

describe("useReveal", () => {
  it("records the target, scrolls it to the middle and flashes it for 1,600 ms", async () => {
    const target = entry({ "data-events": "a b" });
    const { result } = renderHook(() => useReveal());
    act(() => result.current.bringUp("b", "t1"));
    expect(result.current.reveal).toEqual({ event: "b", turn: "t1", at: 5000 });
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(target.scrollIntoView).toHaveBeenCalledWith({ block: "center" });
    expect(target.classList.contains("flash")).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1600));
    expect(target.classList.contains("flash")).toBe(false);
  });

  it("looks again every 100 ms for an entry drawn later, at most 40 times", async () => {
    const { result } = renderHook(() => useReveal());
    act(() => result.current.bringUp(null, "t2"));
    await act(() => vi.advanceTimersByTimeAsync(350));
    const late = entry({ "data-turn": "t2" });
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(late.classList.contains("flash")).toBe(true);

    const looks = vi.spyOn(document, "querySelectorAll");
    act(() => result.current.bringUp(null, "t3"));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    // The first look and 40 more.
    expect(looks).toHaveBeenCalledTimes(41);
    const tooLate = entry({ "data-turn": "t3" });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(tooLate.classList.contains("flash")).toBe(false);
  });

  it("gives up the previous search when another target is brought up", async () => {
    const { result } = renderHook(() => useReveal());
    act(() => result.current.bringUp(null, "old"));
    act(() => result.current.bringUp(null, "new"));
    const old = entry({ "data-turn": "old" });
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(old.classList.contains("flash")).toBe(false);
  });
});
