import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Backend, Tab } from "./app";
import { noticeChoice, type Notice } from "./notices";
import { useNotices } from "./useNotices";

const notice = (over: Partial<Notice> = {}): Notice => ({ stream: "s1", kind: "agent", title: "Your agent finished", body: "", ...over });

const store = (values: Record<string, string>) => Object.entries(values).forEach(([key, value]) => localStorage.setItem(key, value));

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("which notices are shown", () => {
  // The notice's stream selected on the stream tab while the window has focus.
  const inFront = { focused: true, selected: "s1", tab: "stream" as Tab };
  it.each([
    ["nothing stored: shown, not kept", {}, { selected: "s2" }, { keep: false }],
    ["the kind stored off", { "notices:agent": "off" }, { focused: false }, null],
    ["another kind stored off", { "notices:review": "off" }, { focused: false }, { keep: false }],
    ["the kind stored as anything but off", { "notices:agent": "on" }, { focused: false }, { keep: false }],
    ["its stream in front of the user", {}, {}, null],
    ["its stream selected while the window is in the background", {}, { focused: false }, { keep: false }],
    ["its stream selected while another tab is in front", {}, { tab: "git" as Tab }, { keep: false }],
    ["keep stored on", { "notices:agent:keep": "on" }, { focused: false }, { keep: true }],
    ["keep stored as another value", { "notices:agent:keep": "true" }, { focused: false }, { keep: false }],
    ["keep stored on for another kind", { "notices:check:keep": "on" }, { focused: false }, { keep: false }],
    ["a kept kind that is off", { "notices:agent": "off", "notices:agent:keep": "on" }, { focused: false }, null],
  ])("%s", (_, stored, change, expected) => {
    store(stored);
    expect(noticeChoice(notice(), { ...inFront, ...change })).toEqual(expected);
  });

  it("without local storage every kind is on and none is kept", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage is off");
    });
    expect(noticeChoice(notice(), { focused: false, selected: null, tab: "stream" })).toEqual({ keep: false });
  });
});

function fakeBackend(over: Record<string, unknown> = {}) {
  return {
    kind: "desktop",
    subscribe: () => () => undefined,
    showNotice: vi.fn(async () => 7),
    clearNotices: vi.fn(async () => null),
    ...over,
  } as unknown as Backend & { showNotice: ReturnType<typeof vi.fn>; clearNotices: ReturnType<typeof vi.fn> };
}

function mount(backend: Backend, selected: string | null = null, tab: Tab = "stream") {
  return renderHook((props: { selected: string | null; tab: Tab }) => useNotices({ backend, ...props }), {
    initialProps: { selected, tab },
  });
}

describe("the notices controller", () => {
  it("shows, of a notices event, the notices whose kinds are on, in order", () => {
    store({ "notices:review": "off", "notices:check:keep": "on" });
    const backend = fakeBackend();
    const view = mount(backend);
    const entries = [
      notice({ kind: "review", title: "A review" }),
      notice({ kind: "check", title: "Checks passed", body: "all 12", stream: "s2" }),
      { kind: "agent", title: "no stream" },
      notice({ kind: "agent", title: "Finished" }),
    ];
    act(() => view.result.current.on.notices!({ type: "notices", notices: entries }));
    expect(backend.showNotice.mock.calls).toEqual([
      ["Checks passed", "all 12", "s2", true],
      ["Finished", "", "s1", false],
    ]);
  });

  it("judges by the selection and tab of the moment the notice arrives", () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const backend = fakeBackend();
    const view = mount(backend, "s1");
    const before = view.result.current.notify;
    act(() => before(notice()));
    expect(backend.showNotice).not.toHaveBeenCalled();
    view.rerender({ selected: "s1", tab: "history" });
    act(() => before(notice()));
    expect(backend.showNotice).toHaveBeenCalledTimes(1);
  });

  it("closes a stream's notices when it is selected and whenever the window comes to the front again", () => {
    const backend = fakeBackend();
    const view = mount(backend, null);
    window.dispatchEvent(new Event("focus"));
    expect(backend.clearNotices).not.toHaveBeenCalled();
    view.rerender({ selected: "s1", tab: "stream" });
    window.dispatchEvent(new Event("focus"));
    view.rerender({ selected: "s2", tab: "stream" });
    window.dispatchEvent(new Event("focus"));
    view.rerender({ selected: null, tab: "stream" });
    window.dispatchEvent(new Event("focus"));
    expect(backend.clearNotices.mock.calls).toEqual([["s1"], ["s1"], ["s2"], ["s2"]]);
  });

  it("does nothing without the backend's methods, and shows no failure", async () => {
    const bare = fakeBackend({ showNotice: undefined, clearNotices: undefined });
    const quiet = mount(bare, "s1");
    act(() => quiet.result.current.notify(notice({ stream: "s2" })));
    window.dispatchEvent(new Event("focus"));

    const failing = fakeBackend({
      showNotice: vi.fn(async () => Promise.reject(new Error("no session bus"))),
      clearNotices: vi.fn(() => {
        throw new Error("Command clear_notices not found");
      }),
    });
    const loud = mount(failing, "s1");
    act(() => loud.result.current.notify(notice({ stream: "s2" })));
    await Promise.resolve();
    expect([failing.showNotice, failing.clearNotices].map((call) => call.mock.calls.length)).toEqual([1, 1]);
  });
});
