import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { showWindow } from "../testing/visibility";
import type { Backend } from "./app";
import type { Account } from "./types";
import { DOWNLOADS_EVERY_MS, RELEASE_EVERY_MS, useUpdates } from "./useUpdates";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function mount(methods: Record<string, unknown>, account: Account | null = null) {
  const backend = { kind: "desktop", subscribe: () => () => undefined, ...methods } as unknown as Backend;
  return renderHook(({ account }) => useUpdates({ backend, account: { account } }), { initialProps: { account } });
}

describe("updates", () => {
  it("stays quiet when the program lacks the commands", async () => {
    const hook = mount({});
    await settle();
    expect(hook.result.current).toEqual({
      downloads: { version: null, files: [] },
      appVersion: null,
      relay: null,
      update: null,
      releaseOut: null,
      serverBehind: null,
    });
  });

  it("offers the public release while signed out, checking once a day", async () => {
    const latestRelease = vi.fn(async () => "1.3.0");
    const hook = mount({ appVersion: async () => "1.2.0", relayPath: async () => "/usr/bin/quorvell-acp", updatedBy: async () => null, latestRelease });
    await settle();
    expect([hook.result.current.releaseOut, hook.result.current.relay, latestRelease.mock.calls.length]).toEqual(["1.3.0", "/usr/bin/quorvell-acp", 1]);
    await settle(RELEASE_EVERY_MS);
    expect(latestRelease).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a snap, which updates itself", { updatedBy: async () => "snap" }, null],
    ["a signed-in user", {}, { id: "me", handle: "ada" }],
  ])("never checks the public release for %s", async (_, change, account) => {
    const latestRelease = vi.fn(async () => "9.0.0");
    const hook = mount({ appVersion: async () => "1.2.0", updatedBy: async () => null, latestRelease, downloads: async () => ({ version: null, files: [] }), ...change }, account);
    await settle();
    expect([hook.result.current.releaseOut, latestRelease.mock.calls.length]).toEqual([null, 0]);
  });

  it("reads the server's downloads hourly while signed in and shown, and forgets them on signing out", async () => {
    const downloads = vi.fn(async () => ({ version: "1.4.0", server: "1.4.0", latest: "1.5.0", files: [] }));
    const admin = { id: "me", handle: "ada", admin: true };
    const hook = mount({ appVersion: async () => "1.2.0", updatedBy: async () => null, downloads }, admin);
    await settle();
    expect([hook.result.current.update, hook.result.current.serverBehind]).toEqual(["1.4.0", { latest: "1.5.0", server: "1.4.0" }]);
    await settle(DOWNLOADS_EVERY_MS);
    expect(downloads).toHaveBeenCalledTimes(2);
    showWindow(false);
    await settle(DOWNLOADS_EVERY_MS * 3);
    expect(downloads).toHaveBeenCalledTimes(2);
    await act(async () => showWindow(true));
    await settle();
    expect(downloads).toHaveBeenCalledTimes(3);
    hook.rerender({ account: null });
    await settle();
    expect([hook.result.current.update, hook.result.current.downloads.version]).toEqual([null, null]);
  });
});
