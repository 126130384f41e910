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

  it("opens the account dialog on the tab asked for, 'you' by default", () => {
    const hook = renderHook(() => useDialogs({ backend: { kind: "desktop" } as Backend }));
    act(() => hook.result.current.showAccount("app"));
    expect([hook.result.current.accountOpen, hook.result.current.accountTab]).toEqual([true, "app"]);
    act(() => hook.result.current.closeAccount());
    act(() => hook.result.current.showAccount());
    expect(hook.result.current.accountTab).toBe("you");
  });
});
