import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { createDesktopBackend, type PageMessage, type Transport } from "../backend/desktop";
import { EventHub, useEventHub, type HandlerMap } from "./hub";

// A shell whose registrations complete only when told, as the window shell's do.
function lateShell() {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const pending: (() => void)[] = [];
  const transport: Transport = {
    invoke: async () => null,
    pickFolder: async () => null,
    listen: (event, listener) =>
      new Promise((resolve) =>
        pending.push(() => {
          if (!listeners.has(event)) listeners.set(event, new Set());
          listeners.get(event)!.add(listener);
          resolve(() => void listeners.get(event)!.delete(listener));
        }),
      ),
  };
  return {
    backend: createDesktopBackend(transport),
    emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((l) => l(payload)),
    finish: async () => {
      pending.splice(0).forEach((f) => f());
      await new Promise((r) => setTimeout(r, 0));
    },
    count: () => [...listeners.values()].reduce((n, s) => n + s.size, 0),
  };
}

describe("EventHub", () => {
  it("hands each message to the maps in their order, skipping maps without a handler", () => {
    const calls: string[] = [];
    const hub = new EventHub({ subscribe: () => () => {} });
    hub.setMaps([
      { "stream-changed": (m) => calls.push(`diff ${m.stream}`) },
      { "turn-finished": () => calls.push("nav") },
      { "stream-changed": () => calls.push("content") },
    ]);
    hub.dispatch({ type: "stream-changed", stream: "s1" });
    expect(calls).toEqual(["diff s1", "content"]);
  });

  it("keeps delivering to later maps when one handler throws", () => {
    const later = vi.fn();
    const hub = new EventHub({ subscribe: () => () => {} });
    hub.setMaps([{ notices: () => { throw new Error("x"); } }, { notices: later }]);
    vi.spyOn(console, "error").mockImplementation(() => {});
    hub.dispatch({ type: "notices", notices: [] });
    expect(later).toHaveBeenCalledOnce();
  });

  it("subscribes once however many starts are live", () => {
    const unsubscribe = vi.fn();
    const subscribe = vi.fn(() => unsubscribe);
    const hub = new EventHub({ subscribe });
    const stopA = hub.start();
    const stopB = hub.start();
    stopA();
    stopA();
    expect([subscribe.mock.calls.length, unsubscribe.mock.calls.length]).toEqual([1, 0]);
    stopB();
    expect(unsubscribe).toHaveBeenCalledOnce();
  });

  it("a view mounted twice handles each event once, also with late registrations", async () => {
    const shell = lateShell();
    const heard: PageMessage[] = [];
    const maps: HandlerMap[] = [{ "stream-changed": (m) => heard.push(m) }];
    // Strict mode mounts, unmounts and mounts again before the registrations complete.
    const view = renderHook(() => useEventHub(shell.backend, maps), { reactStrictMode: true });
    await act(shell.finish);
    expect(shell.count()).toBe(11);
    act(() => shell.emit("stream-changed", { stream: "s1" }));
    expect(heard).toEqual([{ type: "stream-changed", stream: "s1" }]);
    view.unmount();
    await act(shell.finish);
    expect(shell.count()).toBe(0);
  });
});
