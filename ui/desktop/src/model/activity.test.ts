import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ActivityCount, withActivity } from "./activity";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function slowBackend() {
  const finish: Record<string, () => void> = {};
  const call = (name: string) => () => new Promise<void>((resolve) => (finish[name] = resolve));
  return {
    backend: { kind: "desktop", renameStream: call("rename"), landStream: call("land"), listStreams: call("list"), plain: () => 5 },
    finish,
  };
}

describe("activity proxy", () => {
  function setup() {
    const shown: boolean[] = [];
    const { backend, finish } = slowBackend();
    const proxied = withActivity(backend, new ActivityCount((s) => shown.push(s)));
    return { proxied, finish, shown };
  }

  it("shows only for calls still running after 250 ms, and hides when the last settles", async () => {
    const { proxied, finish, shown } = setup();
    void proxied.renameStream();
    await vi.advanceTimersByTimeAsync(100);
    void proxied.landStream();
    await vi.advanceTimersByTimeAsync(149);
    expect(shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown).toEqual([true]);
    finish.rename();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([true]);
    finish.land();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([true, false]);
  });

  it.each([
    ["a quick call", "renameStream"],
    ["background polling", "listStreams"],
  ] as const)("never shows for %s", async (_, method) => {
    const { proxied, finish, shown } = setup();
    void proxied[method]();
    if (method === "renameStream") {
      await vi.advanceTimersByTimeAsync(200);
      finish.rename();
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(shown).toEqual([]);
  });

  it("keeps the backend's shape for optional-method tests", () => {
    const { proxied } = setup();
    expect(["landStream" in proxied, "streamPage" in proxied, proxied.kind, proxied.plain()]).toEqual([true, false, "desktop", 5]);
    expect(proxied.renameStream).toBe(proxied.renameStream);
  });
});
