import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { Backend } from "./app";
import { useDialogs } from "./useDialogs";

describe("dialogs", () => {
  it("keeps the last 41 lines of a checkout's progress", () => {
    const hook = renderHook(() => useDialogs({ backend: { kind: "desktop" } as Backend }));
    act(() => {
      for (let n = 1; n <= 45; n++) hook.result.current.on["checkout-progress"]!({ type: "checkout-progress", stream: "s1", line: `line ${n}` });
    });
    const log = hook.result.current.checkoutLog;
    expect([log.length, log[0], log[40]]).toEqual([41, "line 5", "line 45"]);
  });

  it("empties the checkout log each time the get-project dialog opens", () => {
    const hook = renderHook(() => useDialogs({ backend: { kind: "desktop", getProject: async () => null } as unknown as Backend }));
    act(() => hook.result.current.on["checkout-progress"]!({ type: "checkout-progress", stream: "s1", line: "old" }));
    act(() => hook.result.current.getProject!());
    expect([hook.result.current.getting, hook.result.current.checkoutLog]).toEqual([true, []]);
    act(() => hook.result.current.closeGetProject());
    expect(hook.result.current.getting).toBe(false);
  });

  it.each([
    ["openRemoval", { streamRemoval: 1, removeStream: 1 }, { removeStream: 1 }],
    ["openWhere", { startProject: 1, moveStream: 1 }, { startProject: 1 }],
    ["getProject", { getProject: 1 }, {}],
  ] as const)("offers %s only with the calls of its dialog", (opener, all, some) => {
    const has = (methods: object) => {
      const backend = { kind: "desktop", ...Object.fromEntries(Object.keys(methods).map((m) => [m, async () => null])) } as unknown as Backend;
      return renderHook(() => useDialogs({ backend })).result.current[opener] !== undefined;
    };
    expect([has(all), has(some)]).toEqual([true, false]);
  });

  it("opens the account dialog on the tab asked for, 'you' by default", () => {
    const hook = renderHook(() => useDialogs({ backend: { kind: "desktop" } as Backend }));
    act(() => hook.result.current.showAccount("app"));
    expect([hook.result.current.accountOpen, hook.result.current.accountTab]).toEqual([true, "app"]);
    act(() => hook.result.current.closeAccount());
    act(() => hook.result.current.showAccount());
    expect(hook.result.current.accountTab).toBe("you");
  });
});
